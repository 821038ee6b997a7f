// The call trace's cost: the window's poll tick (fourteen calls) made directly against the simulated
// pump library and made through the trace, which writes every call as JSON Lines to a file. Both
// libraries are loaded into this one process; the trace forwards to the very same simulated system.
// After the runs it prints the ratio and the microseconds the trace adds per call (medians).
#include "pump/kolvane_binding.h"
#include "tests/bench/median_reporter.h"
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

void BM_PollTickDirect(benchmark::State& state) { kvlbench::pollTicks(state, *g_direct, g_handle); }
BENCHMARK(BM_PollTickDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_PollTickThroughTheTrace(benchmark::State& state) { kvlbench::pollTicks(state, *g_traced, g_handle); }
BENCHMARK(BM_PollTickThroughTheTrace)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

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
    kvlbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_direct->KVL_StopAllUnits(g_handle);

    kvlbench::printAddedPerCall(reporter, "BM_PollTickDirect", "BM_PollTickThroughTheTrace", "through the trace",
                                kvlbench::kPollTickCalls);
    std::filesystem::remove(file);
    return 0;
}
