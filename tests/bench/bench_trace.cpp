// The call trace's cost: the window's poll tick (fourteen calls) made directly against the simulated
// pump library and made through the trace, which writes every call as JSON Lines to a file. Both
// libraries are loaded into this one process; the trace forwards to the very same simulated system.
// After the runs it prints the ratio and the microseconds the trace adds per call (medians).
#include "pump/kolvane_binding.h"
#include "tests/bench/poll_tick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Loaded in main, after the trace's environment is set.
std::optional<kvl::LoadedLibrary> g_direct;
std::optional<kvl::LoadedLibrary> g_traced;
uint32_t g_handle = 0;

void BM_PollTickDirect(benchmark::State& state)
{
    for (auto _ : state)
        kvlbench::pollTickReads(*g_direct, g_handle);
    state.SetItemsProcessed(state.iterations() * kvlbench::kPollTickCalls);
}
BENCHMARK(BM_PollTickDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_PollTickThroughTheTrace(benchmark::State& state)
{
    for (auto _ : state)
        kvlbench::pollTickReads(*g_traced, g_handle);
    state.SetItemsProcessed(state.iterations() * kvlbench::kPollTickCalls);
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
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose

    try {
        g_direct.emplace(KVL_SIM_LIBRARY);
        g_traced.emplace(KVL_TRACE_LIBRARY);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "bench_trace: %s\n", e.what());
        return 1;
    }
    if (g_direct->KVL_OpenDevice(1, &g_handle) != 0) {
        std::fprintf(stderr, "bench_trace: KVL_OpenDevice failed\n");
        return 1;
    }
    double volume = 0.5, flow = 0.01;
    g_direct->KVL_DoseVolume(g_handle, 1, &volume, &flow);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_direct->KVL_StopAllUnits(g_handle);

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
                    kvlbench::kPollTickCalls, label, direct->second, traced->second,
                    traced->second / direct->second,
                    (traced->second - direct->second) / kvlbench::kPollTickCalls);
    }
    std::filesystem::remove(file);
    return 0;
}
