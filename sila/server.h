// The server: the pump library behind the pump owner, the features' services on one gRPC port
// (TLS unless told otherwise), and its announcement on the network.
#pragma once

#include <string>

namespace kvlsila {

struct ServerOptions {
    std::string library;      // the pump library's file
    int port = 50052;         // 0: any free port (the one chosen is printed)
    std::string address = "[::]";
    std::string stateFolder;
    std::string certificate;  // with key: a certificate of one's own instead of the server's
    std::string key;
    bool insecure = false;
    bool discovery = true;
};

// Serves until SIGINT or SIGTERM (which the caller must have blocked in every thread). Returns the
// program's exit status; throws std::runtime_error when the server cannot start.
int serve(const ServerOptions& options);

}  // namespace kvlsila
