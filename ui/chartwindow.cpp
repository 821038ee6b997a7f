/*
 * Polled values enter through ChartWindow::addValues, which stores them in the view's ring and
 * moves the view's end time. That schedules a repaint, in which paintChart finds the samples in
 * view by binary search, reduces them to pixel columns and draws the panels from those.
 * kPanelTable ties the steps together: storing, reducing, titling and colouring all go by its
 * rows, so a panel's index means the same quantity throughout. The ring must be filled in time
 * order, since both the search and the reduction rely on it. Export runs the same painting code on
 * an image, so the picture follows the view's current span and end.
 */
#include "ui/chartwindow.h"

#include "ui/chartaxis.h"
#include "numtext/numtext.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

// The ring's size in memory as the header gives it: 18,000 samples of 48 bytes.
static_assert(sizeof(ChartSample) == 48);

// ---- Ring ------------------------------------------------------------------------------------

SampleRing::SampleRing(size_t capacity) : samples_(capacity) {}

// Until the ring is full, a sample goes behind the newest one; after that it replaces the oldest
// and first_ moves on. With capacity 3 and samples A, B, C stored, pushing D overwrites A in slot
// 0 and sets first_ to 1, so the order reads B, C, D. The capacity must be at least 1, and times
// must not go backwards from one push to the next, or lowerBound finds wrong positions.
void SampleRing::push(const ChartSample& sample)
{
    if (size_ < samples_.size()) {
        samples_[(first_ + size_) % samples_.size()] = sample;
        ++size_;
        return;
    }
    samples_[first_] = sample;
    first_ = (first_ + 1) % samples_.size();
}

void SampleRing::clear()
{
    // Resetting the two positions is enough: the storage keeps its length, which is the capacity,
    // and the old samples are out of reach until overwritten.
    first_ = 0;
    size_ = 0;
}

// Binary search over logical positions, which at() maps to storage, so it works across the wrap.
// For times 1, 2, 2, 5 a search for 2 gives 1, the first of the equals; a search for 6 gives 4,
// the size, which is not a position to read.
size_t SampleRing::lowerBound(double time) const
{
    size_t low = 0;
    size_t high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (at(middle).time < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// ---- View ------------------------------------------------------------------------------------

namespace {

constexpr int kLeftMargin = 70;     // room for the scale's numbers
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 24;   // room for the time labels
constexpr int kPanelGap = 8;
constexpr int kPanels = kChartPanels;

// Where a panel's unit comes from: the dosing unit's active volume or flow unit, or a fixed one.
enum class PanelUnit { volume, flow, fixed };

// The panels, top to bottom: every fact of a panel in its row.
struct Panel {
    // A pointer to member lets addValues write the field and reduceToColumns read it through the
    // same row.
    double ChartSample::*field;                    // the sample's value it draws
    double (*read)(const PollValues&);             // that value from a tick's values
    const char* quantity;                          // its title, before the unit
    PanelUnit unit;
    const char* fixedUnit;                         // the unit when fixed
    QRgb color;                                    // of its title and its line
    const char* missing;                           // nullptr: always read; else what the panel's one line
                                                   // says when the dosing unit has no such value
};

// The row order is the panel order on screen and the index into ChartColumns, titles() and
// colors(). The row count has to match kChartPanels: an extra row does not compile, while a
// missing one would leave null pointers that addValues calls.
constexpr Panel kPanelTable[kPanels] = {
    {&ChartSample::level, [](const PollValues& v) { return v.level; }, "level", PanelUnit::volume, nullptr,
     qRgb(0, 90, 200), nullptr},
    {&ChartSample::flow, [](const PollValues& v) { return v.flow; }, "flow", PanelUnit::flow, nullptr,
     qRgb(0, 150, 60), nullptr},
    {&ChartSample::pressure,
     [](const PollValues& v) {
         // NaN marks the missing value; reduceToColumns turns it into a gap in the line instead of
         // a false zero.
         return v.pressure ? static_cast<double>(*v.pressure) : std::numeric_limits<double>::quiet_NaN();
     },
     "pressure", PanelUnit::fixed, "bar", qRgb(200, 40, 40), "none: this dosing unit has no high-pressure module"},
    {&ChartSample::current, [](const PollValues& v) { return static_cast<double>(v.current); }, "current",
     PanelUnit::fixed, "mA", qRgb(150, 60, 180), nullptr},
};

const QColor kFrameColor(200, 200, 200);
const QColor kGridColor(232, 232, 232);

QString numberText(double value)
{
    // Six significant digits: 12.345678 becomes 12.3457, and 1234567 becomes 1.23457e+06.
    return QString::number(value, 'g', 6);   // C locale: always a period
}

}  // namespace

ChartView::ChartView(QWidget* parent) : QWidget(parent), ring_(kCapacity)
{
    setMinimumSize(480, 360);
    // Qt then skips erasing the background, so each paint has to cover the whole widget;
    // paintChart does so by filling its area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartView::setUnits(const std::string& volumeUnit, const std::string& flowUnit)
{
    volumeUnit_ = QString::fromStdString(volumeUnit);
    flowUnit_ = QString::fromStdString(flowUnit);
    update();
}

void ChartView::setSpan(double seconds)
{
    span_ = seconds;
    update();
}

void ChartView::setEnd(double seconds)
{
    end_ = seconds;
    update();
}

void ChartView::setPressureRead(bool read)
{
    // addValues calls this for each sample, but only a change alters the panel layout and needs a
    // repaint of its own.
    if (read != pressureRead_) {
        pressureRead_ = read;
        update();
    }
}

bool ChartView::isShrunk(int i) const
{
    // An empty ring keeps the panel at full size, because nothing has been read yet that could
    // show the value to be absent. A row without a missing text never shrinks.
    return kPanelTable[i].missing && !pressureRead_ && ring_.size() > 0;
}

std::pair<size_t, size_t> ChartView::samplesInView() const
{
    // Both ends of the span are included. lowerBound stops at the first time not below its
    // argument, so asking for the next double after end_ steps past samples exactly at end_. With
    // end 120 and span 60, times 59, 60, 120, 121 give the positions 1 to 3, the samples at 60 and
    // 120.
    return {ring_.lowerBound(end_ - span_),
            ring_.lowerBound(std::nextafter(end_, std::numeric_limits<double>::infinity()))};
}

QStringList ChartView::titles() const
{
    QStringList titles;
    for (const Panel& panel : kPanelTable) {
        const QString unit = panel.unit == PanelUnit::volume ? volumeUnit_
                             : panel.unit == PanelUnit::flow ? flowUnit_
                                                             : QString::fromLatin1(panel.fixedUnit);
        // The two-argument arg() fills both places in one pass, so a percent sign and digit inside
        // a unit would not be taken for a placeholder.
        titles.append(QStringLiteral("%1 [%2]").arg(QLatin1String(panel.quantity), unit));
    }
    return titles;
}

const std::array<QColor, kChartPanels>& ChartView::colors()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::array<QColor, kChartPanels> colors = [] {
        std::array<QColor, kChartPanels> c;
        for (int panel = 0; panel < kPanels; ++panel)
            c[static_cast<size_t>(panel)] = QColor::fromRgb(kPanelTable[panel].color);
        return c;
    }();
    return colors;
}

QRect ChartView::plotRect(const QRect& area, int i, const QFontMetrics& metrics) const
{
    // Each panel is its title line and its plot; a shrunk panel is its line alone, and the full
    // panels share what is left.
    const int titleHeight = metrics.height() + 2;
    int full = 0;
    for (int panel = 0; panel < kPanels; ++panel)
        full += isShrunk(panel) ? 0 : 1;
    // The margins, gaps and shrunk title lines come off first. For an area 400 high with
    // titleHeight 18 and no shrunk panel, (400 - 6 - 24 - 24) / 4 gives 86 per panel; with one
    // shrunk, (346 - 18) / 3 gives 109. The divisor is held at 1 or more in case no panel is full.
    const int panelHeight = (area.height() - kTopMargin - kBottomMargin - (kPanels - 1) * kPanelGap -
                             (kPanels - full) * titleHeight) /
                            std::max(full, 1);
    int top = area.top() + kTopMargin;
    for (int panel = 0; panel < i; ++panel)
        top += (isShrunk(panel) ? titleHeight : panelHeight) + kPanelGap;
    const int width = area.width() - kLeftMargin - kRightMargin;
    if (isShrunk(i))
        return QRect(area.left() + kLeftMargin, top + titleHeight, width, 0);
    // At least 2 pixels high, even in an area too small for the panels, so that the height - 1
    // used for scaling in paintChart stays positive.
    return QRect(area.left() + kLeftMargin, top + titleHeight, width, std::max(panelHeight - titleHeight, 2));
}

void ChartView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintChart(painter, rect());
}

// Samples have to come in time order, since a column's first and last values are simply those met
// first and last. With start 0, 2 columns per second and width 10, time 3.2 falls into column 6,
// and time 20 is held at column 9. A width of 0 or less is treated as one column.
ChartColumns reduceToColumns(const SampleRing& ring, size_t first, size_t last, double start,
                             double columnsPerSecond, int width)
{
    ChartColumns result;
    for (int panel = 0; panel < kPanels; ++panel) {
        result.panels[panel].assign(static_cast<size_t>(std::max(width, 1)), ChartColumn{});
        result.latest[panel] = std::numeric_limits<double>::quiet_NaN();
    }
    const int lastIndex = std::max(width, 1) - 1;
    // Per panel, the column filled most recently, -1 while there is none; a gap before the first
    // value therefore marks nothing.
    std::array<int, kPanels> lastColumn;
    lastColumn.fill(-1);
    ring.forEach(first, last, [&](const ChartSample& s) {
        const int c = std::clamp(static_cast<int>((s.time - start) * columnsPerSecond), 0, lastIndex);
        for (int panel = 0; panel < kPanels; ++panel) {
            const double v = s.*kPanelTable[panel].field;
            // Set before the test for a finite value, so a newest sample without a value leaves
            // NaN here even if earlier ones had values.
            result.latest[panel] = v;
            std::vector<ChartColumn>& columns = result.panels[panel];
            if (!std::isfinite(v)) {
                if (lastColumn[panel] >= 0)
                    columns[static_cast<size_t>(lastColumn[panel])].breakAfter = true;
                continue;
            }
            ChartColumn& column = columns[static_cast<size_t>(c)];
            if (!column.filled) {
                // The first value serves as first, low, high and last at once; the zeros of an
                // empty column must never enter the minimum or maximum.
                column = ChartColumn{v, v, v, v, true, false};
            } else {
                column.low = std::min(column.low, v);
                column.high = std::max(column.high, v);
                column.last = v;
            }
            lastColumn[panel] = c;
        }
    });
    return result;
}

// The span must be positive, as the time scale divides by it. The painter's font decides the
// layout, so a caller painting elsewhere has to set the font before the call.
void ChartView::paintChart(QPainter& painter, const QRect& area) const
{
    painter.fillRect(area, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics = painter.fontMetrics();
    const QStringList panelTitles = titles();

    // Every panel has the same width, so one pass over the samples in view (end - span to end)
    // fills the columns of all four quantities.
    const int width = std::max(plotRect(area, 0, metrics).width(), 1);
    const double start = end_ - span_;
    const auto [first, last] = samplesInView();
    // Using width - 1 puts the end of the span on the last column instead of one beyond it: 601
    // columns over 120 seconds give 5 per second, and 120 seconds lands on column 600.
    const double columnsPerSecond = (width - 1) / span_;
    const ChartColumns columns = reduceToColumns(ring_, first, last, start, columnsPerSecond, width);
    const auto& latest = columns.latest;

    // The time ticks: their x in every panel, their labels under the last.
    const std::vector<chartaxis::Tick> timeTicks = chartaxis::timeTicks(span_);
    // Tick values are zero or negative, counted back from the end. At 5 columns per second and a
    // span of 120, the tick at -60 lies 300 pixels right of the plot's left edge.
    const auto xOf = [&](const QRect& plot, double secondsBeforeEnd) {
        return plot.left() + static_cast<int>(std::lround((span_ + secondsBeforeEnd) * columnsPerSecond));
    };

    std::vector<QRect> spans;
    std::vector<QLine> bridges;
    spans.reserve(static_cast<size_t>(width));
    for (int panel = 0; panel < kPanels; ++panel) {
        const QRect plot = plotRect(area, panel, metrics);
        const QColor color = colors()[static_cast<size_t>(panel)];
        const std::vector<ChartColumn>& cols = columns.panels[panel];
        // Leaves room for the descenders above the plot. A shrunk panel's rectangle starts just
        // below its single line, so the same formula fits it.
        const int titleBaseline = plot.top() - 3 - metrics.descent();

        painter.setPen(color);
        painter.drawText(plot.left(), titleBaseline, panelTitles[panel]);
        if (isShrunk(panel)) {
            painter.setPen(Qt::gray);
            painter.drawText(plot.left() + metrics.horizontalAdvance(panelTitles[panel] + QLatin1Char(' ')),
                             titleBaseline, QString::fromLatin1(kPanelTable[panel].missing));
            continue;
        }
        if (first < last && !std::isnan(latest[panel])) {   // the newest value, when there is one
            const QString now = numberText(latest[panel]);
            painter.drawText(plot.right() - metrics.horizontalAdvance(now), titleBaseline, now);
        }

        // The infinities start the wrong way round, so low stays above high exactly when no column
        // is filled, which the test below uses to detect an empty panel.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const ChartColumn& column : cols) {
            if (column.filled) {
                low = std::min(low, column.low);
                high = std::max(high, column.high);
            }
        }

        painter.setPen(kGridColor);
        for (const chartaxis::Tick& tick : timeTicks)
            painter.drawLine(xOf(plot, tick.value), plot.top(), xOf(plot, tick.value), plot.bottom());
        if (low > high) {
            painter.setPen(kFrameColor);
            // A one-pixel outline drawn by drawRect extends one pixel beyond the rectangle's width
            // and height; taking that off keeps the frame inside the plot.
            painter.drawRect(plot.adjusted(0, 0, -1, -1));
            painter.setPen(Qt::gray);
            painter.drawText(plot, Qt::AlignCenter, QStringLiteral("no data"));
            continue;
        }
        // The scale is fitted to the samples in view and therefore changes as they move through.
        // Values from 1.3 to 8.7 get an axis from 0 to 10 in steps of 2; a constant 5 gets 4.5 to
        // 5.5, so the division below has a range to work with.
        const chartaxis::ValueAxis axis = chartaxis::valueAxis(low, high);
        const double yPerUnit = (plot.height() - 1) / (axis.high - axis.low);
        const auto yOf = [&](double v) {
            // Pixels grow downwards, so the offset is counted up from the bottom. On a plot 101
            // high with an axis from 0 to 10, the value 8.7 lies 87 pixels above the bottom row.
            // The clamp keeps a value inside the plot.
            const long offset = std::lround((v - axis.low) * yPerUnit);
            return plot.bottom() - static_cast<int>(std::clamp(offset, 0L, static_cast<long>(plot.height() - 1)));
        };
        for (const chartaxis::Tick& tick : axis.ticks) {
            const int y = yOf(tick.value);
            painter.setPen(kGridColor);
            painter.drawLine(plot.left(), y, plot.right(), y);
            painter.setPen(Qt::black);
            // The text box is centred on the grid line and ends 6 pixels before the plot.
            painter.drawText(QRect(area.left(), y - metrics.height() / 2, kLeftMargin - 6, metrics.height()),
                             Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(tick.label));
        }
        painter.setPen(kFrameColor);
        // Drawn over the grid lines, whose outermost ones fall on the plot's edges, and before the
        // data, which stays on top.
        painter.drawRect(plot.adjusted(0, 0, -1, -1));

        // Each filled column is one vertical span from its lowest to its highest value, stretched
        // to the previous column's last value when that column is its neighbour: at one pixel per
        // column that is the connected line. Columns apart (fewer samples than columns) are joined
        // by a straight line. Spans are filled rectangles, much cheaper to draw than line segments.
        spans.clear();
        bridges.clear();
        // Starts anew for each panel. Empty columns below leave it alone, so it names the last
        // filled column however far back that is.
        int previous = -1;
        for (int c = 0; c < width; ++c) {
            const ChartColumn& column = cols[static_cast<size_t>(c)];
            if (!column.filled)
                continue;
            int top = yOf(column.high);
            int bottom = yOf(column.low);
            // If the previous column's last value is at y 40 and this one covers 50 to 60,
            // neighbours give one rectangle from 40 to 60. With empty columns between them, a line
            // runs from that last value to this column's first. After a break neither happens, and
            // the gap stays visible.
            if (previous >= 0 && !cols[static_cast<size_t>(previous)].breakAfter) {
                const int joinY = yOf(cols[static_cast<size_t>(previous)].last);
                if (previous == c - 1) {
                    top = std::min(top, joinY);
                    bottom = std::max(bottom, joinY);
                } else {
                    bridges.emplace_back(plot.left() + previous, joinY, plot.left() + c, yOf(column.first));
                }
            }
            // The extra pixel makes both ends count, so a column with a single value is still one
            // pixel high.
            spans.emplace_back(plot.left() + c, top, 1, bottom - top + 1);
            previous = c;
        }
        // A pen would outline the rectangles and make them wider than their column.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRects(spans.data(), static_cast<int>(spans.size()));
        // The brush has to be cleared before the next panel, or drawRect would fill its frame with
        // this panel's colour.
        painter.setBrush(Qt::NoBrush);
        // Width 0 is Qt's cosmetic pen, one pixel wide under any scaling.
        painter.setPen(QPen(color, 0));
        painter.drawLines(bridges.data(), static_cast<int>(bridges.size()));
    }

    // The time axis under the last panel: seconds or minutes before the end of the span.
    const QRect bottomPlot = plotRect(area, kPanels - 1, metrics);
    painter.setPen(Qt::black);
    const int y = bottomPlot.bottom() + metrics.ascent() + 4;
    for (const chartaxis::Tick& tick : timeTicks) {
        const QString text = QString::fromStdString(tick.label);
        const int textWidth = metrics.horizontalAdvance(text);
        // Each label is centred on its tick but held within the area. In an area 720 wide the tick
        // for 0 is at x 707; a label 30 wide would start at 692 and is moved to 689. The area must
        // be wider than the label for the clamp to have valid bounds.
        painter.drawText(std::clamp(xOf(bottomPlot, tick.value) - textWidth / 2, area.left(), area.right() - textWidth),
                         y, text);
    }
}

// ---- Window ----------------------------------------------------------------------------------

ChartWindow::ChartWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      started_(std::chrono::steady_clock::now()),
      startedUtc_(std::chrono::system_clock::now())
{
    setObjectName(QStringLiteral("frmChart"));
    setWindowTitle(QStringLiteral("Live Chart"));
    // The chart never keeps the program running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A window takes the application's font, not its parent's: the chart uses the main window's.
    if (parent)
        setFont(parent->font());

    view_ = new ChartView(this);
    minutes_ = new QSpinBox(this);
    // The lower limit keeps the span above zero, as painting requires; the upper one is the hour
    // that the ring holds at five samples per second.
    minutes_->setRange(1, 60);
    minutes_->setValue(2);
    minutes_->setSuffix(QStringLiteral(" min"));
    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    export_ = new QPushButton(QStringLiteral("Export PNG..."), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Time window:"), this));
    controls->addWidget(minutes_);
    controls->addStretch();
    controls->addWidget(pause_);
    controls->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(view_, 1);
    resize(720, 560);

    // The initial value was set before the signal was connected, so the view has to be given its
    // span once by hand.
    view_->setSpan(minutes_->value() * 60.0);
    connect(minutes_, &QSpinBox::valueChanged, this, [this](int minutes) { view_->setSpan(minutes * 60.0); });
    connect(pause_, &QPushButton::clicked, this, &ChartWindow::togglePause);
    connect(export_, &QPushButton::clicked, this, &ChartWindow::chooseExportFile);
}

QString ChartWindow::dosingUnitName(int32_t index)
{
    // Widened before adding 1, so that the largest 32-bit index does not overflow.
    return QStringLiteral("Dosing Unit ") + QString::fromStdString(numtext::formatInt(int64_t{index} + 1));
}

void ChartWindow::addValues(const PollValues& values)
{
    // The steady clock gives the position on the time axis, so an adjustment of the system clock
    // cannot put samples out of order; the system clock supplies only the time of day for the
    // export title.
    addValues(values, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(),
              std::chrono::system_clock::now());
}

void ChartWindow::addValues(const PollValues& values, double time)
{
    addValues(values, time,
              startedUtc_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(time)));
}

// The other overloads end here. Callers supplying their own times must pass them in non-decreasing
// order.
void ChartWindow::addValues(const PollValues& values, double time, std::chrono::system_clock::time_point utc)
{
    // The first values normally differ from the initial -2 and so set the title and units as well.
    // The clearing comes before the push below, so the new sample is the first of the fresh chart,
    // and it happens while paused too.
    if (values.dosingUnit != dosingUnit_ || values.volumeUnit != volumeUnit_ || values.flowUnit != flowUnit_) {
        view_->samples().clear();
        // Has to be tested before dosingUnit_ is overwritten; a change of units alone leaves the
        // title as it is.
        if (values.dosingUnit != dosingUnit_)
            setWindowTitle(values.dosingUnit >= 0
                               ? QStringLiteral("Live Chart \u2013 %1").arg(dosingUnitName(values.dosingUnit))
                               : QStringLiteral("Live Chart"));
        dosingUnit_ = values.dosingUnit;
        volumeUnit_ = values.volumeUnit;
        flowUnit_ = values.flowUnit;
        view_->setUnits(volumeUnit_, flowUnit_);
    }
    ChartSample sample{time, 0, 0, 0, 0, utc};
    for (const Panel& panel : kPanelTable)
        sample.*panel.field = panel.read(values);
    // Pushed before the pressure state is set, since isShrunk also depends on the ring holding a
    // sample.
    view_->samples().push(sample);
    view_->setPressureRead(values.pressure.has_value());
    // Paused, the picture stays where it was while the samples go on filling the ring.
    if (!paused_)
        view_->setEnd(time);
}

void ChartWindow::togglePause()
{
    paused_ = !paused_;
    pause_->setText(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // On resuming, the view jumps to the newest sample at once instead of waiting for the next
    // poll. An empty ring has no last sample, and size() - 1 would wrap around, hence the check.
    if (!paused_ && view_->samples().size() > 0)
        view_->setEnd(view_->samples().at(view_->samples().size() - 1).time);
}

QString ChartWindow::exportTitle() const
{
    const QString separator = QStringLiteral(" \u00B7 ");
    const QString unit = dosingUnit_ >= 0 ? dosingUnitName(dosingUnit_) : QStringLiteral("no dosing unit");
    const auto [first, last] = view_->samplesInView();
    QString times = QStringLiteral("no samples");
    // The end position is exclusive, so the last sample in view is at last - 1, which exists only
    // when the range is not empty.
    if (first < last) {
        std::string text;
        numtext::appendIsoTimeUtc(text, view_->samples().at(first).utc, 3);
        text += " to ";
        numtext::appendIsoTimeUtc(text, view_->samples().at(last - 1).utc, 3);
        times = QString::fromStdString(text);
    }
    return unit + separator + times + separator + view_->titles().join(QStringLiteral(", "));
}

bool ChartWindow::exportPng(const QString& path) const
{
    // The title line above the chart as the window shows it; a title wider than the chart widens
    // the picture, so that nothing of it is cut off.
    const QFontMetrics metrics(view_->font());
    const QString title = exportTitle();
    constexpr int kTitleMargin = 6;
    const int titleHeight = metrics.height() + 2 * kTitleMargin;
    // For a view 700 wide and a title of 750 pixels, the picture becomes 762 wide, and the chart
    // is laid out anew at that width.
    const int width = std::max(view_->width(), metrics.horizontalAdvance(title) + 2 * kTitleMargin);
    QImage image(width, view_->height() + titleHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The title was measured with the view's font, and paintChart takes its metrics from the
    // painter, so both need this font to match the window.
    painter.setFont(view_->font());
    painter.setPen(Qt::black);
    painter.drawText(kTitleMargin, kTitleMargin + metrics.ascent(), title);
    view_->paintChart(painter, QRect(0, titleHeight, width, view_->height()));
    // Painting has to be finished before the image is saved.
    painter.end();
    return image.save(path, "PNG");
}

void ChartWindow::chooseExportFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Chart"),
                                                      QStringLiteral("chart.png"),
                                                      QStringLiteral("PNG pictures (*.png)"));
    // An empty path means the dialog was cancelled, which is no error and gets no message.
    if (path.isEmpty())
        return;
    if (!exportPng(path))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Cannot write %1.").arg(path));
}
