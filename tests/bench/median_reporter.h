// A console reporter that also keeps each benchmark's median time per run, for the benchmarks that
// print a comparison of two runs after them (a poll tick direct and through another face).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kvlbench {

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


// Prints the comparison of two benchmarks' medians per poll tick, in real and in processor time:
// "Poll tick of 14 calls, real time (medians): direct 2.232 µs, <label> 48.352 µs; ratio 21.7,
// added per call 3.294 µs (goal: at most 2 µs)".
inline void printAddedPerCall(const MedianReporter& reporter, const char* direct, const char* other,
                              const char* label, int calls)
{
    // Real time is what a caller waits; processor time leaves out the time the process waits for a
    // processor, which dominates on a busy machine.
    for (const auto& [kind, times] : {std::pair{"real time", &reporter.microseconds},
                                      std::pair{"processor time", &reporter.cpuMicroseconds}}) {
        const auto a = times->find(direct);
        const auto b = times->find(other);
        if (a == times->end() || b == times->end())
            continue;
        std::printf("Poll tick of %d calls, %s (medians): direct %.3f µs, %s %.3f µs; "
                    "ratio %.1f, added per call %.3f µs (goal: at most 2 µs)\n",
                    calls, kind, a->second, label, b->second, b->second / a->second, (b->second - a->second) / calls);
    }
}

}  // namespace kvlbench
