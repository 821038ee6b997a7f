// Recording the live values to CSV, the live chart and the stop key, against the recording fake of
// the pump library.
#include "app/application.h"
#include "app/commandline.h"
#include "ui/chartwindow.h"
#include "ui/csvrecorder.h"
#include "tests/fake/fake_kvl.h"
#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/livetools.h"
#include "ui/main.h"
#include "tests/window/window_controls.h"
#include "ui/statuslog.h"
#include "tests/window/system_support.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEngine>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace wincontrols;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QByteArray fileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toUtf8() + ">";
    return file.readAll();
}

// The rows of a CSV text with the first two columns (wall-clock time, elapsed ms) checked for their
// form and cut off, so that the rest can be compared exactly.
QStringList rowsWithoutTimes(const QByteArray& text)
{
    static const QRegularExpression timeColumns(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,\\d+,"));
    QStringList rows = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    if (rows.last().isEmpty())
        rows.removeLast();
    else
        rows.last() += QStringLiteral("<no CR LF at the end>");
    for (int i = 1; i < rows.size(); ++i) {
        const QRegularExpressionMatch m = timeColumns.match(rows[i]);
        rows[i] = m.hasMatch() ? rows[i].mid(m.capturedLength()) : QStringLiteral("<bad times> ") + rows[i];
    }
    return rows;
}

QString headerFor(const QString& volumeUnit, const QString& flowUnit)
{
    return QStringLiteral("time (UTC),elapsed [ms],dosing unit,level [%1],flow [%2],current [mA],pressure [bar],"
                          "analog input 1 [mV],analog input 2 [mV],digital inputs,dosing finished (unit 0),"
                          "calibration finished (unit 0),operational (unit 0),fault state (unit 0),running cycle,"
                          "active value index")
        .arg(volumeUnit, flowUnit);
}

// Dosing unit 0 has a high-pressure module, unit 1 has none; neither has a valve.
void scriptUnits()
{
    auto& s = fakekvl::script();
    s.results["KVL_IsHighPressureModule@0"] = 1;
    s.results["KVL_IsHighPressureModule@1"] = 0;
    s.results["KVL_IsValveInstalled"] = 0;
}

void scriptValues(double level, double flow, double pressure)
{
    auto& s = fakekvl::script();
    s.doubles["KVL_GetSyringeLevelMax"] = {20};
    s.doubles["KVL_GetSyringeLevelIs"] = {level};
    s.doubles["KVL_GetFlowRateIs"] = {flow};
    s.doubles["KVL_GetPressureIs"] = {pressure};
    s.ints["KVL_GetCurrentIs"] = {-12};
    s.ints["KVL_GetFlowProfileState"] = {3, 7};
    s.ints["KVL_ReadAnalogInput"] = {-5, 1200};
    s.ints["KVL_ReadDigInputs"] = {0x8001};
    s.results["KVL_IsDosingFinished"] = 1;
    s.results["KVL_IsCalibrationFinished"] = 0;
    s.results["KVL_IsOperational"] = -3;
    s.results["KVL_IsInFaultState"] = 0;
}

// Records the text of every piece of text drawn on it, and nothing else.
class TextRecordingEngine : public QPaintEngine {
public:
    QStringList texts;
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return User; }
};

class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : size_(size) {}
    TextRecordingEngine engine;
    QPaintEngine* paintEngine() const override { return const_cast<TextRecordingEngine*>(&engine); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        default: return 96;
        }
    }

private:
    QSize size_;
};

// The child process of the crash test: records ticks, says after each how many it made, and waits
// to be killed.
int recordUntilKilled(const QString& path)
{
    fakekvl::reset();
    scriptUnits();
    scriptValues(2.5, 0.25, 1.5);
    TfrmMain window;
    window.show();
    findButton(&window, "btOpen")->click();
    findPollTimer(&window)->stop();
    if (!window.liveTools->startRecording(path))
        return 2;
    for (int tick = 1;; ++tick) {
        fakekvl::script().doubles["KVL_GetSyringeLevelIs"] = {double(tick)};
        window.tmrGuiUpdateTimer();
        std::printf("%d\n", tick);
        std::fflush(stdout);
        QTest::qWait(20);
    }
}

}  // namespace

class TestRecording : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> w;
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }
    QString logLine(int row) const { return findStatusLog(w)->line(row); }
    int logLines() const { return findStatusLog(w)->lineCount(); }

    void connectWindow()
    {
        QTest::mouseClick(findButton(w, "btOpen"), Qt::LeftButton);
        QVERIFY(findPollTimer(w)->isActive());
        findPollTimer(w)->stop();
    }

    void chooseEntry(QComboBox* list, int index)
    {
        list->setFocus();
        while (list->currentIndex() < index)
            QTest::keyClick(list, Qt::Key_Down);
        while (list->currentIndex() > index)
            QTest::keyClick(list, Qt::Key_Up);
    }

    // Right-clicks the "Actual Values" group and picks the entry of its menu.
    void chooseFromMenu(const QString& entry)
    {
        const QPoint at(100, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, findGroup(w, "gbValuesIs")->mapToGlobal(at));
        QApplication::sendEvent(findGroup(w, "gbValuesIs"), &event);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
        QCOMPARE(menu->font(), w->font());   // a popup takes the application's font unless told
        QAction* action = nullptr;
        QStringList entries;
        for (QAction* a : menu->actions()) {
            entries << a->text();
            if (a->text() == entry)
                action = a;
        }
        QVERIFY2(action, qPrintable(entries.join(QStringLiteral(", "))));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

private slots:
    void init()
    {
        fakekvl::reset();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup()
    {
        w.reset();
        dir.reset();
        fakekvl::reset();
    }

    // ---- The CSV text ----------------------------------------------------------------------------

    void fieldsAndTimes_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("level [ml]") << QByteArray("level [ml]");
        QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"");
        QTest::newRow("quote") << QByteArray("5\" syringe") << QByteArray("\"5\"\" syringe\"");
        QTest::newRow("line break") << QByteArray("a\nb") << QByteArray("\"a\nb\"");
        QTest::newRow("UTF-8") << QByteArray("\xC2\xB5l") << QByteArray("\xC2\xB5l");
    }
    void fieldsAndTimes()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, expected);
        std::string out;
        csv::appendField(out, field.toStdString());
        QCOMPARE(QByteArray::fromStdString(out), expected);
    }

    void timesAreIsoUtcWithMilliseconds_data()
    {
        QTest::addColumn<qint64>("msSinceEpoch");
        QTest::addColumn<QString>("expected");
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
        QTest::newRow("leap day") << qint64(951782400000 + 3723004) << "2000-02-29T01:02:03.004Z";
        QTest::newRow("before 1970") << qint64(-1) << "1969-12-31T23:59:59.999Z";
    }
    void timesAreIsoUtcWithMilliseconds()
    {
        QFETCH(qint64, msSinceEpoch);
        QFETCH(QString, expected);
        std::string out;
        csv::appendTime(out, std::chrono::system_clock::time_point(std::chrono::milliseconds(msSinceEpoch)));
        QCOMPARE(QString::fromStdString(out), expected);
    }

    // A recorder on fixed clocks: the exact row, numbers with a period whatever the locale, and the
    // elapsed time from the start of the recording.
    void rowOnFixedClocks()
    {
        using namespace std::chrono;
        steady_clock::time_point monotonic{seconds(1000)};
        RecorderClock clock;
        clock.wall = [] { return system_clock::time_point(milliseconds(1767225600250)); };
        clock.monotonic = [&] { return monotonic; };
        CsvRecorder recorder(clock);
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German));
        QVERIFY(recorder.start(path("fixed.csv")).ok);
        monotonic += milliseconds(1234);
        PollValues v;
        v.dosingUnit = 2;
        v.level = 0.1;
        v.flow = -1e-7;
        v.current = -32768;
        v.pressure = 0.1f;
        v.analogInput1 = 32767;
        v.analogInput2 = -1;
        v.digitalInputs = 0xFFFF;
        v.dosingFinished = 1;
        v.faultState = -21;
        v.runningCycle = 2147483647;
        v.activeValueIndex = -1;
        v.volumeUnit = "ml";
        v.flowUnit = "ml/min";
        QVERIFY(recorder.write(v).ok);
        QLocale::setDefault(saved);
        QCOMPARE(fileText(path("fixed.csv")),
                 headerFor("ml", "ml/min").toUtf8() + "\r\n" +
                     "2026-01-01T00:00:00.250Z,1234,2,0.1,-1e-07,-32768,0.1,32767,-1,65535,1,0,0,-21,2147483647,-1\r\n");
    }

    // A file that cannot grow (as on a full disk): the row that does not fit is cut off again, the
    // file ends in whole rows of 16 fields, and the message names the system's reason.
    void aRowThatDoesNotFitIsCutOffWhole()
    {
        if (!wintest::limitFileSize(4000))
            QSKIP("Windows has no limit on the size of a process's files to stand in for a full disk");
        CsvRecorder recorder;
        QVERIFY(recorder.start(path("full.csv")).ok);
        PollValues v;
        v.level = 1.0 / 3;
        v.flow = 2.0 / 3;
        v.volumeUnit = "ml";
        v.flowUnit = "ml/min";
        CsvRecorder::Outcome outcome;
        int rows = 0;
        while ((outcome = recorder.write(v)).ok && rows < 1000)
            ++rows;
        wintest::unlimitFileSize();
        QVERIFY(!outcome.ok);
        QVERIFY(rows > 10);
        QCOMPARE(outcome.message, QStringLiteral("Recording stopped: cannot write (File too large): %1").arg(path("full.csv")));
        const QByteArray text = fileText(path("full.csv"));
        QVERIFY(text.endsWith("\r\n"));
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.size(), rows + 2);  // the header, the rows, nothing after the last line feed
        for (int i = 1; i <= rows; ++i)
            QCOMPARE(lines[i].count(','), 15);
    }

    // ---- Recording from the window ---------------------------------------------------------------

    // Ticks with all values, NaN readings, the pressure field hidden, then a change of the volume
    // unit, which goes on in a second file. Each row is in the file right after its tick, read
    // while the recording is still open.
    void rowsOfSeveralTicks()
    {
        scriptUnits();
        connectWindow();
        chooseEntry(findList(w, "cbDosingUnitList"), 0);
        QVERIFY(w->liveTools->startRecording(path("run.csv")));
        QCOMPARE(logLine(0), QStringLiteral("Recording to %1").arg(path("run.csv")));
        const QString header = headerFor("ml", "ml/min");

        scriptValues(2.5, 0.125, 1.5);
        w->tmrGuiUpdateTimer();
        QCOMPARE(rowsWithoutTimes(fileText(path("run.csv"))),
                 (QStringList{header, "0,2.5,0.125,-12,1.5,-5,1200,32769,1,0,-3,0,3,7"}));

        scriptValues(kNaN, -kNaN, kNaN);
        w->tmrGuiUpdateTimer();
        QCOMPARE(rowsWithoutTimes(fileText(path("run.csv"))).mid(2), (QStringList{"0,nan,nan,-12,nan,-5,1200,32769,1,0,-3,0,3,7"}));

        chooseEntry(findList(w, "cbDosingUnitList"), 1);   // no high-pressure module: no pressure read, empty field
        QVERIFY(findLabelledEdit(w, "edPressure")->isHidden());
        scriptValues(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 9);
        w->tmrGuiUpdateTimer();
        QCOMPARE(rowsWithoutTimes(fileText(path("run.csv"))).mid(3), (QStringList{"1,inf,-inf,-12,,-5,1200,32769,1,0,-3,0,3,7"}));

        fakekvl::script().activeVolumeUnit = 1;
        chooseEntry(findList(w, "cbVolumeUnits"), 1);
        scriptValues(2500, 0.5, 9);
        w->tmrGuiUpdateTimer();
        QCOMPARE(logLine(0), QStringLiteral("Recording continues, the units changed: %1").arg(path("run-2.csv")));
        QCOMPARE(rowsWithoutTimes(fileText(path("run-2.csv"))),
                 (QStringList{headerFor(QString::fromUtf8("\xC2\xB5l"), "ml/min"), "1,2500,0.5,-12,,-5,1200,32769,1,0,-3,0,3,7"}));
        QCOMPARE(rowsWithoutTimes(fileText(path("run.csv"))).size(), 4);

        // The elapsed time never goes back, and it continues across the files.
        QList<qint64> elapsed;
        for (const char* name : {"run.csv", "run-2.csv"})
            for (const QString& row : QString::fromUtf8(fileText(path(name))).split("\r\n").mid(1, 3))
                if (!row.isEmpty())
                    elapsed << row.section(',', 1, 1).toLongLong();
        QCOMPARE(elapsed.size(), 4);
        for (int i = 1; i < elapsed.size(); ++i)
            QVERIFY(elapsed[i] >= elapsed[i - 1]);

        w->liveTools->stopRecording();
        QCOMPARE(logLine(0), QStringLiteral("Recording stopped: %1").arg(path("run-2.csv")));
        w->tmrGuiUpdateTimer();
        QCOMPARE(rowsWithoutTimes(fileText(path("run-2.csv"))).size(), 2);
    }

    // A change of units never replaces a file that is there already.
    void newFileSkipsExistingNames()
    {
        QFile taken(path("run-2.csv"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("keep me");
        taken.close();
        connectWindow();
        QVERIFY(w->liveTools->startRecording(path("run.csv")));
        w->tmrGuiUpdateTimer();
        fakekvl::script().activeFlowUnit = 1;
        chooseEntry(findList(w, "cbFlowRateUnits"), 1);
        w->tmrGuiUpdateTimer();
        QCOMPARE(fileText(path("run-2.csv")), QByteArray("keep me"));
        QCOMPARE(rowsWithoutTimes(fileText(path("run-3.csv"))).value(0), headerFor("ml", "ml/h"));
    }

    // The library sees exactly the same calls with and without recording.
    void recordingAddsNoLibraryCall()
    {
        scriptUnits();
        scriptValues(2.5, 0.125, 1.5);
        connectWindow();
        w->liveTools->showChart();
        const auto ticks = [this] {
            fakekvl::clearCalls();
            w->tmrGuiUpdateTimer();
            chooseEntry(findList(w, "cbDosingUnitList"), 1);
            w->tmrGuiUpdateTimer();
            chooseEntry(findList(w, "cbDosingUnitList"), 0);
            w->tmrGuiUpdateTimer();
            return fakekvl::callTexts();
        };
        const std::vector<std::string> without = ticks();
        QVERIFY(w->liveTools->startRecording(path("calls.csv")));
        const std::vector<std::string> with = ticks();
        QCOMPARE(with, without);
        QCOMPARE(rowsWithoutTimes(fileText(path("calls.csv"))).size(), 4);
    }

    // A file that cannot be opened: one line, recording stays off. A full disk: one line when the
    // first write fails, recording stops, and further ticks add nothing.
    void unwritableFileGivesOneLine()
    {
        connectWindow();
        const int before = logLines();
        const QString missing = path("no/such/folder/x.csv");
        QVERIFY(!w->liveTools->startRecording(missing));
        QCOMPARE(logLines(), before + 1);
        // The system's reason ("No such file or directory", on Windows "Path not found."), then the file.
        const QRegularExpression line(QStringLiteral("^Recording not started: cannot write \\([^()]+\\): %1$")
                                          .arg(QRegularExpression::escape(missing)));
        QVERIFY2(line.match(logLine(0)).hasMatch(), qPrintable(logLine(0)));
        QVERIFY(!w->liveTools->isRecording());
        w->tmrGuiUpdateTimer();
        QCOMPARE(logLines(), before + 1);

        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full on this system");
        QVERIFY(w->liveTools->startRecording(QStringLiteral("/dev/full")));
        QCOMPARE(logLines(), before + 2);
        w->tmrGuiUpdateTimer();
        QCOMPARE(logLines(), before + 3);
        QCOMPARE(logLine(0), QStringLiteral("Recording stopped: cannot write (No space left on device): /dev/full"));
        QVERIFY(!w->liveTools->isRecording());
        w->tmrGuiUpdateTimer();
        QCOMPARE(logLines(), before + 3);
    }

    // A program killed with SIGKILL leaves every row of its ticks in the file.
    void killedProgramLeavesCompleteFile()
    {
        const QString file = path("killed.csv");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVL_RECORD_UNTIL_KILLED"), file);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-platform"), QGuiApplication::platformName()});
        QVERIFY(child.waitForStarted());
        // The child's lines, without the carriage returns that Windows writes before line feeds.
        QByteArray said;
        const auto read = [&] { said += child.readAllStandardOutput().replace('\r', QByteArray()); };
        while (!said.contains("\n5\n") && child.waitForReadyRead(10000))
            read();
        QVERIFY2(said.contains("\n5\n"), said.constData());
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        read();
        const int ticks = said.trimmed().split('\n').last().toInt();

        const QStringList rows = rowsWithoutTimes(fileText(file));
        QVERIFY2(rows.size() >= ticks + 1, qPrintable(rows.join('\n')));
        QCOMPARE(rows[0], headerFor("ml", "ml/min"));
        for (int tick = 1; tick <= ticks; ++tick)
            QCOMPARE(rows[tick], QStringLiteral("0,%1,0.25,-12,1.5,-5,1200,32769,1,0,-3,0,3,7").arg(tick));
    }

    // The context menu of "Actual Values": start with a chosen file, stop, open the chart.
    void contextMenuStartsStopsAndShowsTheChart()
    {
        connectWindow();
        const QString file = path("menu.csv");
        // The user types the file's name into the dialog once it is open.
        QTimer chooser;
        chooser.setInterval(20);
        connect(&chooser, &QTimer::timeout, this, [file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Into the name field, as typed: selectFile() leaves that field alone once it has the
            // focus, which depends on when the dialog was activated.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            name->setText(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        chooser.start();
        chooseFromMenu(QStringLiteral("Start Recording..."));
        QTRY_VERIFY(w->liveTools->isRecording());
        chooser.stop();
        QCOMPARE(w->liveTools->recorder().currentPath(), file);
        w->tmrGuiUpdateTimer();
        QCOMPARE(rowsWithoutTimes(fileText(file)).size(), 2);

        chooseFromMenu(QStringLiteral("Stop Recording"));
        QTRY_VERIFY(!w->liveTools->isRecording());

        chooseFromMenu(QStringLiteral("Show Live Chart"));
        QTRY_VERIFY(w->liveTools->chart() && w->liveTools->chart()->isVisible());
        ChartWindow* chart = w->liveTools->chart();
        QCOMPARE(chart->font(), w->font());
        w->tmrGuiUpdateTimer();
        QCOMPARE(chart->view()->samples().size(), size_t{1});
        // The chart's title names the dosing unit as the window's list does.
        QCOMPARE(chart->windowTitle(),
                 QStringLiteral("Live Chart \u2013 ") + findList(w, "cbDosingUnitList")->currentText());
        chooseEntry(findList(w, "cbDosingUnitList"), 1);
        w->tmrGuiUpdateTimer();
        QCOMPARE(findList(w, "cbDosingUnitList")->currentText(), QStringLiteral("Dosing Unit 2"));
        QCOMPARE(chart->windowTitle(), QStringLiteral("Live Chart \u2013 Dosing Unit 2"));
    }

    // ---- The command line ------------------------------------------------------------------------

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("chart");
        QTest::addColumn<bool>("refused");
        QTest::newRow("none") << QStringList{} << "" << false << false;
        QTest::newRow("record") << QStringList{"--record", "a b.csv"} << "a b.csv" << false << false;
        QTest::newRow("record=") << QStringList{"--record=x.csv", "--chart"} << "x.csv" << true << false;
        QTest::newRow("no file") << QStringList{"--record"} << "" << false << true;
        QTest::newRow("unknown") << QStringList{"--plot"} << "" << false << true;
        QTest::newRow("stray") << QStringList{"x.csv"} << "" << false << true;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, record);
        QFETCH(bool, chart);
        QFETCH(bool, refused);
        kvlcli::Options options;
        const std::optional<int> status =
            kvlcli::handleCommandLine(QStringList{"kolvane-dll-test"} + arguments, &options);
        QCOMPARE(status, refused ? std::optional<int>(kvlcli::kUsageError) : std::nullopt);
        if (!refused) {
            QCOMPARE(options.recordFile, record);
            QCOMPARE(options.chart, chart);
        }
        QVERIFY(kvlcli::helpText().contains(QStringLiteral("Escape  Stop All Units")));
    }

    // The help's own sections are wrapped as Qt wraps the options: lines of at most 79 characters,
    // a meaning that goes on under its first line, beside the names.
    void helpIsWrapped()
    {
        const QStringList lines = kvlcli::helpText().split(QLatin1Char('\n'));
        // A path on a line of its own (the folder of the pump library) cannot be wrapped.
        for (const QString& line : lines)
            QVERIFY2(line.size() <= 79 || !line.trimmed().contains(QLatin1Char(' ')), qPrintable(line));
        const qsizetype environment = lines.indexOf(QStringLiteral("Environment:"));
        QVERIFY(environment > 0);
        const QString first = lines.value(environment + 1);
        QVERIFY2(first.startsWith(QStringLiteral("  KOLVANE_SIM_CONFIG       simulator: its configuration file,")),
                 qPrintable(first));
        const QString next = lines.value(environment + 2);
        QVERIFY2(next.startsWith(QString(27, QLatin1Char(' '))) && next.at(27) != QLatin1Char(' '), qPrintable(next));
        QVERIFY(lines.contains(QStringLiteral("  Escape  Stop All Units, wherever the focus is in the main window, also while")));
        QVERIFY(lines.contains(QStringLiteral("          typing in an edit field.")));
    }

    // ---- The stop key ----------------------------------------------------------------------------

    void escapeStopsAllUnits_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("a button") << "btDose";
        QTest::newRow("an edit being typed in") << "edVol";
        QTest::newRow("the object dictionary value") << "edCommValue";
        QTest::newRow("the dosing unit list's text") << "cbDosingUnitList";
        QTest::newRow("the homing method") << "HomingMethodSpinEdit";
        QTest::newRow("the message log") << "rteStatusMessages";
    }
    void escapeStopsAllUnits()
    {
        QFETCH(QString, focus);
        connectWindow();
        auto* target = w->findChild<QWidget*>(focus);
        QVERIFY(target);
        if (auto* list = qobject_cast<QComboBox*>(target))
            target = list->lineEdit();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(target))
            target = spin->findChild<QLineEdit*>();
        w->activateWindow();
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        if (auto* edit = qobject_cast<QLineEdit*>(target))
            QTest::keyClicks(edit, QStringLiteral("12"));
        fakekvl::clearCalls();
        fakekvl::script().results["KVL_StopAllUnits"] = -7;
        fakekvl::script().errorTexts[-7] = "stop refused";

        QTest::keyClick(target, Qt::Key_Escape);

        QCOMPARE(fakekvl::callTexts(), (std::vector<std::string>{"KVL_StopAllUnits(42)", "KVL_GetErrorMsg(-7,*,128)"}));
        QCOMPARE(logLine(0), QStringLiteral("Error: stop refused"));
    }

    void modalBoxKeepsTheEscapeKey()
    {
        connectWindow();
        fakekvl::clearCalls();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("shown"), QMessageBox::Ok, w.get());
        bool pressed = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal) {
                QTest::keyClick(modal, Qt::Key_Escape);
                pressed = true;
            }
        });
        QTimer::singleShot(3000, &box, &QMessageBox::reject);   // a safety net if the key got lost
        box.exec();
        QVERIFY(pressed);
        QCOMPARE(box.clickedButton(), box.button(QMessageBox::Ok));   // the box took the key
        QCOMPARE(fakekvl::count("KVL_StopAllUnits"), 0);
        // Back in the main window, the key stops again.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QTest::keyClick(findButton(w, "btDose"), Qt::Key_Escape);
        QCOMPARE(fakekvl::count("KVL_StopAllUnits"), 1);
    }

    // ---- The chart -------------------------------------------------------------------------------

    void ringKeepsTheNewestHour()
    {
        SampleRing ring(ChartView::kCapacity);
        QCOMPARE(ring.capacity(), size_t{18000});
        for (int i = 0; i < 18005; ++i)
            ring.push({i * 0.2, double(i), 0, 0, 0, {}});
        QCOMPARE(ring.size(), size_t{18000});
        QCOMPARE(ring.at(0).level, 5.0);
        QCOMPARE(ring.at(17999).level, 18004.0);
        QCOMPARE(ring.lowerBound(1.0), size_t{0});
        QCOMPARE(ring.lowerBound(3599.9), size_t{18000 - 5});
    }

    // The series it was given: a rising level, a flat flow, no pressure, a current step; each
    // panel's line in its colour where the values put it on its scale of round ticks, with grid
    // lines, the titles with their units, and the pressure panel shrunk to one line.
    void chartDrawsTheSeriesGiven()
    {
        ChartWindow chart;
        chart.resize(800, 640);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.minutesBox()->setValue(1);
        PollValues v;
        v.volumeUnit = "ml";
        v.flowUnit = "ml/h";
        for (int i = 0; i <= 300; ++i) {   // one minute at 5 per second
            v.level = i / 30.0;
            v.flow = 2;
            v.current = i < 150 ? 100 : 300;
            chart.addValues(v, i * 0.2);
        }
        ChartView* view = chart.view();
        const QImage picture = view->grab().toImage();
        const QFontMetrics metrics(view->font());
        const auto colorAt = [&](int panel, double fx, double fy) {
            const QRect plot = view->plotRect(view->rect(), panel, metrics);
            return picture.pixelColor(plot.left() + int(fx * (plot.width() - 1)), plot.top() + int(fy * (plot.height() - 1)));
        };
        // Somewhere in the given column of the plot, from top (0) to bottom (1): the panel's colour.
        const auto rowsOf = [&](int panel, double fx) {
            const QRect plot = view->plotRect(view->rect(), panel, metrics);
            QList<double> rows;
            const int x = plot.left() + int(fx * (plot.width() - 1));
            for (int y = plot.top(); y <= plot.bottom(); ++y)
                if (picture.pixelColor(x, y) == ChartView::colors()[size_t(panel)])
                    rows << double(y - plot.top()) / (plot.height() - 1);
            return rows;
        };
        const auto near = [](const QList<double>& rows, double expected) {
            return !rows.isEmpty() && std::abs(rows.first() - expected) < 0.03 && std::abs(rows.last() - expected) < 0.03;
        };
        // The scales are the round numbers around the values: the level's 0 to 10 from the bottom to
        // the top, the flat flow in the middle of 1.8 to 2.2, the current's 100 to 300.
        QVERIFY2(near(rowsOf(0, 0.0), 1.0), qPrintable(QString::number(rowsOf(0, 0.0).value(0))));
        QVERIFY(near(rowsOf(0, 0.5), 0.5));
        QVERIFY(near(rowsOf(0, 1.0), 0.0));
        QVERIFY(near(rowsOf(1, 0.25), 0.5));
        QVERIFY(near(rowsOf(3, 0.25), 1.0));
        QVERIFY(near(rowsOf(3, 0.75), 0.0));
        QCOMPARE(colorAt(3, 0.25, 0.3), QColor(Qt::white));
        // A grid line at the level's tick 4, where the line is far off (it is at 1 there); none
        // between the ticks.
        const QRect levelPlot = view->plotRect(view->rect(), 0, metrics);
        const int gridY = levelPlot.bottom() - int(std::lround(0.4 * (levelPlot.height() - 1)));
        QCOMPARE(picture.pixelColor(levelPlot.left() + levelPlot.width() / 10, gridY), QColor(232, 232, 232));
        QCOMPARE(picture.pixelColor(levelPlot.left() + levelPlot.width() / 10, gridY - 5), QColor(Qt::white));

        // No pressure read: its panel is one line, and the three others share its room.
        QVERIFY(view->isShrunk(2));
        QCOMPARE(view->plotRect(view->rect(), 2, metrics).height(), 0);
        const int shrunkHeight = view->plotRect(view->rect(), 0, metrics).height();
        v.pressure = 1.5f;
        chart.addValues(v, 60.2);
        QVERIFY(!view->isShrunk(2));
        QVERIFY(view->plotRect(view->rect(), 2, metrics).height() > 0);
        QVERIFY2(shrunkHeight > view->plotRect(view->rect(), 0, metrics).height() * 5 / 4,
                 qPrintable(QString::number(shrunkHeight)));
        v.pressure.reset();
        chart.addValues(v, 60.4);

        TextRecordingDevice device(view->size());
        QPainter painter(&device);
        painter.setFont(view->font());
        view->paintChart(painter, view->rect());
        painter.end();
        const QString minus = QStringLiteral("\u2212");
        for (const QString& text : {QStringLiteral("level [ml]"), QStringLiteral("flow [ml/h]"), QStringLiteral("pressure [bar]"),
                                    QStringLiteral("none: this dosing unit has no high-pressure module"), QStringLiteral("current [mA]"),
                                    QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("1.8"),
                                    QStringLiteral("2.0"), QStringLiteral("2.2"), QStringLiteral("100"), QStringLiteral("150"),
                                    QStringLiteral("300"), minus + QStringLiteral("60 s"), minus + QStringLiteral("45 s"),
                                    minus + QStringLiteral("15 s"), QStringLiteral("0 s")})
            QVERIFY2(device.engine.texts.contains(text), qPrintable(text + ": " + device.engine.texts.join(" | ")));
        for (const char* text : {"no data", "12", "1.9000", "-1 min", "0 min"})
            QVERIFY2(!device.engine.texts.contains(text), qPrintable(QString(text) + ": " + device.engine.texts.join(" | ")));
    }

    // Before any sample every panel is there, with "no data".
    void chartWithoutSamples()
    {
        ChartView view;
        view.resize(600, 400);
        view.setPressureRead(false);
        QVERIFY(!view.isShrunk(2));
        TextRecordingDevice device(view.size());
        QPainter painter(&device);
        view.paintChart(painter, view.rect());
        painter.end();
        QCOMPARE(device.engine.texts.count(QStringLiteral("no data")), 4);
    }

    // Pause freezes the picture while samples go on; resume catches up; the window spans 1 to 60
    // minutes, 2 at first; a change of dosing unit starts afresh.
    void chartControls()
    {
        ChartWindow chart;
        chart.show();
        QCOMPARE(chart.minutesBox()->value(), 2);
        QCOMPARE(chart.view()->span(), 120.0);
        PollValues v;
        chart.addValues(v, 1);
        QTest::mouseClick(chart.pauseButton(), Qt::LeftButton);
        QCOMPARE(chart.pauseButton()->text(), QStringLiteral("Resume"));
        chart.addValues(v, 2);
        QCOMPARE(chart.view()->end(), 1.0);
        QCOMPARE(chart.view()->samples().size(), size_t{2});
        QTest::mouseClick(chart.pauseButton(), Qt::LeftButton);
        QCOMPARE(chart.view()->end(), 2.0);

        chart.minutesBox()->setValue(0);
        QCOMPARE(chart.view()->span(), 60.0);
        chart.minutesBox()->setValue(61);
        QCOMPARE(chart.view()->span(), 3600.0);

        v.dosingUnit = 1;
        chart.addValues(v, 3);
        QCOMPARE(chart.view()->samples().size(), size_t{1});
    }

    // The window's title names the dosing unit; an exported picture has a title line with the
    // dosing unit, the UTC times of the first and last sample in view and the units, above the
    // chart as the window shows it.
    void chartTitleAndExport()
    {
        ChartWindow chart;
        chart.resize(800, 640);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCOMPARE(chart.windowTitle(), QStringLiteral("Live Chart"));
        QCOMPARE(chart.exportTitle(), QStringLiteral("no dosing unit \u00B7 no samples \u00B7 level [], flow [], "
                                                     "pressure [bar], current [mA]"));
        PollValues v;
        v.dosingUnit = 2;
        v.volumeUnit = "\u00B5l";
        v.flowUnit = "\u00B5l/min";
        const std::chrono::sys_days day{std::chrono::year{2026} / 12 / 17};
        const auto start = std::chrono::system_clock::time_point(day) + std::chrono::hours(1);
        for (int i = 0; i <= 1000; ++i) {   // 200 s, of which the last 120 s are in view
            v.level = i;
            chart.addValues(v, 5 + i * 0.2, start + std::chrono::milliseconds(200 * i + 7));
        }
        QCOMPARE(chart.windowTitle(), QStringLiteral("Live Chart \u2013 Dosing Unit 3"));
        const QString title = QStringLiteral("Dosing Unit 3 \u00B7 2026-12-17T01:01:20.007Z to 2026-12-17T01:03:20.007Z "
                                             "\u00B7 level [\u00B5l], flow [\u00B5l/min], pressure [bar], current [mA]");
        QCOMPARE(chart.exportTitle(), title);

        ChartView* view = chart.view();
        QVERIFY(chart.exportPng(path("chart.png")));
        const QImage saved(path("chart.png"));
        const QFontMetrics metrics(view->font());
        const int titleHeight = metrics.height() + 12;
        QCOMPARE(saved.size(), QSize(std::max(view->width(), metrics.horizontalAdvance(title) + 12),
                                     view->height() + titleHeight));
        // The title's text in black on white, above the chart, whose first panel's title follows.
        int dark = 0;
        for (int y = 0; y < titleHeight; ++y)
            for (int x = 0; x < saved.width(); ++x)
                dark += qGray(saved.pixel(x, y)) < 100 ? 1 : 0;
        QVERIFY2(dark > 100, qPrintable(QString::number(dark)));
        const QRect levelPlot = view->plotRect(QRect(0, titleHeight, saved.width(), view->height()), 0, metrics);
        QCOMPARE(saved.pixelColor(levelPlot.right() - 2, levelPlot.top() + 1), ChartView::colors()[0]);   // the newest level, 1000

        // Narrower than its title line: the picture widens instead of cutting it off.
        chart.resize(480, 640);
        QTRY_COMPARE(view->width(), view->minimumWidth());
        QVERIFY(metrics.horizontalAdvance(title) + 12 > view->width());
        QVERIFY(chart.exportPng(path("narrow.png")));
        QCOMPARE(QImage(path("narrow.png")).width(), metrics.horizontalAdvance(title) + 12);
        QVERIFY(!chart.exportPng(path("no/such/folder/chart.png")));
    }
};

int main(int argc, char** argv)
{
    KvlApplication app(argc, argv);
    const QString killedFile = qEnvironmentVariable("KVL_RECORD_UNTIL_KILLED");
    if (!killedFile.isEmpty())
        return recordUntilKilled(killedFile);
    TestRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_recording.moc"
