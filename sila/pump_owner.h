// The one thread that owns the pump library, as the window's one thread does: every library call
// runs on it. Network threads hand it work and wait for the answer; five times a second it reads
// every unit's live values, publishes them for the subscriptions and moves the running motions'
// executions on (progress, remaining time, their end). A connection lost behind the library (a
// library host whose library crashed, a link that dropped) is opened again at the next call.
#pragma once

#include "pump/kolvane_binding.h"
#include "sila/executions.h"
#include "sila/features.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvlsila {

struct UnitReading {
    int32_t error = 0;  // the code of a reading that failed, 0 when all were read
    double level = 0;
    double flow = 0;
    int32_t current = 0;
    bool hasPressure = false;
    double pressure = 0;
    bool valveAtOutput = false;
    bool dosingFinished = false;
    int32_t digitalInputs = 0;
    int32_t analog[2] = {0, 0};
    int32_t profileCycle = 0;
    int32_t profileRow = 0;
    bool operational = false;
    bool inFault = false;
    bool calibrated = false;
    int32_t faultCode = 0;
};

struct Readings {
    uint64_t sequence = 0;
    std::vector<UnitReading> units;
    int32_t error = 0;      // the pump system could not be opened: its code
    std::string errorText;  // and the library's text
};

class PumpOwner {
public:
    static constexpr std::chrono::milliseconds kPollInterval{200};

    explicit PumpOwner(const kvl::Binding& library);
    ~PumpOwner();
    PumpOwner(const PumpOwner&) = delete;
    PumpOwner& operator=(const PumpOwner&) = delete;

    void stop();

    // Runs f on the owner's thread and returns what it returns (or throws what it throws).
    template <typename F>
    auto run(F f) -> decltype(f())
    {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    // Queues f for the owner's thread without waiting.
    void post(std::function<void()> f);

    // On the owner's thread: calls a library function with the open handle, opening the pump
    // system first when it is not open. Returns the library's result.
    template <typename P, typename... A>
    int32_t call(P kvl::Binding::*function, A... args)
    {
        if (!ensureOpen())
            return openError_;
        const int32_t r = (library_.*function)(handle_, args...);
        noteResult(r);
        return r;
    }

    // On the owner's thread: the library's text of a result code.
    std::string text(int32_t code);

    // The latest readings, and a wait for newer ones (nullptr: the owner stops).
    std::shared_ptr<const Readings> latest() const;
    std::shared_ptr<const Readings> waitNewer(uint64_t sequence, std::chrono::milliseconds timeout);

    int32_t unitCount() const { return unitCount_.load(); }
    bool simulated() const { return simulated_.load(); }

    Executions& executions() { return executions_; }

    // The execution of a motion: waiting at once (the UUID is returned), started on the owner's
    // thread. start gets the motion with its unit and start level, sets its target, calls the
    // library and puts the serialized responses; a negative result finishes the execution with the
    // error of that code.
    using MotionStart = std::function<int32_t(Motion&, std::string& responses)>;
    std::string startMotion(const Feature& feature, const std::string& command, int32_t unit, bool calibration,
                            MotionStart start);

    // On the owner's thread: the running motions of unit (-1: every unit) end with an error that says
    // why, once the piston stands.
    void interruptMotions(int32_t unit, const std::string& reason);

    // Cancels an execution: stops its unit on the ramp. Returns false for an unknown or finished
    // one; throws a Failure when the stop fails.
    bool cancel(const std::string& uuid);

    // The error a command finishes with for a library result code: the feature's defined execution
    // error when the command declares one for it, else an undefined execution error with the text.
    static SiLAError commandError(const Feature& feature, const std::string& command, int32_t code,
                                  const std::string& text);

private:
    void loop();
    bool ensureOpen();
    void noteResult(int32_t code);
    void close();
    void poll();
    UnitReading readUnit(int32_t unit);
    void advanceMotions(const Readings& r);

    const kvl::Binding& library_;
    uint32_t handle_ = 0;
    int32_t openError_ = 0;
    std::atomic<int32_t> unitCount_{0};
    std::atomic<bool> simulated_{false};

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::atomic<bool> stopped_{false};

    mutable std::mutex readingsMutex_;
    std::condition_variable readingsCv_;
    std::shared_ptr<const Readings> readings_;

    Executions executions_;
    std::thread thread_;
};

}  // namespace kvlsila
