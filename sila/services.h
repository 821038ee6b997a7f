// The gRPC services of the features, over what they share: the pump owner, the server's state and
// identity, its lock and its announcement.
#pragma once

#include "sila/discovery.h"
#include "sila/errors.h"
#include "sila/executions.h"
#include "sila/features.h"
#include "sila/lock.h"
#include "sila/pump_owner.h"
#include "sila/state.h"

#include "SiLAFramework.pb.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvlsila {

struct Identity {
    std::string type;
    std::string description;
    std::string version;
    std::string vendorUrl;
};

struct Shared {
    PumpOwner& pumps;
    ServerState& state;
    Identity identity;
    ServerLock lock;
    Discovery* discovery = nullptr;
    std::mutex nameMutex;
};

std::vector<std::unique_ptr<grpc::Service>> coreServices(Shared& shared);
std::vector<std::unique_ptr<grpc::Service>> pumpServices(Shared& shared);

// Runs f and answers its Failure (or any other exception, as an undefined execution error) as the
// call's status.
template <typename F>
grpc::Status serve(F&& f)
{
    try {
        f();
        return grpc::Status::OK;
    } catch (const Failure& e) {
        return toStatus(e.error());
    } catch (const std::future_error&) {
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the server is stopping");
    } catch (const std::exception& e) {
        return toStatus(undefinedError(e.what()).error());
    }
}

// The execution info and the result of an observable command's execution, which must be one of
// feature's command (else the UUID is invalid).
namespace fw = sila2::org::silastandard;
grpc::Status followExecution(Shared& shared, grpc::ServerContext* context, const fw::CommandExecutionUUID* uuid,
                             const Feature& feature, const std::string& command,
                             grpc::ServerWriter<fw::ExecutionInfo>* writer);
grpc::Status executionResult(Shared& shared, const fw::CommandExecutionUUID* uuid, const Feature& feature,
                             const std::string& command, google::protobuf::Message* responses);
void confirm(const std::string& uuid, fw::CommandConfirmation* confirmation);

}  // namespace kvlsila
