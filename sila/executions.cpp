/*
 * Keeps the executions in one map under one mutex and hands out copies, so a reader never holds a
 * reference into the map. Writers pass a callback that edits an entry in place; afterwards
 * changed() undoes any step backwards and raises the version. waitChange compares that version,
 * woken through the shared condition variable. There is no cleanup timer: old entries leave the
 * map when a new one is added.
 */
#include "sila/executions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kvlsila {

std::string makeUuid()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        throw std::runtime_error("no random bytes for a UUID");
    // The upper four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xAB
    // becomes 0x4B, and 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string Executions::add(const std::string& feature, const std::string& command)
{
    Execution e;
    e.uuid = makeUuid();
    e.feature = feature;
    e.command = command;
    e.expiry = Clock::now() + kLifetime;
    std::lock_guard lock(mutex_);
    expire();
    const std::string uuid = e.uuid;
    all_.emplace(uuid, std::move(e));
    return uuid;
}

std::optional<Execution> Executions::get(const std::string& uuid)
{
    std::lock_guard lock(mutex_);
    const auto it = all_.find(uuid);
    if (it == all_.end())
        return std::nullopt;
    return it->second;
}

std::optional<Execution> Executions::waitChange(const std::string& uuid, uint64_t version,
                                                std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // A vanished entry or a shutdown ends the wait too. The return value does not tell a timeout
    // from a change, so the caller compares versions.
    cv_.wait_for(lock, timeout, [&] {
        const auto it = all_.find(uuid);
        return shutdown_ || it == all_.end() || it->second.version > version;
    });
    const auto it = all_.find(uuid);
    if (it == all_.end())
        return std::nullopt;
    return it->second;
}

void Executions::changed(Execution& e, Status before, Clock::time_point expiryBefore)
{
    // Restores the status if the callback lowered it, for example from running (1) to waiting (0).
    if (e.status < before)
        e.status = before;
    // A client was told when the execution ends at the earliest: never earlier than that.
    e.expiry = std::max({expiryBefore, e.expiry, Clock::now() + kLifetime});
    ++e.version;
}

bool Executions::update(const std::string& uuid, const std::function<void(Execution&)>& change)
{
    {
        std::lock_guard lock(mutex_);
        const auto it = all_.find(uuid);
        if (it == all_.end())
            return false;
        Execution& e = it->second;
        if (e.finished())
            return true;  // a finished execution keeps what it finished with
        const Status before = e.status;
        const Clock::time_point expiryBefore = e.expiry;
        // Runs with mutex_ held, which is not recursive: the callback must not call back into
        // Executions.
        change(e);
        changed(e, before, expiryBefore);
    }
    cv_.notify_all();
    return true;
}

void Executions::updateRunning(const std::function<bool(const Execution&)>& pick,
                               const std::function<void(Execution&)>& change)
{
    {
        std::lock_guard lock(mutex_);
        for (auto& [uuid, e] : all_) {
            // Waiting executions are offered to pick as well; a caller that wants running ones
            // alone must test the status itself.
            if (e.finished() || !pick(e))
                continue;
            const Status before = e.status;
            const Clock::time_point expiryBefore = e.expiry;
            change(e);
            changed(e, before, expiryBefore);
        }
    }
    cv_.notify_all();
}

std::vector<std::string> Executions::unfinished()
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> list;
    for (const auto& [uuid, e] : all_)
        if (!e.finished())
            list.push_back(uuid);
    return list;
}

void Executions::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    cv_.notify_all();
}

void Executions::expire()
{
    const Clock::time_point now = Clock::now();
    // The caller holds mutex_. Unfinished executions stay, however old they are.
    std::erase_if(all_, [&](const auto& entry) { return entry.second.finished() && entry.second.expiry < now; });
}

}  // namespace kvlsila
