// The poll tick's fourteen calls through the library host against the simulator, and the same
// calls to the simulator in process, in one run; prints both medians and their ratio. Goal: at most
// 300 µs per tick through the host.
#include "loaded_api.h"
#include "poll_tick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using kvltest::Api;

void pollTick(benchmark::State& state, const char* path)
{
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    Api kvl(path);
    uint32_t h = 0;
    if (kvl.KVL_OpenDevice(1, &h) != 0) {
        state.SkipWithError("KVL_OpenDevice failed");
        return;
    }
    // A slow dose, so that the readings are those of a moving unit.
    double volume = 0.5, flow = 0.01;
    kvl.KVL_DoseVolume(h, 1, &volume, &flow);
    for (auto _ : state)
        kvlbench::pollTickReads(kvl, h);
    kvl.KVL_StopAllUnits(h);
    kvl.KVL_CloseDevice(h);
}

void BM_PollTickInProcess(benchmark::State& state) { pollTick(state, KVL_SIMULATOR); }
void BM_PollTickThroughHost(benchmark::State& state) { pollTick(state, KVL_HOST_CLIENT); }
BENCHMARK(BM_PollTickInProcess)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PollTickThroughHost)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Keeps the medians to print the ratio after the run.
class Reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;  // µs per tick, by benchmark

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto local = reporter.medians.find("BM_PollTickInProcess");
    auto hosted = reporter.medians.find("BM_PollTickThroughHost");
    if (local != reporter.medians.end() && hosted != reporter.medians.end() && local->second > 0)
        std::printf("\nPoll tick (14 calls), median: in process %.2f us, through the host %.1f us (%.1f us per call); "
                    "ratio %.0f\n",
                    local->second, hosted->second, hosted->second / kvlbench::kPollTickCalls,
                    hosted->second / local->second);
    return 0;
}
