// What the window offers beyond its layout: recording the live values to a CSV file, the live
// chart, and the stop key.
//
// - A context menu on the "Actual Values" group starts or stops the recording and opens the chart.
// - Each poll tick hands its values over at its end; the recorder writes them as one row and the
//   chart adds them as one sample. Neither asks the pump library for anything.
// - Escape anywhere in the main window runs Stop All Units, also while an edit field has the
//   focus; an open modal box keeps the key for itself.
// Recording and the chart report to the message log, one line per event: start, stop, a new file
// after a change of units, a file that cannot be written, a full disk.
#pragma once

#include "ui/chartwindow.h"
#include "ui/csvrecorder.h"

#include <QObject>
#include <QPointer>

class QMenu;
class QShortcut;
class TfrmMain;

class LiveTools : public QObject {
    Q_OBJECT
public:
    // The context menu belongs to the window's group of live values.
    LiveTools(TfrmMain* window, QWidget* valuesGroup);
    ~LiveTools() override;

    // Starts recording into the file (created or emptied); false, with one log line (also put into
    // failure when given), when it cannot be written.
    bool startRecording(const QString& path, QString* failure = nullptr);
    void stopRecording();
    bool isRecording() const { return recorder_.isRecording(); }
    const CsvRecorder& recorder() const { return recorder_; }

    // Opens the chart window (creating it on first use) and brings it to the front.
    ChartWindow* showChart();
    ChartWindow* chart() const { return chart_; }

    // The menu the "Actual Values" group shows, built anew for its current state.
    QMenu* buildMenu(QWidget* parent);

private:
    void valuesRead(const PollValues& values);
    void chooseRecordingFile();
    void log(const QString& line);

    TfrmMain* window_;
    CsvRecorder recorder_;
    QPointer<ChartWindow> chart_;
    QShortcut* stopKey_;
};
