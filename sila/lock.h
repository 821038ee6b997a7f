// The server's lock (LockController): one client locks the server with an identifier of its
// choosing; while it holds, every protected call must carry that identifier in the Lock Identifier
// metadata. The lock ends by Unlock Server, or when its timeout passes without a call carrying it.
#pragma once

#include <grpcpp/server_context.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kvlsila {

class ServerLock {
public:
    void lock(const std::string& identifier, int64_t timeoutSeconds);
    void unlock(const std::string& identifier);
    bool locked();

    // For a protected call: throws the Failure the call ends with when the server is locked and
    // the call does not carry the lock's identifier.
    void check(const grpc::ServerContext& context);

    // The gRPC header that carries the Lock Identifier metadata.
    static std::string metadataKey();

private:
    void expire();

    std::mutex mutex_;
    std::optional<std::string> identifier_;
    std::chrono::seconds timeout_{0};
    std::chrono::steady_clock::time_point lastUse_{};
};

// The gRPC header of a metadata of a feature: "sila-" and its fully qualified identifier with "-"
// for "/", in lower case, and "-bin".
std::string metadataHeader(const std::string& metadataFqi);

}  // namespace kvlsila
