// The window's flows through the library host against the simulator give the same results as the
// simulator in process: one scripted sequence of calls (connect, units, geometry, motion, the poll's
// readings, valve, digital outputs, drive state, flow profile, object dictionary, error texts,
// disconnect) runs against both, and the two transcripts are compared call by call, every result,
// out value and text buffer byte included. Readings that move with time while a motion runs are
// compared within a tolerance.
#include "pump/kolvane_binding.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <set>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Api = kvl::LoadedLibrary;

struct Entry {
    std::string call;    // what was called, with its in values
    int32_t result;
    std::string outs;    // out values and buffers after the call, exactly
    std::vector<double> live;  // readings that move with time
    double tolerance;
};

std::string show(double d)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
    return std::string(buffer, end);
}

std::string show(float f) { return show(static_cast<double>(f)); }

template <typename T>
std::string show(T i) requires std::is_integral_v<T>
{
    return std::to_string(i);
}

// Every byte of a buffer, zeros and untouched filler included.
std::string show(const std::vector<char>& buffer)
{
    std::string s = "\"";
    for (char c : buffer)
        s += c == '\0' ? std::string("\\0") : std::string(1, c);
    return s + "\"";
}

// The out values of a call, read when the call has been made: the arguments of add() are evaluated
// in no fixed order, so they are captured by reference and shown inside add().
using Outs = std::function<std::string()>;

template <typename... T>
Outs outs(const T&... values)
{
    return [&values...] {
        std::string s;
        ((s += show(values) + " "), ...);
        return s;
    };
}

class Script {
public:
    explicit Script(const Api& api) : kvl(api) { run(); }
    std::vector<Entry> entries;

private:
    const Api& kvl;

    void add(std::string call, int32_t result, const Outs& out = {}, std::vector<double> live = {}, double tolerance = 0)
    {
        entries.push_back({std::move(call), result, out ? out() : std::string(), std::move(live), tolerance});
    }

    // The poll's fourteen readings; level, analog inputs and (for unit 0) the level sensor move
    // with time while a motion runs.
    void poll(uint32_t h, int32_t unit, double levelTolerance)
    {
        double d = 0;
        int16_t i16 = 0;
        uint16_t u16 = 0;
        float f = 0;
        int32_t a = 0, b = 0;
        add("GetSyringeLevelMax", kvl.KVL_GetSyringeLevelMax(h, unit, &d), outs(d));
        int32_t r = kvl.KVL_GetSyringeLevelIs(h, unit, &d);
        add("GetSyringeLevelIs", r, {}, {d}, levelTolerance);
        // Current and flow follow the speed, which ramps for a moment after each command.
        r = kvl.KVL_GetCurrentIs(h, unit, &i16);
        add("GetCurrentIs", r, {}, {static_cast<double>(i16)}, levelTolerance > 0 ? 400 : 0);
        add("IsValveSwitchedToOutput", kvl.KVL_IsValveSwitchedToOutput(h, unit));
        r = kvl.KVL_GetFlowRateIs(h, unit, &d);
        add("GetFlowRateIs", r, {}, {d}, levelTolerance > 0 ? 60 : 0);
        add("IsDosingFinished", kvl.KVL_IsDosingFinished(h, 0));
        add("IsCalibrationFinished", kvl.KVL_IsCalibrationFinished(h, 0));
        add("IsOperational", kvl.KVL_IsOperational(h, 0));
        add("IsInFaultState", kvl.KVL_IsInFaultState(h, 0));
        add("GetFlowProfileState", kvl.KVL_GetFlowProfileState(h, 0, &a, &b), outs(a, b));
        f = -1;
        add("GetPressureIs", kvl.KVL_GetPressureIs(h, unit, &f), outs(f));
        r = kvl.KVL_ReadAnalogInput(h, unit, 0, &i16);
        add("ReadAnalogInput 0", r, {}, {static_cast<double>(i16)}, 1001);  // a 10 s wave from the system's start
        r = kvl.KVL_ReadAnalogInput(h, unit, 1, &i16);
        add("ReadAnalogInput 1", r, {}, {static_cast<double>(i16)}, levelTolerance > 0 ? 200 : 0);
        r = kvl.KVL_ReadDigInputs(h, unit, &u16);
        if (levelTolerance > 0)  // the limit switches' bits change as the piston leaves them
            u16 = static_cast<uint16_t>(u16 & ~0x0006u);
        add("ReadDigInputs", r, outs(u16));
    }

    // Waits (unrecorded) until a stopped unit stands: it stops on a ramp, in real time.
    void standStill(uint32_t h, int32_t unit)
    {
        for (int i = 0; i < 400 && kvl.KVL_IsDosingFinished(h, unit) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void run()
    {
        // Connect and the make-up
        uint32_t h = 0;
        add("OpenDevice null", kvl.KVL_OpenDevice(1, nullptr));
        int32_t r = kvl.KVL_OpenDevice(1, &h);
        add("OpenDevice", r, outs(h != 0));
        uint32_t second = 77;
        add("OpenDevice again", kvl.KVL_OpenDevice(1, &second), outs(second));
        add("GetNumberOfDosingUnits", kvl.KVL_GetNumberOfDosingUnits(h));
        add("GetNumberOfVolumeUnits", kvl.KVL_GetNumberOfVolumeUnits(h));
        add("GetNumberOfFlowUnits", kvl.KVL_GetNumberOfFlowUnits(h));
        add("GetNumberOfDosingUnits 0", kvl.KVL_GetNumberOfDosingUnits(0));
        for (int32_t i = 0; i < 7; ++i) {
            std::vector<char> shortText(16, '#'), longText(48, '#');
            add("GetVolumeUnitString " + show(i),
                kvl.KVL_GetVolumeUnitString(h, i, shortText.data(), 16, longText.data(), 40), outs(shortText, longText));
            add("GetFlowUnitString " + show(i),
                kvl.KVL_GetFlowUnitString(h, i, shortText.data(), 4, longText.data(), 48), outs(shortText, longText));
        }
        std::vector<char> text(8, '#');
        add("GetVolumeUnitString null", kvl.KVL_GetVolumeUnitString(h, 0, nullptr, 8, text.data(), 8), outs(text));
        add("GetVolumeUnitString size 0", kvl.KVL_GetVolumeUnitString(h, 0, text.data(), 0, text.data(), 8), outs(text));
        add("GetVolumeUnitString size -1", kvl.KVL_GetVolumeUnitString(h, 0, text.data(), 8, text.data(), -1), outs(text));
        for (int32_t unit = -1; unit <= 3; ++unit) {
            const std::string u = " " + show(unit);
            add("IsValveInstalled" + u, kvl.KVL_IsValveInstalled(h, unit));
            add("IsHighPressureModule" + u, kvl.KVL_IsHighPressureModule(h, unit));
            add("IsValveAutomaticOn" + u, kvl.KVL_IsValveAutomaticOn(h, unit));
            add("IsInvertedValveSwitchingOn" + u, kvl.KVL_IsInvertedValveSwitchingOn(h, unit));
            add("GetActiveVolumeUnit" + u, kvl.KVL_GetActiveVolumeUnit(h, unit));
            add("GetActiveFlowUnit" + u, kvl.KVL_GetActiveFlowUnit(h, unit));
            double a = -1, b = -2;
            add("GetSyringeParam" + u, kvl.KVL_GetSyringeParam(h, unit, &a, &b), outs(a, b));
            add("GetSyringeLimits" + u, kvl.KVL_GetSyringeLimits(h, unit, &a, &b), outs(a, b));
            add("GetSyringeLevelMin" + u, kvl.KVL_GetSyringeLevelMin(h, unit, &a), outs(a));
            add("GetSyringeLevelMax" + u, kvl.KVL_GetSyringeLevelMax(h, unit, &a), outs(a));
            add("GetFlowRateMax" + u, kvl.KVL_GetFlowRateMax(h, unit, &a), outs(a));
        }

        // Units of measure
        double d = 0;
        add("SetActiveVolumeUnit µl", kvl.KVL_SetActiveVolumeUnit(h, 1, 1));
        add("SetActiveFlowUnit µl/h", kvl.KVL_SetActiveFlowUnit(h, 1, 5));
        add("SetActiveFlowUnit 9", kvl.KVL_SetActiveFlowUnit(h, 1, 9));
        add("GetSyringeLevelMax in µl", kvl.KVL_GetSyringeLevelMax(h, 1, &d), outs(d));
        add("GetFlowRateMax in µl/h", kvl.KVL_GetFlowRateMax(h, 1, &d), outs(d));
        add("GetActiveVolumeUnit", kvl.KVL_GetActiveVolumeUnit(h, 1));

        // Geometry and limits
        add("SetSyringeParam", kvl.KVL_SetSyringeParam(h, 2, 20.5, 50));
        add("SetSyringeParam NaN", kvl.KVL_SetSyringeParam(h, 2, std::nan(""), 50));
        add("SetSyringeParam 0.05", kvl.KVL_SetSyringeParam(h, 2, 0.05, 50));
        add("SetSyringeLimits", kvl.KVL_SetSyringeLimits(h, 2, 5, 40));
        add("SetSyringeLimits crossed", kvl.KVL_SetSyringeLimits(h, 2, 30, 10));
        double a = 0, b = 0;
        add("GetSyringeParam 2", kvl.KVL_GetSyringeParam(h, 2, &a, &b), outs(a, b));
        add("GetSyringeLimits 2", kvl.KVL_GetSyringeLimits(h, 2, &a, &b), outs(a, b));
        add("GetSyringeLimits null", kvl.KVL_GetSyringeLimits(h, 2, nullptr, &b), outs(b));

        // The poll at rest
        poll(h, 0, 0);
        poll(h, 1, 0);

        // Motion: a dose beyond the limit is refused; a slow dose runs; a fast flow is clamped
        double volume = 100, flow = 1;
        add("DoseVolume beyond the limit", kvl.KVL_DoseVolume(h, 0, &volume, &flow), outs(volume, flow));
        add("IsInFaultState", kvl.KVL_IsInFaultState(h, 0));
        add("DoseVolume in fault", kvl.KVL_DoseVolume(h, 0, &volume, &flow), outs(volume, flow));
        add("ClearFault", kvl.KVL_ClearFault(h, 0));
        volume = 0.5, flow = 0.5;
        add("DoseVolume", kvl.KVL_DoseVolume(h, 0, &volume, &flow), outs(volume, flow));
        add("DoseVolume null", kvl.KVL_DoseVolume(h, 0, nullptr, &flow), outs(flow));
        poll(h, 0, 0.01);
        flow = 1000;
        add("GenerateFlow clamped", kvl.KVL_GenerateFlow(h, 0, &flow), outs(flow));
        add("Stop", kvl.KVL_Stop(h, 0));
        standStill(h, 0);
        poll(h, 0, 0.2);
        flow = 0;
        add("EmptySyringe flow 0", kvl.KVL_EmptySyringe(h, 2, &flow), outs(flow));
        flow = -3;
        double level = 1e9;
        add("SetSyringeLevel beyond", kvl.KVL_SetSyringeLevel(h, 2, &level, &flow), outs(level, flow));
        add("ClearFault 2", kvl.KVL_ClearFault(h, 2));
        flow = 2000;
        add("RefillSyringe", kvl.KVL_RefillSyringe(h, 2, &flow), outs(flow));
        add("StopAllUnits", kvl.KVL_StopAllUnits(h));
        standStill(h, 0);
        standStill(h, 2);

        // Valve
        add("SetValveAutomatic", kvl.KVL_SetValveAutomatic(h, 0, 1));
        add("SetValveAutomatic 2", kvl.KVL_SetValveAutomatic(h, 0, 2));
        add("IsValveAutomaticOn", kvl.KVL_IsValveAutomaticOn(h, 0));
        add("SetValveAutomatic off", kvl.KVL_SetValveAutomatic(h, 0, 0));
        add("SwitchValve", kvl.KVL_SwitchValve(h, 0, 1));
        add("SetInvertedValveSwitching", kvl.KVL_SetInvertedValveSwitching(h, 0, 1));
        add("IsValveSwitchedToOutput", kvl.KVL_IsValveSwitchedToOutput(h, 0));
        add("SwitchValve without a valve", kvl.KVL_SwitchValve(h, 2, 1));
        uint16_t inputs = 0;
        r = kvl.KVL_ReadDigInputs(h, 0, &inputs);
        inputs = static_cast<uint16_t>(inputs & ~0x0006u);  // the limit bits: unit 0 moved in real time
        add("ReadDigInputs", r, outs(inputs));

        // Digital outputs
        add("WriteDigOutputs", kvl.KVL_WriteDigOutputs(h, 1, 0xA800));
        add("ReadDigInputs loop-back", kvl.KVL_ReadDigInputs(h, 1, &inputs), outs(inputs));
        add("WriteDigOutputs bit 0", kvl.KVL_WriteDigOutputs(h, 1, 1));
        add("ReadDigInputs null", kvl.KVL_ReadDigInputs(h, 1, nullptr));

        // Drive state and homing
        add("SetDisabled", kvl.KVL_SetDisabled(h, 1));
        add("IsOperational", kvl.KVL_IsOperational(h, 1));
        flow = 1;
        add("GenerateFlow disabled", kvl.KVL_GenerateFlow(h, 1, &flow), outs(flow));
        add("SetOperational", kvl.KVL_SetOperational(h, 1));
        add("Calibrate", kvl.KVL_Calibrate(h, 1));
        add("IsCalibrationFinished", kvl.KVL_IsCalibrationFinished(h, 1));
        int16_t current = 0;
        r = kvl.KVL_GetCurrentIs(h, 1, &current);  // the reference run ramps up: within the range
        add("GetCurrentIs calibrating", r, {}, {static_cast<double>(current)}, 400);
        add("FindHome 99", kvl.KVL_FindHome(h, 2, 99));
        add("FindHome 35", kvl.KVL_FindHome(h, 2, 35));

        // Flow profile
        add("ClearFlowProfile", kvl.KVL_ClearFlowProfile(h, 0));
        add("StartFlowProfile empty", kvl.KVL_StartFlowProfile(h, 0, 0, 2));
        add("AddFlowProfileValue", kvl.KVL_AddFlowProfileValue(h, 0, 0.3, 2, 10, 0));
        add("AddFlowProfileValue", kvl.KVL_AddFlowProfileValue(h, 0, -0.3, 2, 5, 1));
        add("AddFlowProfileValue", kvl.KVL_AddFlowProfileValue(h, 0, 0.3, 2, 10, 0));
        add("AddFlowProfileValue", kvl.KVL_AddFlowProfileValue(h, 0, 0.1, 2, 5, 255));
        add("AddFlowProfileValue bad unit", kvl.KVL_AddFlowProfileValue(h, 0, 0.1, 7, 5, 255));
        add("StartFlowProfile", kvl.KVL_StartFlowProfile(h, 0, 0, 2));
        int32_t cycle = -1, row = -1;
        add("GetFlowProfileState", kvl.KVL_GetFlowProfileState(h, 0, &cycle, &row), outs(cycle, row));
        add("StopAllUnits", kvl.KVL_StopAllUnits(h));
        add("GetFlowProfileState stopped", kvl.KVL_GetFlowProfileState(h, 0, &cycle, &row), outs(cycle, row));
        standStill(h, 0);

        // Object dictionary
        struct Read {
            int32_t unit;
            uint8_t size;
            int32_t index, subindex;
        } reads[] = {{0, 4, 0x1000, 0}, {1, 4, 0x1018, 1}, {1, 4, 0x1018, 2}, {2, 4, 0x1018, 3}, {0, 2, 0x6041, 0},
                     {0, 1, 0x2100, 0}, {1, 4, 0x607D, 2}, {0, 2, 0x1000, 0}, {0, 4, 0x1234, 0}, {0, 4, 0x1018, 9}};
        for (const Read& rd : reads) {
            int32_t value = -5;
            add("ReadObjDicEntryInt " + show(rd.index) + "/" + show(rd.subindex),
                kvl.KVL_ReadObjDicEntryInt(h, rd.unit, &value, rd.size, rd.index, rd.subindex), outs(value));
        }
        add("WriteObjDicEntryInt heartbeat", kvl.KVL_WriteObjDicEntryInt(h, 0, 500, 2, 0x1017, 0));
        int32_t value = 0;
        add("ReadObjDicEntryInt heartbeat", kvl.KVL_ReadObjDicEntryInt(h, 0, &value, 2, 0x1017, 0), outs(value));
        add("WriteObjDicEntryInt read-only", kvl.KVL_WriteObjDicEntryInt(h, 0, 1, 4, 0x1000, 0));
        add("ReadObjDicEntryInt null", kvl.KVL_ReadObjDicEntryInt(h, 0, nullptr, 4, 0x1000, 0));

        // Error texts: whole, cut, and refused buffers
        for (int32_t code : {0, -1, -4, -6, -14, -15, -23, -35, -99, -100, 7}) {
            std::vector<char> message(128, '#');
            add("GetErrorMsg " + show(code), kvl.KVL_GetErrorMsg(code, message.data(), 128), outs(message));
        }
        std::vector<char> cut(12, '#');
        add("GetErrorMsg cut", kvl.KVL_GetErrorMsg(-14, cut.data(), 10), outs(cut));
        add("GetErrorMsg size 0", kvl.KVL_GetErrorMsg(-14, cut.data(), 0), outs(cut));
        add("GetErrorMsg size -8", kvl.KVL_GetErrorMsg(-14, cut.data(), -8), outs(cut));
        add("GetErrorMsg null", kvl.KVL_GetErrorMsg(-14, nullptr, 10));

        // Disconnect
        add("CloseDevice", kvl.KVL_CloseDevice(h));
        add("CloseDevice again", kvl.KVL_CloseDevice(h));
        add("GetNumberOfDosingUnits closed", kvl.KVL_GetNumberOfDosingUnits(h));
    }
};

void expectSameTranscripts(const Script& inProcess, const Script& throughHost)
{
    ASSERT_EQ(inProcess.entries.size(), throughHost.entries.size());
    for (std::size_t i = 0; i < inProcess.entries.size(); ++i) {
        const Entry& a = inProcess.entries[i];
        const Entry& b = throughHost.entries[i];
        SCOPED_TRACE(testing::Message() << "call " << i << ": " << a.call);
        ASSERT_EQ(a.call, b.call);
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.outs, b.outs);
        ASSERT_EQ(a.live.size(), b.live.size());
        for (std::size_t k = 0; k < a.live.size(); ++k)
            EXPECT_NEAR(a.live[k], b.live[k], a.tolerance);
    }
    // The script reaches the library's failures as well as its answers.
    int failures = 0;
    for (const Entry& e : inProcess.entries)
        failures += e.result < 0;
    EXPECT_GT(failures, 20);
}

// Each test runs in a process of its own (see CMakeLists.txt): the client, and so its host and
// the host's target, is loaded once per process.
TEST(HostEndToEnd, TheWindowsCallsThroughTheHostGiveWhatTheSimulatorGivesInProcess)
{
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    unsetenv("KOLVANE_HOST_TARGET");  // the default: the simulator beside the client's folder
    Api direct(KVL_SIMULATOR);
    Api hosted(KVL_HOST_CLIENT);
    const Script inProcess(direct);
    const Script throughHost(hosted);
    expectSameTranscripts(inProcess, throughHost);
}

#ifdef KVL_TRACE_LIBRARY
// The trace file's records: the process ids that wrote them and whether a dose was among them.
struct TraceFile {
    std::set<long> pids;
    bool dose = false;
};

TraceFile readTrace(const std::string& path)
{
    TraceFile t;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("\"pid\":");
        if (at != std::string::npos)
            t.pids.insert(std::stol(line.substr(at + 6)));
        t.dose = t.dose || line.find("\"fn\":\"KVL_DoseVolume\"") != std::string::npos;
    }
    return t;
}

std::string freshTraceFile(const char* name)
{
    const std::string path = std::string(KVL_TEST_FOLDER) + "/" + name;
    std::remove(path.c_str());
    return path;
}

TEST(HostAndTrace, TraceThenHostThenSimulator)
{
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    unsetenv("KOLVANE_HOST_TARGET");
    const std::string file = freshTraceFile("trace-then-host.jsonl");
    setenv("KOLVANE_TRACE_TARGET", KVL_HOST_CLIENT, 1);
    setenv("KOLVANE_TRACE_FILE", file.c_str(), 1);
    Api direct(KVL_SIMULATOR);
    Api traced(KVL_TRACE_LIBRARY);
    const Script inProcess(direct);
    const Script throughTraceAndHost(traced);
    expectSameTranscripts(inProcess, throughTraceAndHost);
    const TraceFile trace = readTrace(file);
    EXPECT_TRUE(trace.dose);
    EXPECT_EQ(trace.pids, std::set<long>{getpid()});  // the trace ran in this process
}

TEST(HostAndTrace, HostThenTraceThenSimulator)
{
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    unsetenv("KOLVANE_TRACE_TARGET");  // the trace's default: the simulator beside its folder
    const std::string file = freshTraceFile("host-then-trace.jsonl");
    setenv("KOLVANE_HOST_TARGET", KVL_TRACE_LIBRARY, 1);
    setenv("KOLVANE_TRACE_FILE", file.c_str(), 1);  // the host inherits it
    Api direct(KVL_SIMULATOR);
    Api hosted(KVL_HOST_CLIENT);
    const Script inProcess(direct);
    const Script throughHostAndTrace(hosted);
    expectSameTranscripts(inProcess, throughHostAndTrace);
    const TraceFile trace = readTrace(file);
    EXPECT_TRUE(trace.dose);
    ASSERT_EQ(trace.pids.size(), 1u);
    EXPECT_NE(*trace.pids.begin(), getpid());  // the trace ran in the host
}
#endif

#ifdef KVL_TRACE_LIBRARY
// ---- chains that lead back to the library host ----

// The host programs running below the process /proc/<process> shows (Linux: the children lists,
// followed down; the stat line gives the name, cut to 15 characters, and the state, "Z" for one
// that has ended but is not reaped yet: in the namespace, an orphan of any other process waits for
// the first process, which does not reap what it did not start).
int hostsBelow(const std::string& process)
{
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + process + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            n += line.find("(kolvane-dll-hos)") != std::string::npos && close != std::string::npos &&
                 line.compare(close, 3, ") Z") != 0;
            n += hostsBelow(std::to_string(child));
        }
    }
    return n;
}

// Runs body as the first process of a private PID namespace, so that whatever it starts ends with
// it, and ends it after timeoutSeconds. Returns body's exit status, 124 for a timeout. Where no
// namespace may be made (a container without the right), body runs under a small process limit
// instead, as a user of its own when this is root (whose processes the limit does not count).
int contained(const std::function<int()>& body, int timeoutSeconds)
{
    const pid_t outer = fork();
    if (outer == 0) {
        bool ownUser = false;
        if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
            if (getuid() == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(77);
                ownUser = true;
            }
            rlimit few{40, 40};
            setrlimit(RLIMIT_NPROC, &few);
        }
        const pid_t init = fork();
        if (init == 0)
            _exit(body());  // its end kills every process left in the namespace
        for (int i = 0; i < timeoutSeconds * 100; ++i) {
            int status = 0;
            if (waitpid(init, &status, WNOHANG) == init) {
                if (ownUser)
                    kill(-1, SIGKILL);  // whatever is left of that user's processes, this one spared
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(ownUser ? -1 : init, SIGKILL);
        waitpid(init, nullptr, 0);
        _exit(124);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(HostLoops, EveryChainBackToTheHostIsRefusedWithinAFewHosts)
{
    const std::string client = KVL_HOST_CLIENT, trace = KVL_TRACE_LIBRARY;
    // A copy of the client is not the client's file: the first host loads it, and the second,
    // which the copy starts, refuses it as its own client.
    const std::string copyFolder = std::string(KVL_TEST_FOLDER) + "/client-copy";
    std::filesystem::create_directories(copyFolder);
    const std::string copy = copyFolder + "/libkolvane_dll.so";
    std::filesystem::copy_file(client, copy, std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* chain;
        std::string first;  // the library the program loads
        std::vector<std::pair<const char*, std::string>> environment;
        int32_t code;
        std::string text;  // the start of KVL_GetErrorMsg's text for the code
        int maxHosts;  // hosts left running
    } cases[] = {
        {"host -> client by path", client, {{"KOLVANE_HOST_TARGET", client}}, -9100,
         "Library host not started: the target is the library host's client itself, which would start a host for "
         "every call: " + client, 0},
        {"host -> client by name", client,
         {{"KOLVANE_HOST_TARGET", "libkolvane_dll.so"}, {"LD_LIBRARY_PATH", folderOf(client)}}, -9100,
         "Library host not started: the target is the library host's client itself, which would start a host for "
         "every call: libkolvane_dll.so", 0},
        {"host -> trace -> client", client, {{"KOLVANE_HOST_TARGET", trace}, {"KOLVANE_TRACE_TARGET", client}}, -9007,
         "Call trace: inside a library host, the target library is the host's client, which would start hosts "
         "without end: " + client, 1},
        // The outer trace answers the text of its own codes itself.
        {"trace -> client -> host -> trace -> client", trace,
         {{"KOLVANE_HOST_TARGET", trace}, {"KOLVANE_TRACE_TARGET", client}}, -9007,
         "Call trace: inside a library host, the target library is the host's client", 1},
        {"trace -> trace", trace, {{"KOLVANE_TRACE_TARGET", trace}}, -9002,
         "Call trace: the target library is the call trace itself: " + trace, 0},
        {"host -> copy of the client -> host -> ...", client,
         {{"KOLVANE_HOST_TARGET", copy}, {"KOLVANE_HOST_PROGRAM", folderOf(folderOf(client)) + "/kolvane-dll-host"}},
         -9100, "Library host", 1},
        // Any other loop meets the nesting guard: a host inside two hosts still opens, a fourth
        // level does not.
        {"a host inside two hosts", client, {{"KOLVANE_HOST_DEPTH", "2"}}, 0, "No error", 1},
        {"a host nested as deep as allowed", client, {{"KOLVANE_HOST_DEPTH", "3"}}, -9100,
         "Library host not started: library hosts nested 3 deep (KOLVANE_HOST_DEPTH)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        const int status = contained(
            [&] {
                setenv("KOLVANE_HOST_TIMEOUT_MS", "3000", 1);
                char file[] = "/tmp/kvl_loop_XXXXXX.jsonl";  // writable whoever runs it
                const int fd = mkstemps(file, 6);
                if (fd >= 0)
                    close(fd);
                setenv("KOLVANE_TRACE_FILE", file, 1);
                for (const auto& [name, value] : c.environment)
                    setenv(name, value.c_str(), 1);
                Api api(c.first);
                uint32_t h = 0;
                const int32_t r = api.KVL_OpenDevice(1, &h);
                char text[1024] = {};
                api.KVL_GetErrorMsg(r, text, sizeof text);
                // Numbers outside the namespace. A host that was refused may take a moment to go.
                int running = hostsBelow("self");
                for (int i = 0; i < 20 && running > c.maxHosts; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    running = hostsBelow("self");
                }
                std::fprintf(stderr, "%s: %d \"%s\", %d hosts\n", c.chain, r, text, running);
                std::remove(file);
                return r == c.code && std::string(text).rfind(c.text, 0) == 0 && running <= c.maxHosts ? 0 : 1;
            },
            30);
        EXPECT_EQ(status, 0);
    }
}

// ---- a relative library folder and a change of folder ----

TEST(HostAndTrace, ALibraryFoundByARelativePathKeepsItsFolderAfterAChangeOfFolder)
{
    // build/bin/host/libkolvane_dll.so -> build
    const std::string build = folderOf(folderOf(folderOf(KVL_HOST_CLIENT)));
    const std::string planted = std::string(KVL_TEST_FOLDER) + "/planted";
    std::filesystem::remove_all(planted);
    std::filesystem::create_directories(planted + "/bin/host");
    std::filesystem::create_directories(planted + "/bin/trace");
    {
        std::ofstream host(planted + "/bin/kolvane-dll-host");
        host << "#!/bin/sh\ntouch " << planted << "/planted-host-ran\nexit 3\n";
        std::ofstream library(planted + "/bin/libkolvane_dll.so");
        library << "not a library\n";
    }
    std::filesystem::permissions(planted + "/bin/kolvane-dll-host", std::filesystem::perms::owner_all);
    for (const char* relative : {"bin/host/libkolvane_dll.so", "bin/trace/libkolvane_dll.so"}) {
        SCOPED_TRACE(relative);
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("KOLVANE_HOST_TARGET");
            unsetenv("KOLVANE_TRACE_TARGET");
            setenv("KOLVANE_TRACE_FILE", (std::string(KVL_TEST_FOLDER) + "/relative.jsonl").c_str(), 1);
            if (chdir(build.c_str()) != 0)
                _exit(2);
            Api api(relative);  // the loader knows it by the relative path
            if (chdir(planted.c_str()) != 0)
                _exit(2);
            uint32_t h = 0;
            const int32_t r = api.KVL_OpenDevice(1, &h);
            std::fprintf(stderr, "%s: KVL_OpenDevice %d\n", relative, r);
            _exit(r == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(std::filesystem::exists(planted + "/planted-host-ran"));
    }
}
#endif

}  // namespace
