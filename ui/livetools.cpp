#include "ui/livetools.h"

#include "ui/chartwindow.h"
#include "ui/main.h"

#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

LiveTools::LiveTools(TfrmMain* window, QWidget* valuesGroup) : QObject(window), window_(window)
{
    setObjectName(QStringLiteral("liveTools"));

    // A window shortcut: it fires whichever control of the main window has the focus, the edit
    // fields included (they take no Escape for themselves), and not while a modal box is open,
    // since the main window is not the active window then.
    stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    stopKey_->setContext(Qt::WindowShortcut);
    connect(stopKey_, &QShortcut::activated, window, &TfrmMain::btStopAllClick);

    valuesGroup->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(valuesGroup, &QWidget::customContextMenuRequested, this, [this, valuesGroup](const QPoint& position) {
        QMenu* menu = buildMenu(window_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(valuesGroup->mapToGlobal(position));
    });

    connect(window, &TfrmMain::pollValuesRead, this, &LiveTools::valuesRead);
}

LiveTools::~LiveTools() = default;

QMenu* LiveTools::buildMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("mnuValuesIs"));
    // A popup takes the application's font, not its parent's: the menu is drawn in the window's.
    menu->setFont(parent->font());
    if (recorder_.isRecording())
        connect(menu->addAction(QStringLiteral("Stop Recording")), &QAction::triggered, this,
                &LiveTools::stopRecording);
    else
        connect(menu->addAction(QStringLiteral("Start Recording...")), &QAction::triggered, this,
                &LiveTools::chooseRecordingFile);
    connect(menu->addAction(QStringLiteral("Show Live Chart")), &QAction::triggered, this, &LiveTools::showChart);
    return menu;
}

void LiveTools::log(const QString& line)
{
    if (!line.isEmpty())
        window_->logLine(line);
}

bool LiveTools::startRecording(const QString& path, QString* failure)
{
    const CsvRecorder::Outcome outcome = recorder_.start(path);
    log(outcome.message);
    if (!outcome.ok && failure)
        *failure = outcome.message;
    return outcome.ok;
}

void LiveTools::stopRecording()
{
    log(recorder_.stop().message);
}

void LiveTools::chooseRecordingFile()
{
    const QString path = QFileDialog::getSaveFileName(window_, QStringLiteral("Record Live Values"),
                                                      QStringLiteral("live-values.csv"),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        startRecording(path);
}

ChartWindow* LiveTools::showChart()
{
    if (!chart_) {
        // A window of its own, destroyed with the main window.
        chart_ = new ChartWindow(window_);
    }
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
    return chart_;
}

void LiveTools::valuesRead(const PollValues& values)
{
    if (recorder_.isRecording())
        log(recorder_.write(values).message);
    if (chart_)
        chart_->addValues(values);
}
