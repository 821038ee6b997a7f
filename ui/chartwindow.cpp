#include "chartwindow.h"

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

// ---- Ring ------------------------------------------------------------------------------------

SampleRing::SampleRing(size_t capacity) : samples_(capacity) {}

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
    first_ = 0;
    size_ = 0;
}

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
constexpr int kPanels = 4;

constexpr double ChartSample::*kFields[kPanels] = {&ChartSample::level, &ChartSample::flow, &ChartSample::pressure,
                                                    &ChartSample::current};

QString numberText(double value)
{
    return QString::number(value, 'g', 6);   // C locale: always a period
}

// The scale of one panel: the range of its values in view, widened a little so that the line
// keeps off the frame; a flat line sits in the middle.
struct Scale {
    double low;
    double high;
};

Scale scaleOf(double low, double high)
{
    if (low == high) {
        const double pad = low == 0 ? 1.0 : std::abs(low) * 0.1;
        return {low - pad, high + pad};
    }
    const double pad = (high - low) * 0.05;
    return {low - pad, high + pad};
}

}  // namespace

ChartView::ChartView(QWidget* parent) : QWidget(parent), ring_(kCapacity)
{
    setMinimumSize(480, 360);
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

QStringList ChartView::titles() const
{
    return {QStringLiteral("level [%1]").arg(volumeUnit_), QStringLiteral("flow [%1]").arg(flowUnit_),
            QStringLiteral("pressure [bar]"), QStringLiteral("current [mA]")};
}

const std::array<QColor, 4>& ChartView::colors()
{
    static const std::array<QColor, 4> colors{QColor(0, 90, 200), QColor(0, 150, 60), QColor(200, 40, 40),
                                              QColor(150, 60, 180)};
    return colors;
}

QRect ChartView::plotRect(const QRect& area, int i, const QFontMetrics& metrics)
{
    const int titleHeight = metrics.height() + 2;
    const int panelHeight = (area.height() - kTopMargin - kBottomMargin - (kPanels - 1) * kPanelGap) / kPanels;
    const int top = area.top() + kTopMargin + i * (panelHeight + kPanelGap) + titleHeight;
    return QRect(area.left() + kLeftMargin, top, area.width() - kLeftMargin - kRightMargin,
                 std::max(panelHeight - titleHeight, 2));
}

void ChartView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintChart(painter, rect());
}

namespace {

// One pixel column of one quantity: the first, lowest, highest and last value drawn into it, and
// whether a missing value followed, which breaks the line after this column.
struct Column {
    double first;
    double low;
    double high;
    double last;
    bool filled;
    bool breakAfter;
};

}  // namespace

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
    const size_t first = ring_.lowerBound(start);
    const size_t last = ring_.lowerBound(std::nextafter(end_, std::numeric_limits<double>::infinity()));
    const double columnsPerSecond = (width - 1) / span_;
    std::array<std::vector<Column>, kPanels> columns;
    std::array<double, kPanels> latest;
    for (int panel = 0; panel < kPanels; ++panel) {
        columns[panel].assign(static_cast<size_t>(width), Column{0, 0, 0, 0, false, false});
        latest[panel] = std::numeric_limits<double>::quiet_NaN();
    }
    std::array<int, kPanels> lastColumn{-1, -1, -1, -1};
    ring_.forEach(first, last, [&](const ChartSample& s) {
        const int c = std::clamp(static_cast<int>((s.time - start) * columnsPerSecond), 0, width - 1);
        for (int panel = 0; panel < kPanels; ++panel) {
            const double v = s.*kFields[panel];
            latest[panel] = v;
            if (!std::isfinite(v)) {
                if (lastColumn[panel] >= 0)
                    columns[panel][static_cast<size_t>(lastColumn[panel])].breakAfter = true;
                continue;
            }
            Column& column = columns[panel][static_cast<size_t>(c)];
            if (!column.filled) {
                column = Column{v, v, v, v, true, false};
            } else {
                column.low = std::min(column.low, v);
                column.high = std::max(column.high, v);
                column.last = v;
            }
            lastColumn[panel] = c;
        }
    });

    std::vector<QRect> spans;
    std::vector<QLine> bridges;
    spans.reserve(static_cast<size_t>(width));
    for (int panel = 0; panel < kPanels; ++panel) {
        const QRect plot = plotRect(area, panel, metrics);
        const QColor color = colors()[static_cast<size_t>(panel)];
        const std::vector<Column>& cols = columns[panel];

        painter.setPen(QColor(200, 200, 200));
        painter.drawRect(plot.adjusted(0, 0, -1, -1));
        for (int quarter = 1; quarter < 4; ++quarter) {
            const int x = plot.left() + plot.width() * quarter / 4;
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }

        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const Column& column : cols) {
            if (column.filled) {
                low = std::min(low, column.low);
                high = std::max(high, column.high);
            }
        }

        painter.setPen(color);
        painter.drawText(plot.left(), plot.top() - 3 - metrics.descent(), panelTitles[panel]);
        if (first < last && !std::isnan(latest[panel])) {   // the newest value, when there is one
            const QString now = numberText(latest[panel]);
            painter.drawText(plot.right() - metrics.horizontalAdvance(now), plot.top() - 3 - metrics.descent(), now);
        }
        if (low > high) {
            painter.setPen(Qt::gray);
            painter.drawText(plot, Qt::AlignCenter, QStringLiteral("no data"));
            continue;
        }
        const Scale scale = scaleOf(low, high);
        painter.setPen(Qt::black);
        const QRect labels(area.left(), plot.top(), kLeftMargin - 6, plot.height());
        painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, numberText(scale.high));
        painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, numberText(scale.low));

        const double yPerUnit = (plot.height() - 1) / (scale.high - scale.low);
        const auto yOf = [&](double v) {
            return plot.bottom() - static_cast<int>(std::lround((v - scale.low) * yPerUnit));
        };
        // Each filled column is one vertical span from its lowest to its highest value, stretched
        // to the previous column's last value when that column is its neighbour: at one pixel per
        // column that is the connected line. Columns apart (fewer samples than columns) are joined
        // by a straight line. Spans are filled rectangles, much cheaper to draw than line segments.
        spans.clear();
        bridges.clear();
        int previous = -1;
        for (int c = 0; c < width; ++c) {
            const Column& column = cols[static_cast<size_t>(c)];
            if (!column.filled)
                continue;
            int top = yOf(column.high);
            int bottom = yOf(column.low);
            if (previous >= 0 && !cols[static_cast<size_t>(previous)].breakAfter) {
                const int joinY = yOf(cols[static_cast<size_t>(previous)].last);
                if (previous == c - 1) {
                    top = std::min(top, joinY);
                    bottom = std::max(bottom, joinY);
                } else {
                    bridges.emplace_back(plot.left() + previous, joinY, plot.left() + c, yOf(column.first));
                }
            }
            spans.emplace_back(plot.left() + c, top, 1, bottom - top + 1);
            previous = c;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRects(spans.data(), static_cast<int>(spans.size()));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 0));
        painter.drawLines(bridges.data(), static_cast<int>(bridges.size()));
    }

    // The time axis under the last panel: minutes before the end of the span.
    const QRect bottomPlot = plotRect(area, kPanels - 1, metrics);
    painter.setPen(Qt::black);
    const int y = bottomPlot.bottom() + metrics.ascent() + 4;
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double minutesBefore = span_ / 60.0 * (4 - quarter) / 4;
        const QString text = quarter == 4 ? QStringLiteral("0 min")
                                          : QStringLiteral("-%1 min").arg(QString::number(minutesBefore, 'g', 3));
        const int x = bottomPlot.left() + bottomPlot.width() * quarter / 4;
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(std::clamp(x - width / 2, area.left(), area.right() - width), y, text);
    }
}

// ---- Window ----------------------------------------------------------------------------------

ChartWindow::ChartWindow(QWidget* parent) : QWidget(parent, Qt::Window), started_(std::chrono::steady_clock::now())
{
    setObjectName(QStringLiteral("frmChart"));
    setWindowTitle(QStringLiteral("Live Chart"));
    // The chart never keeps the program running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    view_ = new ChartView(this);
    minutes_ = new QSpinBox(this);
    minutes_->setRange(1, 60);
    minutes_->setValue(10);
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

    view_->setSpan(minutes_->value() * 60.0);
    connect(minutes_, &QSpinBox::valueChanged, this, [this](int minutes) { view_->setSpan(minutes * 60.0); });
    connect(pause_, &QPushButton::clicked, this, &ChartWindow::togglePause);
    connect(export_, &QPushButton::clicked, this, &ChartWindow::chooseExportFile);
}

void ChartWindow::addValues(const PollValues& values)
{
    addValues(values, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
}

void ChartWindow::addValues(const PollValues& values, double time)
{
    if (values.dosingUnit != dosingUnit_ || values.volumeUnit != volumeUnit_ || values.flowUnit != flowUnit_) {
        view_->samples().clear();
        dosingUnit_ = values.dosingUnit;
        volumeUnit_ = values.volumeUnit;
        flowUnit_ = values.flowUnit;
        view_->setUnits(volumeUnit_, flowUnit_);
    }
    view_->samples().push({time, values.level, values.flow,
                           values.pressure ? static_cast<double>(*values.pressure)
                                           : std::numeric_limits<double>::quiet_NaN(),
                           static_cast<double>(values.current)});
    // Paused, the picture stays where it was while the samples go on filling the ring.
    if (!paused_)
        view_->setEnd(time);
}

void ChartWindow::togglePause()
{
    paused_ = !paused_;
    pause_->setText(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (!paused_ && view_->samples().size() > 0)
        view_->setEnd(view_->samples().at(view_->samples().size() - 1).time);
}

bool ChartWindow::exportPng(const QString& path) const
{
    QImage image(view_->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(view_->font());
    view_->paintChart(painter, image.rect());
    painter.end();
    return image.save(path, "PNG");
}

void ChartWindow::chooseExportFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Chart"),
                                                      QStringLiteral("chart.png"),
                                                      QStringLiteral("PNG pictures (*.png)"));
    if (path.isEmpty())
        return;
    if (!exportPng(path))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Cannot write %1.").arg(path));
}
