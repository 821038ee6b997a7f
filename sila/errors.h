// SiLA errors as a peer receives them: a SiLAError message, serialized and base64-encoded, as the
// message of a gRPC status ABORTED. A handler throws a Failure; the service turns it into the status.
#pragma once

#include "SiLAFramework.pb.h"

#include <grpcpp/support/status.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kvlsila {

using sila2::org::silastandard::FrameworkError;
using sila2::org::silastandard::SiLAError;

class Failure : public std::exception {
public:
    explicit Failure(SiLAError error);
    const SiLAError& error() const { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    SiLAError error_;
    std::string text_;
};

Failure validationError(const std::string& parameterFqi, const std::string& message);
Failure definedError(const std::string& errorFqi, const std::string& message);
Failure undefinedError(const std::string& message);
Failure frameworkError(FrameworkError::ErrorType type, const std::string& message);

// The status that carries error.
grpc::Status toStatus(const SiLAError& error);

// The SiLAError a status carries, if it is one (for the tests and the benchmark's client).
bool fromStatus(const grpc::Status& status, SiLAError& error);

std::string base64(std::string_view bytes);
bool unbase64(std::string_view text, std::string& bytes);

// The identifier of the defined execution error that a result code of the pump library stands for,
// or empty when the code has none (a fault of a layer between, say, or a code no feature names).
std::string_view libraryErrorIdentifier(int32_t code);

// The meaning of a CiA 402 error code (object 0x603F) by its class, e.g. "following error".
std::string faultMeaning(int32_t code);

}  // namespace kvlsila
