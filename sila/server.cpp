/*
 * Builds the server from its options and keeps it up until a termination signal. The library, the
 * state and the credentials come first, then the pump owner and the services, which reach the
 * owner through one Shared record. gRPC starts before the announcement, which needs the port
 * really bound. The calling thread then waits for the signal while gRPC's threads answer calls.
 * The stop runs from the outside in: announcement, executions, gRPC, pump owner.
 */
#include "sila/server.h"

#include "pump/kolvane_binding.h"
#include "sila/certificate.h"
#include "sila/discovery.h"
#include "sila/services.h"

#include <grpcpp/grpcpp.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace kvlsila {

namespace {

Identity identity()
{
    return {"KolvanePumpSystem",
            "Modular syringe pump system: dosing units, their motions, drives, valves, flow profiles and object "
            "dictionaries",
            KVL_VERSION, "https://kolvane-dll-test.example.org"};
}

}  // namespace

int serve(const ServerOptions& options)
{
    kvl::LoadedLibrary library(options.library);
    ServerState state(options.stateFolder, "Kolvane pumps");

    std::shared_ptr<grpc::ServerCredentials> credentials;
    TlsFiles tls;
    if (options.insecure) {
        std::fprintf(stderr, "kolvane-sila: WARNING: --insecure: the server speaks plain text; anyone on the "
                             "network can read and change what it sends and receives\n");
        credentials = grpc::InsecureServerCredentials();
    } else {
        tls = options.certificate.empty() ? ownTlsFiles(state.folder(), state.uuid())
                                          : readTlsFiles(options.certificate, options.key);
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({tls.key, tls.certificate});
        credentials = grpc::SslServerCredentials(ssl);
    }

    PumpOwner pumps(library);
    // The services keep a reference to this record, so it must outlive the gRPC server; the order
    // of the declarations here sees to that.
    Shared shared{pumps, state, identity(), {}, nullptr, {}};
    std::vector<std::unique_ptr<grpc::Service>> services = coreServices(shared);
    for (auto& s : pumpServices(shared))
        services.push_back(std::move(s));

    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(options.address + ":" + std::to_string(options.port), credentials, &port);
    for (auto& s : services)
        builder.RegisterService(s.get());
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    // A failed start shows as a null server or a port still 0. When port 0 was asked for, port now
    // holds the number the system chose.
    if (!server || port == 0)
        throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port));

    std::optional<Discovery> discovery;
    if (options.discovery) {
        try {
            discovery.emplace(Discovery::Announcement{state.uuid(), port, shared.identity.version, state.name(),
                                                      shared.identity.description, tls.certificate});
            shared.discovery = &*discovery;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kolvane-sila: %s; serving without discovery\n", e.what());
        }
    }
    std::printf("kolvane-sila: server %s (\"%s\") serves %s on port %d%s%s\n", state.uuid().c_str(),
                state.name().c_str(), options.library.c_str(), port, options.insecure ? " in plain text" : " over TLS",
                pumps.simulated() ? " (simulated pumps)" : "");
    std::fflush(stdout);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    int signal = 0;
    sigwait(&signals, &signal);

    std::printf("kolvane-sila: stopping\n");
    std::fflush(stdout);
    discovery.reset();
    shared.discovery = nullptr;
    // Comes before Shutdown so that streams waiting for a change end by themselves instead of
    // using up its deadline.
    pumps.executions().shutdown();
    // Calls still running after two seconds are cancelled. The owner stops only afterwards,
    // because handlers may be waiting in run() for its thread.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    pumps.stop();
    return 0;
}

}  // namespace kvlsila
