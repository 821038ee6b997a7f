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

void ChartView::paintChart(QPainter& painter, const QRect& area) const
{
    painter.fillRect(area, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics = painter.fontMetrics();
    const QStringList panelTitles = titles();

    // The samples in view: from end - span up to end.
    const double start = end_ - span_;
    const size_t first = ring_.lowerBound(start);
    const size_t last = ring_.lowerBound(std::nextafter(end_, std::numeric_limits<double>::infinity()));

    std::vector<QPoint> points;
    for (int panel = 0; panel < kPanels; ++panel) {
        const QRect plot = plotRect(area, panel, metrics);
        const double ChartSample::*field = kFields[panel];
        const QColor color = colors()[static_cast<size_t>(panel)];

        painter.setPen(QColor(200, 200, 200));
        painter.drawRect(plot.adjusted(0, 0, -1, -1));
        for (int quarter = 1; quarter < 4; ++quarter) {
            const int x = plot.left() + plot.width() * quarter / 4;
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }

        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        double latest = std::numeric_limits<double>::quiet_NaN();
        for (size_t i = first; i < last; ++i) {
            const double v = ring_.at(i).*field;
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
            latest = v;
        }

        painter.setPen(color);
        painter.drawText(plot.left(), plot.top() - 3 - metrics.descent(), panelTitles[panel]);
        if (first < last) {
            const QString now = numberText(latest);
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

        // One pixel column at a time: the first, lowest, highest and last value of the column.
        const double xPerSecond = (plot.width() - 1) / span_;
        const double yPerUnit = (plot.height() - 1) / (scale.high - scale.low);
        const auto yOf = [&](double v) { return plot.bottom() - static_cast<int>(std::lround((v - scale.low) * yPerUnit)); };
        painter.setPen(QPen(color, 0));
        points.clear();
        const auto flush = [&] {
            if (points.size() == 1)
                painter.drawPoint(points.front());
            else if (points.size() > 1)
                painter.drawPolyline(points.data(), static_cast<int>(points.size()));
            points.clear();
        };
        int column = -1;
        double colFirst = 0, colLow = 0, colHigh = 0, colLast = 0;
        const auto closeColumn = [&] {
            const int x = plot.left() + column;
            points.emplace_back(x, yOf(colFirst));
            if (colLow != colHigh) {
                points.emplace_back(x, yOf(colLow));
                points.emplace_back(x, yOf(colHigh));
            }
            if (colLast != colFirst || colLow != colHigh)
                points.emplace_back(x, yOf(colLast));
        };
        for (size_t i = first; i < last; ++i) {
            const ChartSample& s = ring_.at(i);
            const double v = s.*field;
            if (!std::isfinite(v)) {   // a gap: the line breaks
                if (column >= 0)
                    closeColumn();
                column = -1;
                flush();
                continue;
            }
            const int c = std::clamp(static_cast<int>((s.time - start) * xPerSecond), 0, plot.width() - 1);
            if (c != column) {
                if (column >= 0)
                    closeColumn();
                column = c;
                colFirst = colLow = colHigh = v;
            }
            colLow = std::min(colLow, v);
            colHigh = std::max(colHigh, v);
            colLast = v;
        }
        if (column >= 0)
            closeColumn();
        flush();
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
