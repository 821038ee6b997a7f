// The live chart: level, flow, pressure and current of the selected dosing unit over time, in a
// window of its own. Each quantity has its own panel with its own scale and its unit; the scales
// and the time axis have round tick values with grid lines (chartaxis.h). A quantity the dosing
// unit does not have (the pressure of a unit without a high-pressure module) shrinks to one line
// that says so. The window's title names the dosing unit; an exported picture carries a title line
// with the dosing unit, the times of the first and last sample in view and the units.
//
// The samples live in a ring buffer of fixed size: 18,000 samples, one hour at the poll's 5 per
// second, 48 bytes each (about 860 kB); the oldest sample makes room for the newest, so memory
// stays bounded however long the chart runs. A change of the dosing unit or of its units starts the
// chart afresh, since the old samples are in other units.
//
// Drawing costs at most one pass over the samples in view: each quantity is reduced to the lowest
// and highest value per pixel column before anything is drawn, so an hour of data draws as fast as
// a minute.
#pragma once

#include "ui/pollvalues.h"

#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class QPushButton;
class QSpinBox;

struct ChartSample {
    double time;       // seconds on the chart's clock
    double level;
    double flow;
    double pressure;   // NaN when not read
    double current;
    std::chrono::system_clock::time_point utc;   // when the values were read
};

// Fixed-size ring of samples, oldest first.
class SampleRing {
public:
    explicit SampleRing(size_t capacity);
    void push(const ChartSample& sample);
    void clear();
    size_t size() const { return size_; }
    size_t capacity() const { return samples_.size(); }
    const ChartSample& at(size_t i) const { return samples_[(first_ + i) % samples_.size()]; }
    // Calls f for the samples from position `from` up to (not including) `to`, in order.
    template <typename F>
    void forEach(size_t from, size_t to, F&& f) const
    {
        const size_t n = samples_.size();
        for (size_t i = from; i < to;) {
            const size_t index = (first_ + i) % n;
            const size_t run = std::min(to - i, n - index);   // contiguous up to the end of storage
            for (const ChartSample* p = samples_.data() + index; p != samples_.data() + index + run; ++p)
                f(*p);
            i += run;
        }
    }
    // The position of the first sample at or after `time`.
    size_t lowerBound(double time) const;

private:
    std::vector<ChartSample> samples_;
    size_t first_ = 0;
    size_t size_ = 0;
};

// The chart has four panels, one per quantity of a sample (chartwindow.cpp: kPanelTable).
inline constexpr int kChartPanels = 4;

// One pixel column of one quantity: the first, lowest, highest and last value drawn into it, and
// whether a missing value followed, which breaks the line after this column.
struct ChartColumn {
    double first = 0;
    double low = 0;
    double high = 0;
    double last = 0;
    bool filled = false;
    bool breakAfter = false;
};

// The samples at positions [first, last) of the ring reduced to `width` pixel columns per panel: a
// sample at `time` falls into column (time - start) x columnsPerSecond, held within the columns.
// A value that is not finite fills nothing and breaks the line after the panel's last filled column.
struct ChartColumns {
    std::array<std::vector<ChartColumn>, kChartPanels> panels;
    std::array<double, kChartPanels> latest;   // each quantity's newest value in view, NaN for none
};
ChartColumns reduceToColumns(const SampleRing& ring, size_t first, size_t last, double start,
                             double columnsPerSecond, int width);

// The four panels, drawn from the ring for the time span that ends at `end` and lasts `span`.
class ChartView : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kCapacity = 60 * 60 * 5;   // one hour at 5 samples per second

    explicit ChartView(QWidget* parent = nullptr);

    SampleRing& samples() { return ring_; }
    const SampleRing& samples() const { return ring_; }
    void setUnits(const std::string& volumeUnit, const std::string& flowUnit);
    void setSpan(double seconds);
    double span() const { return span_; }
    void setEnd(double seconds);
    double end() const { return end_; }
    // Whether the dosing unit's pressure is read (it has a high-pressure module); without it, and
    // once there are samples, the pressure panel is one line that says so.
    void setPressureRead(bool read);
    // Whether panel i is that one line.
    bool isShrunk(int i) const;

    // The positions in the ring of the samples in view: [first, last).
    std::pair<size_t, size_t> samplesInView() const;

    // The panel titles, top to bottom ("level [ml]", ...).
    QStringList titles() const;
    // The colour of each panel's line, top to bottom.
    static const std::array<QColor, kChartPanels>& colors();
    // The rectangle of panel i's plot area within `area`; empty (of height 0, under the panel's
    // one line) for a shrunk panel.
    QRect plotRect(const QRect& area, int i, const QFontMetrics& metrics) const;

    void paintChart(QPainter& painter, const QRect& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SampleRing ring_;
    QString volumeUnit_;
    QString flowUnit_;
    double span_ = 120;
    double end_ = 0;
    bool pressureRead_ = true;
};

class ChartWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChartWindow(QWidget* parent = nullptr);

    // A tick's values, stamped with the chart's clock and the time of day.
    void addValues(const PollValues& values);
    // The same at a given time on the chart's clock, in seconds, and the time of day that goes with
    // it (by default: that of the chart's start plus the time).
    void addValues(const PollValues& values, double time);
    void addValues(const PollValues& values, double time, std::chrono::system_clock::time_point utc);

    ChartView* view() const { return view_; }
    QSpinBox* minutesBox() const { return minutes_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* exportButton() const { return export_; }
    bool isPaused() const { return paused_; }

    // The title line of an exported picture: the dosing unit, the times (UTC) of the first and
    // last sample in view, and the panels with their units.
    QString exportTitle() const;
    // Saves the chart as a PNG picture under its title line; false when it cannot be written.
    bool exportPng(const QString& path) const;
    // The name of a dosing unit as the window's list shows it, "Dosing Unit 1" for index 0.
    static QString dosingUnitName(int32_t index);

private:
    void togglePause();
    void chooseExportFile();

    ChartView* view_;
    QSpinBox* minutes_;
    QPushButton* pause_;
    QPushButton* export_;
    bool paused_ = false;
    int32_t dosingUnit_ = -2;   // none yet
    std::string volumeUnit_;
    std::string flowUnit_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::system_clock::time_point startedUtc_;
};
