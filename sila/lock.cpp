/*
 * Holds one optional identifier under a mutex: while it is set, the server is locked. Locking,
 * unlocking, asking and checking each first drop a lock whose timeout has passed, so expiry needs
 * no timer, and then judge what is left. check reads the identifier from the call's gRPC metadata,
 * and a match renews the lock.
 */
#include "sila/lock.h"

#include "LockController.pb.h"
#include "sila/errors.h"
#include "sila/features.h"

#include <algorithm>
#include <cctype>

namespace kvlsila {

namespace {

const Feature& lockFeature() { return feature("LockController"); }

}  // namespace

std::string metadataHeader(const std::string& metadataFqi)
{
    // For example, org.silastandard/core/LockController/v1/Metadata/LockIdentifier gives
    // sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin. gRPC wants keys in
    // lower case and treats values under a -bin key as binary.
    std::string key = "sila-" + metadataFqi + "-bin";
    for (char& c : key) {
        if (c == '/')
            c = '-';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

std::string ServerLock::metadataKey() { return metadataHeader(lockFeature().metadataFqi("LockIdentifier")); }

void ServerLock::expire()
{
    // The caller holds mutex_. A timeout of 0 never expires; with 30 seconds, a lock last used at
    // second 100 still holds at 130 and is gone just after.
    if (identifier_ && timeout_.count() > 0 && std::chrono::steady_clock::now() - lastUse_ > timeout_)
        identifier_.reset();
}

void ServerLock::lock(const std::string& identifier, int64_t timeoutSeconds)
{
    std::lock_guard guard(mutex_);
    expire();
    if (identifier_)
        throw definedError(lockFeature().errorFqi("ServerAlreadyLocked"), "The server is locked already.");
    identifier_ = identifier;
    // A timeout beyond what the clock counts is no timeout.
    timeout_ = std::chrono::seconds(std::min<int64_t>(timeoutSeconds, int64_t{1} << 40));
    lastUse_ = std::chrono::steady_clock::now();
}

void ServerLock::unlock(const std::string& identifier)
{
    std::lock_guard guard(mutex_);
    // An expired lock is thus reported as not locked, even to the client that held it.
    expire();
    if (!identifier_)
        throw definedError(lockFeature().errorFqi("ServerNotLocked"), "The server is not locked.");
    if (*identifier_ != identifier)
        throw definedError(lockFeature().errorFqi("InvalidLockIdentifier"),
                           "The server is locked with another lock identifier.");
    identifier_.reset();
}

bool ServerLock::locked()
{
    std::lock_guard guard(mutex_);
    expire();
    return identifier_.has_value();
}

void ServerLock::check(const grpc::ServerContext& context)
{
    std::lock_guard guard(mutex_);
    expire();
    if (!identifier_)
        return;
    const auto& metadata = context.client_metadata();
    const auto it = metadata.find(metadataKey());
    if (it == metadata.end())
        throw frameworkError(FrameworkError::INVALID_METADATA,
                             "The server is locked: send the lock identifier in the metadata " +
                                 lockFeature().metadataFqi("LockIdentifier") + ".");
    sila2::org::silastandard::core::lockcontroller::v1::Metadata_LockIdentifier m;
    // A message that parses but lacks the identifier field is refused like an unreadable one.
    if (!m.ParseFromArray(it->second.data(), static_cast<int>(it->second.size())) || !m.has_lockidentifier())
        throw frameworkError(FrameworkError::INVALID_METADATA, "The lock identifier metadata cannot be read.");
    if (m.lockidentifier().value() != *identifier_)
        throw definedError(lockFeature().errorFqi("InvalidLockIdentifier"),
                           "The server is locked with another lock identifier.");
    // Reached only with the right identifier, so refused calls do not prolong the lock.
    lastUse_ = std::chrono::steady_clock::now();
}

}  // namespace kvlsila
