// The replay's cost: the window's poll tick (fourteen calls) made directly against the simulated
// pump library and answered by the replay from a trace of such ticks, in following mode (the mode of
// a window that polls at its own pace, which looks each query up by its values). The trace is
// recorded first, through the call trace, in this process; then the replay is loaded. After the runs
// it prints the ratio and the microseconds the replay adds per call (medians).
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

std::optional<kvl::LoadedLibrary> g_direct;
std::optional<kvl::LoadedLibrary> g_replayed;
uint32_t g_handle = 0;

void BM_PollTickDirect(benchmark::State& state) { kvlbench::pollTicks(state, *g_direct, g_handle); }
BENCHMARK(BM_PollTickDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_PollTickReplayed(benchmark::State& state) { kvlbench::pollTicks(state, *g_replayed, g_handle); }
BENCHMARK(BM_PollTickReplayed)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("bench_replay-" + std::to_string(getpid()) + ".jsonl")).string();
    setenv("KOLVANE_TRACE_FILE", file.c_str(), 1);
    setenv("KOLVANE_TRACE_FORMAT", "jsonl", 1);
    unsetenv("KOLVANE_TRACE_TARGET");  // the default: the simulated library beside the trace
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    setenv("KOLVANE_REPLAY_FILE", file.c_str(), 1);
    setenv("KOLVANE_REPLAY_MODE", "following", 1);
    unsetenv("KOLVANE_REPLAY_PACE");

    try {
        g_direct.emplace(KVL_SIM_LIBRARY);
        // A session of a thousand ticks during a dose, recorded through the trace.
        kvl::LoadedLibrary traced(KVL_TRACE_LIBRARY);
        if (traced.KVL_OpenDevice(1, &g_handle) != 0) {
            std::fprintf(stderr, "bench_replay: KVL_OpenDevice failed\n");
            return 1;
        }
        double volume = 0.5, flow = 0.01;
        traced.KVL_DoseVolume(g_handle, 1, &volume, &flow);
        for (int i = 0; i < 1000; ++i)
            kvlbench::pollTickReads(traced, g_handle);
        g_replayed.emplace(KVL_REPLAY_LIBRARY);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "bench_replay: %s\n", e.what());
        return 1;
    }
    uint32_t replayedHandle = 0;
    double volume = 0.5, flow = 0.01;
    if (g_replayed->KVL_OpenDevice(1, &replayedHandle) != 0 || replayedHandle != g_handle ||
        g_replayed->KVL_DoseVolume(g_handle, 1, &volume, &flow) != 0) {
        std::fprintf(stderr, "bench_replay: the replay does not follow the recorded session\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kvlbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_direct->KVL_StopAllUnits(g_handle);
    // Every replayed query found its answer: a divergence would answer every call with its code.
    if (g_replayed->KVL_IsInFaultState(g_handle, 0) < 0) {
        std::fprintf(stderr, "bench_replay: the replay diverged\n");
        return 1;
    }

    kvlbench::printAddedPerCall(reporter, "BM_PollTickDirect", "BM_PollTickReplayed", "replayed",
                                kvlbench::kPollTickCalls);
    std::filesystem::remove(file);
    return 0;
}
