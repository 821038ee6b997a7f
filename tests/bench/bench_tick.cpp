// The cost of one poll tick of the real window against the simulated pumps, headless. The window
// connects as a user would and chooses Dosing Unit 2, the simulated unit with both a valve and a
// high-pressure module, so that a tick makes all fourteen reads; its timer is stopped and the tick
// action is then run back to back, once with the unit at rest and once while it doses. Only the
// tick itself is measured: painting the changed fields happens later in the event loop, which does
// not run here. The median of the repetitions is printed in microseconds and as a share of the
// 200 ms poll period. Goal: at most 100 microseconds per tick.
#include "app/application.h"
#include "ui/labellededit.h"
#include "ui/layout.h"
#include "ui/main.h"
#include "tests/window/window_controls.h"
#include "ui/statuslog.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

using namespace wincontrols;

namespace {

constexpr double kPollPeriodSeconds = layout::kPollInterval / 1000.0;

TfrmMain* g_window = nullptr;

void BM_PollTickIdle(benchmark::State& state)
{
    for (auto _ : state)
        g_window->tmrGuiUpdateTimer();
}

// The same while the selected unit runs a slow flow, so that level and flow move. A flow rather
// than a dose, started once before the benchmarks and left running: the benchmark library runs
// this function many times, and repeated doses would empty the small syringe and end in a refusal,
// while a flow stopped and started again for each run would wait for the valve each time and might
// never move within a short run. Whether the unit moved is checked after the run, against the level
// the first run found, since this version of the benchmark library crashes on aggregates of
// skipped runs.
bool g_levelMoved = false;

void BM_PollTickWhileDosing(benchmark::State& state)
{
    TfrmMain& w = *g_window;
    static const QString firstLevel = [&w] {
        w.tmrGuiUpdateTimer();
        return findLabelledEdit(&w, "edSyringeLevelIs")->text();
    }();
    for (auto _ : state)
        w.tmrGuiUpdateTimer();
    if (findLabelledEdit(&w, "edSyringeLevelIs")->text() != firstLevel)
        g_levelMoved = true;
}

// The console table, then one line per benchmark with the median of its repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_.push_back(run);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Run& run : medians_) {
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::printf("%s: median %.2f us per tick, %.4f %% of the %.0f ms poll period\n",
                        run.run_name.function_name.c_str(), seconds * 1e6, 100.0 * seconds / kPollPeriodSeconds,
                        kPollPeriodSeconds * 1e3);
        }
        std::fflush(stdout);
    }

private:
    std::vector<Run> medians_;
};

// Ticks run back to back mostly find the texts they write unchanged, unlike ticks 200 ms apart.
// Here every field the tick writes is emptied before each tick, outside the timing, so that each
// tick really replaces every text.
void BM_PollTickEveryTextNew(benchmark::State& state)
{
    TfrmMain& w = *g_window;
    QLineEdit* const fields[] = {findLabelledEdit(&w, "edCurrentIs"), findEdit(&w, "edValveState"),
                                 findLabelledEdit(&w, "edSyringeLevelIs"), findLabelledEdit(&w, "edFlowRateIs"),
                                 findLabelledEdit(&w, "edActiveValue"), findLabelledEdit(&w, "edRunningCycle"),
                                 findLabelledEdit(&w, "edPressure"), findEdit(&w, "edAnalogInput1"),
                                 findEdit(&w, "edAnalogInput2"), findEdit(&w, "edDigitalInputs")};
    for (auto _ : state) {
        state.PauseTiming();
        for (QLineEdit* field : fields)
            field->setText(QString());
        state.ResumeTiming();
        w.tmrGuiUpdateTimer();
    }
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PollTickIdle)->Apply(configure);
BENCHMARK(BM_PollTickWhileDosing)->Apply(configure);
BENCHMARK(BM_PollTickEveryTextNew)->Apply(configure);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG);  // units ready to dose
    KvlApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    auto window = std::make_unique<TfrmMain>();
    window->show();
    findButton(window, "btOpen")->click();
    if (window->DeviceHandle == 0 || !findPollTimer(window)->isActive()) {
        fprintf(stderr, "bench_tick: Connect to the simulated pumps failed\n");
        return 1;
    }
    findPollTimer(window)->stop();
    findList(window, "cbDosingUnitList")->setCurrentIndex(1);
    window->cbDosingUnitListChange();
    g_window = window.get();
    // Connect leaves the valve in automatic mode: the first flow turns it to the output (0.4 s) and
    // ramps up before the piston moves. Start it here, so that every run sees a moving unit.
    findEdit(window, "edFlow")->setText(QStringLiteral("0.5"));
    findButton(window, "btFlow")->click();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (!g_levelMoved) {
        std::fprintf(stderr, "bench_tick: the simulated unit did not move; last log line: %s\n",
                     qPrintable(findStatusLog(window)->line(0)));
        return 1;
    }
    findButton(window, "btStop")->click();
    findButton(window, "btClose")->click();
    return 0;
}
