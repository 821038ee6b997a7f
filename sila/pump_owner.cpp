/*
 * Runs a thread that works through a queue of tasks and polls the pump library between them. Each
 * poll reads the units into a fresh Readings object, publishes it with the next sequence number,
 * wakes the waiters and then judges the running motions by it. A motion begins as a waiting
 * execution and a queued task; the task starts it, and later polls move its progress and end it.
 * Interrupting a running motion only records a reason, which a later poll turns into its error.
 * After a lost connection, a poll opens the device again.
 */
#include "sila/pump_owner.h"

#include "pump/result_codes.h"
#include "sila/errors.h"

#include <algorithm>
#include <cmath>

namespace kvlsila {

namespace {

// The library's codes after which the handle is gone: an invalid handle, a link that dropped, and
// every fault of a library host (its library crashed, it hung, it ended).
bool connectionGone(int32_t code)
{
    return code == -1 || code == -36 || kvl::kHostErrors.contains(code);
}

// Test objects that only the simulated pump system has (the pressure limit of its test set).
constexpr int32_t kSimulatorTestObject = 0x2F04;
constexpr int32_t kFaultCodeObject = 0x603F;

}  // namespace

PumpOwner::PumpOwner(const kvl::Binding& library) : library_(library)
{
    // Set before the thread starts, since poll reads the previous sequence from it.
    readings_ = std::make_shared<Readings>();
    thread_ = std::thread([this] { loop(); });
    // The first readings before anyone asks: the make-up of the system is known from the start.
    run([this] {
        poll();
        return 0;
    });
}

PumpOwner::~PumpOwner() { stop(); }

void PumpOwner::stop()
{
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    queueCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    stopped_ = true;
    readingsCv_.notify_all();
    executions_.shutdown();
}

void PumpOwner::post(std::function<void()> f)
{
    {
        std::lock_guard lock(queueMutex_);
        // Work that comes once the owner stops is dropped: a waiter sees its promise broken.
        if (stopping_)
            return;
        queue_.push_back(std::move(f));
    }
    queueCv_.notify_one();
}

void PumpOwner::loop()
{
    auto nextPoll = Clock::now() + kPollInterval;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait_until(lock, nextPoll, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                break;
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        // One task per round, run without the queue's lock so that other threads can post
        // meanwhile. Looking at the poll time after each task keeps a long queue from starving the
        // polls.
        if (task)
            task();
        const auto now = Clock::now();
        if (now >= nextPoll) {
            poll();
            nextPoll += kPollInterval;
            // Polls missed during a long task are not made up. If the interval were 100 ms, a poll
            // due at 500 but reached at 730 would put the next at 600; that is already past, so it
            // becomes 830.
            if (nextPoll < now)
                nextPoll = now + kPollInterval;
        }
    }
    // Work queued while stopping is answered (its waiters see a broken promise), never run.
    std::lock_guard lock(queueMutex_);
    queue_.clear();
    close();
}

bool PumpOwner::ensureOpen()
{
    if (handle_ != 0)
        return true;
    uint32_t handle = 0;
    const int32_t r = library_.KVL_OpenDevice(1, &handle);
    if (r < 0 || handle == 0) {
        // A result that is no error but comes without a handle is recorded as -1, so that poll has
        // an error code to publish.
        openError_ = r < 0 ? r : -1;
        return false;
    }
    handle_ = handle;
    openError_ = 0;
    const int32_t units = library_.KVL_GetNumberOfDosingUnits(handle_);
    unitCount_ = std::max(units, 0);
    int32_t value = 0;
    // Unit 0 is asked for an object that only the simulation has, so a result of 0 identifies it.
    simulated_ = units > 0 && library_.KVL_ReadObjDicEntryInt(handle_, 0, &value, 2, kSimulatorTestObject, 0) == 0;
    return true;
}

void PumpOwner::noteResult(int32_t code)
{
    // Other errors leave the handle open.
    if (connectionGone(code))
        close();
}

void PumpOwner::close()
{
    if (handle_ != 0)
        library_.KVL_CloseDevice(handle_);
    handle_ = 0;
}

std::string PumpOwner::text(int32_t code)
{
    char buffer[512] = {};
    if (library_.KVL_GetErrorMsg(code, buffer, sizeof buffer) < 0 || buffer[0] == '\0')
        return "pump library error " + std::to_string(code);
    return buffer;
}

std::shared_ptr<const Readings> PumpOwner::latest() const
{
    std::lock_guard lock(readingsMutex_);
    return readings_;
}

std::shared_ptr<const Readings> PumpOwner::waitNewer(uint64_t sequence, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(readingsMutex_);
    // After a timeout or a stop the old readings may come back, so the caller must compare the
    // sequence.
    readingsCv_.wait_for(lock, timeout, [&] { return readings_->sequence > sequence || stopped_.load(); });
    return readings_;
}

UnitReading PumpOwner::readUnit(int32_t u)
{
    UnitReading r;
    // Remembers the first error only and passes the code through. An error kept here ends the
    // unit's running motion in advanceMotions, so a call whose failure is normal, like the valve
    // query on a unit without a valve, must go without it.
    auto keep = [&](int32_t code) {
        if (code < 0 && r.error == 0)
            r.error = code;
        return code;
    };
    keep(call(&kvl::Binding::KVL_GetSyringeLevelIs, u, &r.level));
    if (r.error != 0)
        return r;  // the unit does not answer: the other readings would not either
    keep(call(&kvl::Binding::KVL_GetFlowRateIs, u, &r.flow));
    int16_t current = 0;
    keep(call(&kvl::Binding::KVL_GetCurrentIs, u, &current));
    r.current = current;
    if (call(&kvl::Binding::KVL_IsHighPressureModule, u) > 0) {
        float pressure = 0;
        r.hasPressure = keep(call(&kvl::Binding::KVL_GetPressureIs, u, &pressure)) == 0;
        r.pressure = pressure;
    }
    r.valveAtOutput = call(&kvl::Binding::KVL_IsValveSwitchedToOutput, u) > 0;  // -19: no valve
    r.dosingFinished = keep(call(&kvl::Binding::KVL_IsDosingFinished, u)) > 0;
    uint16_t inputs = 0;
    keep(call(&kvl::Binding::KVL_ReadDigInputs, u, &inputs));
    r.digitalInputs = inputs;
    for (int32_t channel = 0; channel < 2; ++channel) {
        int16_t mv = 0;
        if (call(&kvl::Binding::KVL_ReadAnalogInput, u, channel, &mv) == 0)
            r.analog[channel] = mv;
    }
    keep(call(&kvl::Binding::KVL_GetFlowProfileState, u, &r.profileCycle, &r.profileRow));
    r.operational = keep(call(&kvl::Binding::KVL_IsOperational, u)) > 0;
    r.inFault = keep(call(&kvl::Binding::KVL_IsInFaultState, u)) > 0;
    r.calibrated = keep(call(&kvl::Binding::KVL_IsCalibrationFinished, u)) > 0;
    if (r.inFault) {
        int32_t code = 0;
        // The mask takes the low 16 bits: a sign-extended -31215 becomes 34321, which is 0x8611.
        // If the read fails, faultCode keeps its default and the unit still counts as faulted.
        if (call(&kvl::Binding::KVL_ReadObjDicEntryInt, u, &code, uint8_t{2}, kFaultCodeObject, 0) == 0)
            r.faultCode = code & 0xFFFF;
    }
    return r;
}

void PumpOwner::poll()
{
    auto r = std::make_shared<Readings>();
    if (!ensureOpen()) {
        r->error = openError_;
        r->errorText = text(openError_);
    } else {
        const int32_t units = unitCount_;
        for (int32_t u = 0; u < units; ++u)
            r->units.push_back(readUnit(u));
    }
    {
        std::lock_guard lock(readingsMutex_);
        // Numbered under the lock from the readings being replaced. A new object is swapped in and
        // the old one is not refilled, so whoever still holds the old one keeps a consistent
        // picture.
        r->sequence = readings_->sequence + 1;
        readings_ = r;
    }
    readingsCv_.notify_all();
    // Comes last, so whoever sees a motion end can already fetch the readings that ended it.
    advanceMotions(*r);
}

SiLAError PumpOwner::commandError(const Feature& feature, const std::string& command, int32_t code,
                                  const std::string& text)
{
    // A defined error goes out only when the feature declares it for this command; otherwise the
    // client gets an undefined error with the library's code in its text.
    const std::string_view id = libraryErrorIdentifier(code);
    if (!id.empty() && feature.declares(command, id))
        return definedError(feature.errorFqi(id), text).error();
    return undefinedError(text + " (pump library result " + std::to_string(code) + ")").error();
}

void PumpOwner::advanceMotions(const Readings& r)
{
    // The texts a finished motion needs are read before the executions' lock is taken.
    std::vector<std::string> failures(r.units.size());
    for (std::size_t u = 0; u < r.units.size(); ++u)
        if (r.units[u].error != 0)
            failures[u] = text(r.units[u].error);
    const std::string openFailure = r.error != 0 ? r.errorText : std::string();
    const auto now = Clock::now();
    executions_.updateRunning(
        [](const Execution& e) { return e.status == Status::running && e.motion.unit >= 0; },
        [&](Execution& e) {
            Motion& m = e.motion;
            const Feature& f = feature(e.feature);
            if (r.error != 0 || static_cast<std::size_t>(m.unit) >= r.units.size()) {
                e.error = commandError(f, e.command, r.error, openFailure);
                e.status = Status::finishedWithError;
                return;
            }
            const UnitReading& u = r.units[m.unit];
            if (u.error != 0) {
                e.error = commandError(f, e.command, u.error, failures[m.unit]);
                e.status = Status::finishedWithError;
                return;
            }
            if (u.inFault) {
                char code[8];
                // Six characters and the terminator fit, because readUnit has cut faultCode to 16
                // bits.
                std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(u.faultCode));
                e.error = definedError(f.errorFqi("DriveFault"), "Dosing unit " + std::to_string(m.unit) +
                                                                     " faulted during the motion: fault code " + code +
                                                                     ", " + faultMeaning(u.faultCode) + ".")
                              .error();
                e.status = Status::finishedWithError;
                return;
            }
            ++m.polls;
            // An interrupted motion comes here too once the unit reports its dosing finished; only
            // the interruption tells it from one that ran to its end. A calibration also waits for
            // the calibrated flag.
            if (u.dosingFinished && (!m.calibration || u.calibrated)) {
                if (!m.interruption.empty()) {
                    e.error = definedError(f.errorFqi(m.cancelled ? "Cancelled" : "MotionStopped"), m.interruption).error();
                    e.status = Status::finishedWithError;
                } else {
                    e.progress = 1;
                    e.remainingSeconds = 0;
                    e.status = Status::finishedSuccessfully;
                }
                return;
            }
            if (m.hasTarget) {
                // From level 2 to 5 with 3.5 reached, done / total is 1.5 / 3 = 0.5. If that took
                // 10 s, the rate is 0.15 per second, and 1.5 / 0.15 = 10 s remain.
                const double total = std::abs(m.target - m.startLevel);
                const double done = std::abs(u.level - m.startLevel);
                // A target equal to the start level would divide by zero. The outer maximum keeps
                // progress from falling, and 0.99 is the ceiling until the unit reports the end.
                if (total > 0)
                    e.progress = std::max(e.progress, std::clamp(done / total, 0.0, 0.99));
                const double seconds = std::chrono::duration<double>(now - m.started).count();
                if (done > 0 && seconds > 0)
                    e.remainingSeconds = std::max(0.0, total - done) / (done / seconds);
            }
        });
}

std::string PumpOwner::startMotion(const Feature& feature, const std::string& command, int32_t unit, bool calibration,
                                   MotionStart start)
{
    const std::string uuid = executions_.add(feature.identifier, command);
    // feature is captured by reference and used after startMotion has returned, so it must live in
    // the static list of features() and not be a temporary.
    post([this, uuid, unit, calibration, start = std::move(start), &feature, command] {
        std::optional<Execution> e = executions_.get(uuid);
        if (!e || e->finished())
            return;  // cancelled before it started
        Motion m;
        m.unit = unit;
        m.calibration = calibration;
        double level = 0;
        // Read before start is called, while the motion has not yet changed the level.
        if (call(&kvl::Binding::KVL_GetSyringeLevelIs, unit, &level) == 0)
            m.startLevel = level;
        m.target = m.startLevel;
        std::string responses;
        const int32_t r = start(m, responses);
        if (r < 0) {
            const SiLAError error = commandError(feature, command, r, text(r));
            executions_.update(uuid, [&](Execution& x) {
                x.error = error;
                x.status = Status::finishedWithError;
            });
            return;
        }
        // A new motion of the unit replaces the one it ran.
        executions_.updateRunning(
            [&](const Execution& x) { return x.uuid != uuid && x.motion.unit == unit && x.status == Status::running; },
            [&](Execution& x) {
                // An earlier reason is kept. The old execution is not ended here; that is left to
                // advanceMotions.
                if (x.motion.interruption.empty())
                    x.motion.interruption = "A new motion command of dosing unit " + std::to_string(unit) +
                                            " replaced this motion before it reached its target.";
            });
        m.started = Clock::now();
        // Motion, responses and running status go in together, so a poll does not meet a running
        // execution that lacks its unit.
        executions_.update(uuid, [&](Execution& x) {
            x.motion = m;
            x.responses = responses;
            x.status = Status::running;
        });
    });
    return uuid;
}

void PumpOwner::interruptMotions(int32_t unit, const std::string& reason)
{
    // A negative unit means every unit. Waiting executions still have unit -1 and are passed over.
    executions_.updateRunning(
        [&](const Execution& x) { return x.motion.unit >= 0 && (unit < 0 || x.motion.unit == unit); },
        [&](Execution& x) {
            if (x.motion.interruption.empty())
                x.motion.interruption = reason;
        });
}

bool PumpOwner::cancel(const std::string& uuid)
{
    return run([&] {
        std::optional<Execution> e = executions_.get(uuid);
        if (!e || e->finished())
            return false;
        if (e->status == Status::waiting) {
            // The queued start task will find the execution finished and return without moving the
            // unit.
            executions_.update(uuid, [&](Execution& x) {
                x.error = definedError(feature(x.feature).errorFqi("Cancelled"), "Cancelled before it started.").error();
                x.status = Status::finishedWithError;
            });
            return true;
        }
        // The stop comes first: if it fails, the exception leaves the execution running and
        // unmarked.
        const int32_t r = call(&kvl::Binding::KVL_Stop, e->motion.unit);
        if (r < 0)
            throw undefinedError("The dosing unit could not be stopped: " + text(r));
        // Replaces any earlier reason. The execution keeps running until advanceMotions sees the
        // dosing finished and ends it with the Cancelled error.
        executions_.update(uuid, [&](Execution& x) {
            x.motion.cancelled = true;
            x.motion.interruption = "Cancelled: dosing unit " + std::to_string(x.motion.unit) + " stopped on its ramp.";
        });
        return true;
    });
}

}  // namespace kvlsila
