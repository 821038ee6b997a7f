// The observable commands' executions, by their execution UUID: each one's status (which only moves
// forward: waiting, running, then finished successfully or with an error), its progress and the
// estimated remaining time, its result or error, and its lifetime, whose end is only ever moved
// later. An execution lives on whether or not a client follows it.
#pragma once

#include "sila/errors.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvlsila {

using Clock = std::chrono::steady_clock;

enum class Status { waiting = 0, running = 1, finishedSuccessfully = 2, finishedWithError = 3 };

// What a motion's execution follows on the pump owner's thread.
struct Motion {
    int32_t unit = -1;
    bool calibration = false;      // finished when the unit counts as calibrated again
    bool hasTarget = false;        // progress from the level: start to target
    double startLevel = 0;
    double target = 0;
    Clock::time_point started{};
    int polls = 0;                 // readings taken since the motion started
    std::string interruption;      // why it was stopped (cancel, stop, a new motion), empty if it was not
    bool cancelled = false;
};

struct Execution {
    std::string uuid;
    std::string feature;  // the feature's identifier
    std::string command;  // the command's identifier
    Status status = Status::waiting;
    double progress = 0;
    std::optional<double> remainingSeconds;
    Clock::time_point expiry{};
    std::string responses;  // the serialized responses, once finished successfully
    SiLAError error;        // the error, once finished with one
    Motion motion;
    uint64_t version = 0;   // counts the changes a client may see

    bool finished() const { return status >= Status::finishedSuccessfully; }
};

class Executions {
public:
    // How long an execution is kept after its last change (the lifetime a client is told).
    static constexpr std::chrono::seconds kLifetime{1800};

    // A new waiting execution of a command; returns its UUID.
    std::string add(const std::string& feature, const std::string& command);

    // A copy of the execution, or nothing for an unknown (or expired) UUID.
    std::optional<Execution> get(const std::string& uuid);

    // Waits until the execution's version passes version (or timeout); a copy, or nothing when the
    // UUID is unknown.
    std::optional<Execution> waitChange(const std::string& uuid, uint64_t version, std::chrono::milliseconds timeout);

    // Changes an execution under the lock; a status cannot move back, nor the lifetime end earlier.
    // Returns false for an unknown UUID.
    bool update(const std::string& uuid, const std::function<void(Execution&)>& change);

    // Changes every running execution for which pick is true.
    void updateRunning(const std::function<bool(const Execution&)>& pick, const std::function<void(Execution&)>& change);

    // The UUIDs of the unfinished executions.
    std::vector<std::string> unfinished();

    // Ends the waits: the server stops.
    void shutdown();

private:
    void changed(Execution& e, Status before, Clock::time_point expiryBefore);
    void expire();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Execution> all_;
    bool shutdown_ = false;
};

// A random (version 4) UUID in lower case.
std::string makeUuid();

}  // namespace kvlsila
