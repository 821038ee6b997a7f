/*
 * Builds the SiLA errors the server reports and carries them through gRPC. The four factory
 * functions fill one kind of SiLAError each and wrap it in a Failure, which adds a readable text.
 * toStatus packs an error into a gRPC status and fromStatus unpacks it, with base64 and unbase64
 * as the step between bytes and text. Two constant tables at the end translate result codes of the
 * pump library and fault codes of the drives.
 */
#include "sila/errors.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <vector>

namespace kvlsila {

namespace {

std::string describe(const SiLAError& e)
{
    switch (e.error_case()) {
    case SiLAError::kValidationError:
        return "validation error of " + e.validationerror().parameter() + ": " + e.validationerror().message();
    case SiLAError::kDefinedExecutionError:
        return e.definedexecutionerror().erroridentifier() + ": " + e.definedexecutionerror().message();
    case SiLAError::kUndefinedExecutionError:
        return "undefined execution error: " + e.undefinedexecutionerror().message();
    case SiLAError::kFrameworkError:
        return FrameworkError::ErrorType_Name(e.frameworkerror().errortype()) + ": " + e.frameworkerror().message();
    // Reached when no kind of error has been set.
    default:
        return "SiLA error";
    }
}

}  // namespace

// The text is made from the member because the parameter has been moved from by then. This needs
// error_ to be declared before text_ in the class, since members are initialised in that order.
Failure::Failure(SiLAError error) : error_(std::move(error)), text_(describe(error_)) {}

Failure validationError(const std::string& parameterFqi, const std::string& message)
{
    SiLAError e;
    // Taking the mutable sub-message is what selects the kind that error_case() reports; the other
    // factories work the same way.
    e.mutable_validationerror()->set_parameter(parameterFqi);
    e.mutable_validationerror()->set_message(message);
    return Failure(std::move(e));
}

Failure definedError(const std::string& errorFqi, const std::string& message)
{
    SiLAError e;
    e.mutable_definedexecutionerror()->set_erroridentifier(errorFqi);
    e.mutable_definedexecutionerror()->set_message(message);
    return Failure(std::move(e));
}

Failure undefinedError(const std::string& message)
{
    SiLAError e;
    e.mutable_undefinedexecutionerror()->set_message(message);
    return Failure(std::move(e));
}

Failure frameworkError(FrameworkError::ErrorType type, const std::string& message)
{
    SiLAError e;
    e.mutable_frameworkerror()->set_errortype(type);
    e.mutable_frameworkerror()->set_message(message);
    return Failure(std::move(e));
}

std::string base64(std::string_view bytes)
{
    // Every 3 bytes, or the rest of them, become 4 characters, and EVP_EncodeBlock adds a
    // terminating zero. For 5 bytes that is 4 * 2 + 1 = 9, and the resize below drops the zero
    // again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Returns false for text that is not base64; bytes may have been overwritten by then and must not
// be used. Empty text is valid and gives no bytes.
bool unbase64(std::string_view text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    bytes.assign(3 * (text.size() / 4) + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return false;
    // For "TQ==" the decoder reports 3 bytes; the two padding characters take off 2, which leaves
    // the single byte "M".
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;
    bytes.resize(size);
    return true;
}

// The serialised error is binary, while a gRPC status message is text, hence the base64. The code
// ABORTED marks the status as carrying a SiLA error, and fromStatus looks for it.
grpc::Status toStatus(const SiLAError& error)
{
    return grpc::Status(grpc::StatusCode::ABORTED, base64(error.SerializeAsString()));
}

bool fromStatus(const grpc::Status& status, SiLAError& error)
{
    std::string bytes;
    // The last test matters because zero bytes parse as a valid message: an ABORTED status with an
    // empty message would otherwise count as a SiLA error. When the result is false, error may
    // already have been changed.
    return status.error_code() == grpc::StatusCode::ABORTED && unbase64(status.error_message(), bytes) &&
           error.ParseFromString(bytes) && error.error_case() != SiLAError::ERROR_NOT_SET;
}

namespace {

// Several codes may share one identifier, as -9 and -10 do, so an identifier cannot be turned back
// into a single code.
struct CodeIdentifier {
    int32_t code;
    const char* identifier;
};

// The pump library's result codes that the features name as defined execution errors. The units'
// index (-7) is checked before any call, as a validation error.
constexpr CodeIdentifier kLibraryErrors[] = {
    {-8, "UnitOfMeasureOutOfRange"},
    {-9, "ValueOutOfRange"},
    {-10, "ValueOutOfRange"},
    {-11, "GeometryOutOfRange"},
    {-12, "LimitsOutOfRange"},
    {-13, "FlowZero"},
    {-14, "BeyondSyringeLimits"},
    {-15, "UnitInFault"},
    {-16, "UnitDisabled"},
    {-17, "CalibrationInProgress"},
    {-18, "UnitNotCalibrated"},
    {-19, "NoValve"},
    {-20, "ValveMoving"},
    {-23, "HomingMethodNotSupported"},
    {-24, "FlowProfileRejected"},
    {-25, "FlowProfileRejected"},
    {-26, "FlowProfileRejected"},
    {-27, "ObjectNotFound"},
    {-28, "ObjectNotFound"},
    {-29, "ObjectSizeMismatch"},
    {-30, "ObjectReadOnly"},
    {-31, "ObjectValueOutOfRange"},
    {-34, "UnitMoving"},
    {-35, "OutputWordInvalid"},
    {-36, "ConnectionLost"},
    {-37, "StrokeShorterThanPosition"},
};

// CiA 402 error codes by the most specific prefix first: the exact code, then its class.
struct FaultClass {
    int32_t code;
    // The bits of the fault code that are compared. An entry's code must have no bits outside its
    // mask, or it can never match.
    int32_t mask;
    const char* meaning;
};

// The first match wins, so an exact code has to stand before its class and a narrow class before a
// wider one. 0x8130 gives the heartbeat text, 0x8120 falls to 0x8100 "communication", and 0x8500
// ends at 0x8000 "monitoring".
constexpr FaultClass kFaultClasses[] = {
    {0x8130, 0xFFFF, "heartbeat error: the connection to the drive was lost"},
    {0x8611, 0xFFFF, "following error: the piston could not follow its motion (a blocked outlet?)"},
    {0xFF10, 0xFFFF, "over-pressure"},
    {0x4310, 0xFFFF, "over-temperature of the drive"},
    {0x1000, 0xFF00, "generic error"},
    {0x2000, 0xF000, "current"},
    {0x3000, 0xF000, "voltage"},
    {0x4000, 0xF000, "temperature"},
    {0x5000, 0xF000, "device hardware"},
    {0x6000, 0xF000, "device software"},
    {0x7000, 0xF000, "additional modules"},
    {0x8100, 0xFF00, "communication"},
    {0x8600, 0xFF00, "positioning controller"},
    {0x8000, 0xF000, "monitoring"},
    {0x9000, 0xF000, "external error"},
    {0xFF00, 0xFF00, "manufacturer specific error"},
};

}  // namespace

// A code that is not in the table gives an empty view, which the caller has to handle. The other
// results point to string literals and stay valid for the whole run.
std::string_view libraryErrorIdentifier(int32_t code)
{
    for (const CodeIdentifier& e : kLibraryErrors)
        if (e.code == code)
            return e.identifier;
    return {};
}

std::string faultMeaning(int32_t code)
{
    // The masks cover the low 16 bits only, so a code that was sign-extended to 0xFFFF8130 still
    // matches 0x8130. Code 0 matches no entry and gives the text for unknown codes.
    for (const FaultClass& c : kFaultClasses)
        if ((code & c.mask) == c.code)
            return c.meaning;
    return "unknown error code";
}

}  // namespace kvlsila
