// The message log under a flood of reports: a million lines added to the log view, with the cost
// of a report at the start and at the end, the cost of a report followed by the event loop's pass
// (layout and paint of the shown view) with a short and with a million-line log, and the memory a
// line takes.
#include "ui/layout.h"
#include "ui/statuslog.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kLines = 1'000'000;
constexpr int kWindow = 10'000;    // reports timed at the start and at the end
constexpr int kShownReports = 50;  // reports each followed by the event loop's pass

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start, int count)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// Resident memory of the process in bytes.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

QString reportLine(int i)
{
    return QStringLiteral("Error: Valve position could not be read (unit %1)").arg(i % 8);
}

// One report followed by the event loop's pass, as in the running program, where the view lays
// out and paints before the next report comes.
double shownReportCost(StatusLog& log, int first)
{
    const auto start = Clock::now();
    for (int i = 0; i < kShownReports; ++i) {
        log.insertLineAtTop(reportLine(first + i));
        QApplication::processEvents();
    }
    return microsecondsSince(start, kShownReports);
}

void BM_MillionReports(benchmark::State& state)
{
    for (auto _ : state) {
        StatusLog log;
        log.resize(layout::logArea(layout::kClientSize).log.size());   // as in the window
        log.show();
        QApplication::processEvents();
        const double shownShort = shownReportCost(log, 0);

        const long residentBefore = residentBytes();
        int added = 0;
        auto start = Clock::now();
        for (; added < kWindow; ++added)
            log.insertLineAtTop(reportLine(added));
        const double first = microsecondsSince(start, kWindow);
        for (; added < kLines - kWindow; ++added)
            log.insertLineAtTop(reportLine(added));
        start = Clock::now();
        for (; added < kLines; ++added)
            log.insertLineAtTop(reportLine(added));
        const double last = microsecondsSince(start, kWindow);
        const long residentAfter = residentBytes();
        QApplication::processEvents();

        const double shownLong = shownReportCost(log, added);
        benchmark::DoNotOptimize(log.lineCount());

        state.counters["us_per_report_first_10k"] = first;
        state.counters["us_per_report_last_10k"] = last;
        state.counters["us_per_shown_report_short_log"] = shownShort;
        state.counters["us_per_shown_report_1M_lines"] = shownLong;
        state.counters["bytes_per_line"] = double(residentAfter - residentBefore) / (kLines - kWindow);
        std::printf("log of %d lines: %.3f us per report for the first %d, %.3f us for the last %d; "
                    "a report with the event loop's pass: %.1f us at %d lines, %.1f us at %d lines; "
                    "%.0f bytes of memory per line\n",
                    log.lineCount(), first, kWindow, last, kWindow, shownShort, kShownReports, shownLong,
                    log.lineCount(), double(residentAfter - residentBefore) / (kLines - kWindow));
    }
}
BENCHMARK(BM_MillionReports)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
