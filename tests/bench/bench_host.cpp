// The poll tick's fourteen calls through the library host against the simulator, the same calls to
// the simulator in process, and fourteen bare round trips of messages of the same sizes over the
// same kind of channel to a child that only echoes (no library work), in one run; prints the three
// medians side by side, so that the host's figure can be read against what the channel allows.
// Goal: at most 250 µs per tick through the host.
#include "pump/kolvane_binding.h"
#include "platform/process.h"
#include "tests/bench/poll_tick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Api = kvl::LoadedLibrary;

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
// A request and a reply of the sizes a poll tick's reading has: a frame header and a short body.
constexpr std::size_t kRequestBody = 11, kReplyBody = 12;

// The echoing child: answers every frame with a reply frame until the channel closes.
int echo(const char* channelText)
{
    std::string error;
    auto channel = kvlplat::channelFromText(channelText, error);
    if (!channel)
        return 2;
    unsigned char in[4 + kRequestBody];
    unsigned char out[4 + kReplyBody] = {};
    const uint32_t length = kReplyBody;
    std::memcpy(out, &length, 4);
    while (channel->receive(in, sizeof in, -1) == kvlplat::IoResult::ok)
        if (channel->send(out, sizeof out) != kvlplat::IoResult::ok)
            break;
    return 0;
}

// Fourteen round trips as the client makes them: one send, then the reply's header and body.
void BM_PollTickBareRoundTrips(benchmark::State& state)
{
    std::string error;
    auto child = kvlplat::startChild("/proc/self/exe", {"--echo"}, error);
    if (!child) {
        state.SkipWithError(error.c_str());
        return;
    }
    unsigned char request[4 + kRequestBody] = {};
    const uint32_t length = kRequestBody;
    std::memcpy(request, &length, 4);
    unsigned char header[4], body[kReplyBody];
    for (auto _ : state)
        for (int i = 0; i < kvlbench::kPollTickCalls; ++i) {
            child->channel().send(request, sizeof request);
            child->channel().receive(header, sizeof header, 30000);
            child->channel().receive(body, sizeof body, 30000);
        }
}

BENCHMARK(BM_PollTickInProcess)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PollTickThroughHost)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PollTickBareRoundTrips)->Unit(benchmark::kMicrosecond)->Repetitions(5);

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
    if (argc == 3 && std::strcmp(argv[2], "--echo") == 0)
        return echo(argv[1]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto local = reporter.medians.find("BM_PollTickInProcess");
    auto hosted = reporter.medians.find("BM_PollTickThroughHost");
    auto bare = reporter.medians.find("BM_PollTickBareRoundTrips");
    if (local != reporter.medians.end() && hosted != reporter.medians.end() && bare != reporter.medians.end())
        std::printf("\nPoll tick (14 calls), median: in process %.2f us | through the host %.1f us (%.1f us per call; "
                    "goal 250 us) | 14 bare round trips over the same channel %.1f us (%.1f us each)\n",
                    local->second, hosted->second, hosted->second / kvlbench::kPollTickCalls, bare->second,
                    bare->second / kvlbench::kPollTickCalls);
    return 0;
}
