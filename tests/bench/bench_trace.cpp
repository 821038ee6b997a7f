// The call trace's cost: the window's poll tick (fourteen calls) made directly against the simulated
// pump library and made through the trace, which writes every call as JSON Lines to a file. Both
// libraries are loaded into this one process; the trace forwards to the very same simulated system.
// After the runs it prints the ratio and the microseconds the trace adds per call (medians).
#include "platform/dynlib.h"
#include "pump/kolvane_dll.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kCallsPerTick = 14;

// The library functions a poll tick uses, from one loaded library.
struct Api {
    std::unique_ptr<kvlplat::DynLib> lib;
    decltype(&KVL_OpenDevice) open = nullptr;
    decltype(&KVL_DoseVolume) dose = nullptr;
    decltype(&KVL_StopAllUnits) stopAll = nullptr;
    decltype(&KVL_GetSyringeLevelMax) levelMax = nullptr;
    decltype(&KVL_GetSyringeLevelIs) levelIs = nullptr;
    decltype(&KVL_GetCurrentIs) current = nullptr;
    decltype(&KVL_IsValveSwitchedToOutput) valveOut = nullptr;
    decltype(&KVL_GetFlowRateIs) flowIs = nullptr;
    decltype(&KVL_IsDosingFinished) dosingFinished = nullptr;
    decltype(&KVL_IsCalibrationFinished) calibrationFinished = nullptr;
    decltype(&KVL_IsOperational) operational = nullptr;
    decltype(&KVL_IsInFaultState) fault = nullptr;
    decltype(&KVL_GetFlowProfileState) profileState = nullptr;
    decltype(&KVL_GetPressureIs) pressure = nullptr;
    decltype(&KVL_ReadAnalogInput) analog = nullptr;
    decltype(&KVL_ReadDigInputs) digital = nullptr;

    bool load(const char* path, std::string& error)
    {
        lib = kvlplat::loadLibrary(path, error);
        if (!lib)
            return false;
        bool all = true;
        auto get = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(lib->symbol(name));
            all = all && f;
        };
        get(open, "KVL_OpenDevice");
        get(dose, "KVL_DoseVolume");
        get(stopAll, "KVL_StopAllUnits");
        get(levelMax, "KVL_GetSyringeLevelMax");
        get(levelIs, "KVL_GetSyringeLevelIs");
        get(current, "KVL_GetCurrentIs");
        get(valveOut, "KVL_IsValveSwitchedToOutput");
        get(flowIs, "KVL_GetFlowRateIs");
        get(dosingFinished, "KVL_IsDosingFinished");
        get(calibrationFinished, "KVL_IsCalibrationFinished");
        get(operational, "KVL_IsOperational");
        get(fault, "KVL_IsInFaultState");
        get(profileState, "KVL_GetFlowProfileState");
        get(pressure, "KVL_GetPressureIs");
        get(analog, "KVL_ReadAnalogInput");
        get(digital, "KVL_ReadDigInputs");
        if (!all)
            error = std::string(path) + " lacks a function";
        return all;
    }

    // One poll tick's fourteen reads.
    void tick(uint32_t h) const
    {
        double d = 0;
        int16_t i16 = 0;
        uint16_t u16 = 0;
        float f = 0;
        int32_t a = 0, b = 0;
        levelMax(h, 1, &d);
        levelIs(h, 1, &d);
        current(h, 1, &i16);
        benchmark::DoNotOptimize(valveOut(h, 1));
        flowIs(h, 1, &d);
        benchmark::DoNotOptimize(dosingFinished(h, 0));
        benchmark::DoNotOptimize(calibrationFinished(h, 0));
        benchmark::DoNotOptimize(operational(h, 0));
        benchmark::DoNotOptimize(fault(h, 0));
        profileState(h, 0, &a, &b);
        pressure(h, 1, &f);
        analog(h, 1, 0, &i16);
        analog(h, 1, 1, &i16);
        digital(h, 1, &u16);
        benchmark::DoNotOptimize(d);
    }
};

Api g_direct;
Api g_traced;
uint32_t g_handle = 0;

void BM_PollTickDirect(benchmark::State& state)
{
    for (auto _ : state)
        g_direct.tick(g_handle);
    state.SetItemsProcessed(state.iterations() * kCallsPerTick);
}
BENCHMARK(BM_PollTickDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_PollTickThroughTheTrace(benchmark::State& state)
{
    for (auto _ : state)
        g_traced.tick(g_handle);
    state.SetItemsProcessed(state.iterations() * kCallsPerTick);
}
BENCHMARK(BM_PollTickThroughTheTrace)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Keeps each benchmark's median time per tick (or its only run, without repetitions).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;     // real time per tick
    std::map<std::string, double> cpuMicroseconds;  // processor time per tick

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (median || single) {
                const double toMicroseconds = 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                microseconds[r.run_name.function_name] = r.GetAdjustedRealTime() * toMicroseconds;
                cpuMicroseconds[r.run_name.function_name] = r.GetAdjustedCPUTime() * toMicroseconds;
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("bench_trace-" + std::to_string(getpid()) + ".jsonl")).string();
    setenv("KOLVANE_TRACE_FILE", file.c_str(), 1);
    setenv("KOLVANE_TRACE_FORMAT", "jsonl", 1);
    unsetenv("KOLVANE_TRACE_TARGET");  // the default: the simulated library beside the trace

    std::string error;
    if (!g_direct.load(KVL_SIM_LIBRARY, error) || !g_traced.load(KVL_TRACE_LIBRARY, error)) {
        std::fprintf(stderr, "bench_trace: %s\n", error.c_str());
        return 1;
    }
    if (g_direct.open(1, &g_handle) != 0) {
        std::fprintf(stderr, "bench_trace: KVL_OpenDevice failed\n");
        return 1;
    }
    double volume = 0.5, flow = 0.01;
    g_direct.dose(g_handle, 1, &volume, &flow);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_direct.stopAll(g_handle);

    // Real time is what a caller waits; processor time leaves out the time the process waits for a
    // processor, which dominates on a busy machine.
    for (const auto& [label, times] : {std::pair{"real time", &reporter.microseconds},
                                       std::pair{"processor time", &reporter.cpuMicroseconds}}) {
        const auto direct = times->find("BM_PollTickDirect");
        const auto traced = times->find("BM_PollTickThroughTheTrace");
        if (direct == times->end() || traced == times->end())
            continue;
        std::printf("Poll tick of %d calls, %s (medians): direct %.3f µs, through the trace %.3f µs; "
                    "ratio %.1f, added per call %.3f µs (goal: at most 2 µs)\n",
                    kCallsPerTick, label, direct->second, traced->second, traced->second / direct->second,
                    (traced->second - direct->second) / kCallsPerTick);
    }
    std::filesystem::remove(file);
    return 0;
}
