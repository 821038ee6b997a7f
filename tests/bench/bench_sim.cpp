// The simulated pump library's cost per call: the window's poll makes up to fourteen calls five
// times a second, so every call must answer at once, however long the pumps have been running.
#include "tests/bench/poll_tick.h"
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_info.h"
#include "sim/clock.h"
#include "sim/dosing_unit.h"
#include "tests/sim/sim_test_support.h"

#include <benchmark/benchmark.h>

namespace {

// The linked library's functions, as members named like them.
struct Linked {
#define KVL_FUNCTION(name, result, ...) kvl::FunctionPointer<KVL_PP_TYPES(__VA_ARGS__)> name = &::name;
#include "pump/kolvane_dll_functions.h"
};
constexpr Linked kLinked{};

// One poll tick's fourteen reads through the C functions, the mutex and the checks included.
void BM_PollTickThroughTheLibrary(benchmark::State& state)
{
    setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
    uint32_t h = 0;
    if (KVL_OpenDevice(1, &h) != 0) {
        state.SkipWithError("KVL_OpenDevice failed");
        return;
    }
    double volume = 0.5, flow = 0.01;
    KVL_DoseVolume(h, 1, &volume, &flow);
    for (auto _ : state)
        kvlbench::pollTickReads(kLinked, h);
    KVL_StopAllUnits(h);
    KVL_CloseDevice(h);
}
BENCHMARK(BM_PollTickThroughTheLibrary);

// Reading an endless flow profile's state and level after the given hours of running: the cost
// must not grow with the running time.
void BM_ProfileReadAfterHours(benchmark::State& state)
{
    kvlsim::ManualClock clock;
    kvlsim::DosingUnit unit(kvlsim::testing::readyUnit(0), clock);
    unit.addFlowProfileValue(0.3, 2, 10, 0);
    unit.addFlowProfileValue(-0.3, 2, 5, 1);
    unit.addFlowProfileValue(0.3, 2, 10, 0);
    unit.addFlowProfileValue(-0.9, 2, 5, 255);  // balanced: runs for ever
    unit.startFlowProfile(0, 0);
    clock.advance(static_cast<double>(state.range(0)) * 3600.0);
    int32_t cycle = 0, index = 0;
    for (auto _ : state) {
        unit.flowProfileState(cycle, index);
        benchmark::DoNotOptimize(unit.levelIs());
        benchmark::DoNotOptimize(unit.flowRateIs());
        benchmark::DoNotOptimize(cycle + index);
        clock.advance(0.2);
    }
    state.counters["running_cycle"] = cycle;  // non-zero: the profile still runs
}
BENCHMARK(BM_ProfileReadAfterHours)->Arg(0)->Arg(1)->Arg(1000)->Arg(1000000);

// The live readings of a high-pressure unit during a slow continuous flow, the given hours after it
// began (1e-7 ml/min takes 19 years to empty the 1 ml syringe): ramps, pressure and events
// are evaluated in closed form, so the cost must not grow with the running time either.
void BM_MoveReadAfterHours(benchmark::State& state)
{
    kvlsim::ManualClock clock;
    kvlsim::DosingUnit unit(kvlsim::testing::readyUnit(1), clock);
    double flow = 1e-7;
    unit.generateFlow(flow);
    clock.advance(static_cast<double>(state.range(0)) * 3600.0);
    float bar = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(unit.levelIs());
        benchmark::DoNotOptimize(unit.flowRateIs());
        benchmark::DoNotOptimize(unit.currentIs());
        benchmark::DoNotOptimize(unit.pressureIs(bar));
        benchmark::DoNotOptimize(unit.digitalInputs());
        benchmark::DoNotOptimize(unit.statusword());
        clock.advance(0.2);
    }
    state.counters["moving"] = unit.isDosingFinished() == 0;  // 1: the flow still runs
}
BENCHMARK(BM_MoveReadAfterHours)->Arg(0)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
