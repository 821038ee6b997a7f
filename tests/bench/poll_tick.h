// The window's poll tick: the fourteen reads it makes five times a second, for the benchmarks that
// measure it through different faces of the pump library. `Api` is any struct with a member per
// library function, named like the function (a loaded library or the linked one).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kvlbench {

inline constexpr int kPollTickCalls = 14;

template <typename Api>
void pollTickReads(const Api& kvl, uint32_t h)
{
    double d = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    float f = 0;
    int32_t a = 0, b = 0;
    kvl.KVL_GetSyringeLevelMax(h, 1, &d);
    kvl.KVL_GetSyringeLevelIs(h, 1, &d);
    kvl.KVL_GetCurrentIs(h, 1, &i16);
    benchmark::DoNotOptimize(kvl.KVL_IsValveSwitchedToOutput(h, 1));
    kvl.KVL_GetFlowRateIs(h, 1, &d);
    benchmark::DoNotOptimize(kvl.KVL_IsDosingFinished(h, 0));
    benchmark::DoNotOptimize(kvl.KVL_IsCalibrationFinished(h, 0));
    benchmark::DoNotOptimize(kvl.KVL_IsOperational(h, 0));
    benchmark::DoNotOptimize(kvl.KVL_IsInFaultState(h, 0));
    kvl.KVL_GetFlowProfileState(h, 0, &a, &b);
    kvl.KVL_GetPressureIs(h, 1, &f);
    kvl.KVL_ReadAnalogInput(h, 1, 0, &i16);
    kvl.KVL_ReadAnalogInput(h, 1, 1, &i16);
    kvl.KVL_ReadDigInputs(h, 1, &u16);
    benchmark::DoNotOptimize(d);
}

// A benchmark's loop of poll ticks against one face of the library, counting its calls.
template <typename Api>
void pollTicks(benchmark::State& state, const Api& kvl, uint32_t h)
{
    for (auto _ : state)
        pollTickReads(kvl, h);
    state.SetItemsProcessed(state.iterations() * kPollTickCalls);
}

}  // namespace kvlbench
