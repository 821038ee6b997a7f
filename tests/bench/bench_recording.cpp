// What recording and the chart cost, in one run:
// - a poll tick of the real window against the simulated pumps (Dosing Unit 2: all fourteen reads,
//   the unit running a slow flow), with recording off and with recording on, the rows going to
//   /dev/null so that the figure leaves the disk out; then the same into a real file, and the
//   recorder's row alone. Goal: recording adds at most 10 microseconds per tick apart from the disk.
// - a repaint of the chart holding 60 minutes of samples at 5 per second (a full ring), an hour in
//   view, drawn offscreen into a picture of 800 x 640. Goal: at most 4 ms per repaint.
// The medians are printed at the end, with the difference between the two tick figures.
#include "app/application.h"
#include "ui/chartwindow.h"
#include "ui/csvrecorder.h"
#include "ui/livetools.h"
#include "ui/main.h"
#include "tests/window/window_controls.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace wincontrols;

namespace {

TfrmMain* g_window = nullptr;
QString g_fileForRows;

void BM_TickRecordingOff(benchmark::State& state)
{
    g_window->liveTools->stopRecording();
    for (auto _ : state)
        g_window->tmrGuiUpdateTimer();
}

void BM_TickRecordingOn(benchmark::State& state)
{
    if (!g_window->liveTools->startRecording(QStringLiteral("/dev/null")))
        state.SkipWithError("cannot record to /dev/null");
    for (auto _ : state)
        g_window->tmrGuiUpdateTimer();
    g_window->liveTools->stopRecording();
}

void BM_TickRecordingToFile(benchmark::State& state)
{
    if (!g_window->liveTools->startRecording(g_fileForRows))
        state.SkipWithError("cannot record to a file");
    for (auto _ : state)
        g_window->tmrGuiUpdateTimer();
    g_window->liveTools->stopRecording();
}

// The recorder alone: one row of the latest tick's values, formatted and written to /dev/null.
void BM_RecordRow(benchmark::State& state)
{
    CsvRecorder recorder;
    if (!recorder.start(QStringLiteral("/dev/null")).ok)
        state.SkipWithError("cannot record to /dev/null");
    PollValues values;
    const QMetaObject::Connection keep =
        QObject::connect(g_window, &TfrmMain::pollValuesRead, [&values](const PollValues& read) { values = read; });
    g_window->tmrGuiUpdateTimer();
    QObject::disconnect(keep);
    for (auto _ : state)
        benchmark::DoNotOptimize(recorder.write(values));
}

void BM_ChartRepaintHour(benchmark::State& state)
{
    ChartView view;
    view.resize(800, 640);
    view.setUnits("ml", "ml/min");
    view.setSpan(3600);
    for (size_t i = 0; i < ChartView::kCapacity; ++i) {
        const double t = static_cast<double>(i) * 0.2;
        view.samples().push({t, 10 + 5 * std::sin(t / 60), 0.5 * std::cos(t / 17), 1 + 0.01 * static_cast<double>(i % 50),
                             static_cast<double>(120 + i % 380), {}});
    }
    view.setEnd(static_cast<double>(ChartView::kCapacity - 1) * 0.2);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.paintChart(painter, image.rect());
    }
    state.counters["samples"] = static_cast<double>(view.samples().size());
}

// The console table, then the medians: wall-clock time, and processor time, which stays meaningful
// on a machine busy with other work.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime() / unit,
                                                        run.GetAdjustedCPUTime() / unit};
            }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, median] : medians_)
            std::printf("%s: median %.2f us (processor %.2f us)\n", name.c_str(), median.real * 1e6, median.cpu * 1e6);
        const auto off = medians_.find("BM_TickRecordingOff");
        const auto on = medians_.find("BM_TickRecordingOn");
        if (off != medians_.end() && on != medians_.end())
            std::printf("Recording adds %.2f us per tick apart from the disk (processor %.2f us; goal: at most 10 us)\n",
                        (on->second.real - off->second.real) * 1e6, (on->second.cpu - off->second.cpu) * 1e6);
        const auto chart = medians_.find("BM_ChartRepaintHour");
        if (chart != medians_.end())
            std::printf("Chart repaint with 60 minutes at 5 Hz: %.3f ms (processor %.3f ms; goal: at most 4 ms)\n",
                        chart->second.real * 1e3, chart->second.cpu * 1e3);
        std::fflush(stdout);
    }

private:
    struct Median {
        double real;
        double cpu;
    };
    std::map<std::string, Median> medians_;
};

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_TickRecordingOff)->Apply(configure);
BENCHMARK(BM_TickRecordingOn)->Apply(configure);
BENCHMARK(BM_TickRecordingToFile)->Apply(configure);
BENCHMARK(BM_RecordRow)->Apply(configure);
BENCHMARK(BM_ChartRepaintHour)->Apply(configure);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG);  // units ready to dose
    KvlApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    QTemporaryDir dir;
    g_fileForRows = dir.filePath(QStringLiteral("rows.csv"));
    auto window = std::make_unique<TfrmMain>();
    window->show();
    findButton(window, "btOpen")->click();
    if (window->DeviceHandle == 0 || !findPollTimer(window)->isActive()) {
        std::fprintf(stderr, "bench_recording: Connect to the simulated pumps failed\n");
        return 1;
    }
    findPollTimer(window)->stop();
    findList(window, "cbDosingUnitList")->setCurrentIndex(1);
    window->cbDosingUnitListChange();
    findEdit(window, "edFlow")->setText(QStringLiteral("0.05"));
    findButton(window, "btFlow")->click();
    window->tmrGuiUpdateTimer();
    g_window = window.get();

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    findButton(window, "btStop")->click();
    findButton(window, "btClose")->click();
    return 0;
}
