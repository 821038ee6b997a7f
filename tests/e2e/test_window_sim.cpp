// The window against the simulated pump system, driven as a user would: clicks and keys on the
// real window, the simulated library answering, and time moved on by the test. Each test starts a
// fresh system on a manual clock; the window's timer keeps ticking, but between two moves of the
// clock every tick reads the same state, so what a tick shows is fixed by the clock alone.
#include "app/application.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/library_testing.h"
#include "numtext/numtext.h"
#include "ui/main.h"
#include "tests/window/window_controls.h"
#include "ui/statuslog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <numbers>

using namespace wincontrols;

namespace {

double crossSection(int unit)  // mm²
{
    const kvlsim::UnitConfig u = kvlsim::SystemConfig::defaults().units.at(static_cast<size_t>(unit));
    return std::numbers::pi * u.innerDiameter * u.innerDiameter / 4.0;
}

// The default make-up's full level of unit i, in ml: the cross-section times the upper limit.
double fullLevel(int unit)
{
    return crossSection(unit) * kvlsim::SystemConfig::defaults().units.at(static_cast<size_t>(unit)).limitMax / 1000.0;
}

// What a dose at flow (ml/min) on unit i has not yet dispensed, in ml, once at speed. Connect
// leaves the valve in automatic mode (the box's first state is sent to the unit), so the dose first
// turns the valve to the output, 0.4 s; the start's ramp of 10 mm/s² costs v / 2a seconds more.
double startShortfall(int unit, double flow)
{
    const double v = flow / 60.0 * 1000.0 / crossSection(unit);  // mm/s
    return flow / 60.0 * (0.4 + v / 20.0);
}

}  // namespace

class TestWindowSim : public QObject {
    Q_OBJECT

private:
    kvlsim::ManualClock clock;
    std::unique_ptr<TfrmMain> w;

    template <typename T>
    T* control(const char* name) const
    {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    QPushButton* button(const char* name) const { return control<QPushButton>(name); }
    QLineEdit* field(const char* name) const { return control<QLineEdit>(name); }
    QCheckBox* box(const char* name) const { return control<QCheckBox>(name); }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // Clicks into the field, selects all and types the text over it.
    static void typeInto(QLineEdit* field, const QString& text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

    // Chooses "Dosing Unit <index + 1>" from the keyboard.
    void chooseUnit(int index)
    {
        auto* units = control<QComboBox>("cbDosingUnitList");
        QTest::mouseClick(units->lineEdit(), Qt::LeftButton);
        for (int step = 0; step < units->count() && units->currentIndex() != index; ++step)
            QTest::keyClick(units, units->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        QCOMPARE(units->currentIndex(), index);
    }

    void connectAndChooseUnit(int index)
    {
        click(button("btOpen"));
        QCOMPARE(control<QComboBox>("cbDosingUnitList")->count(), 3);
        chooseUnit(index);
    }

    // Moves the pumps' time on, then waits for the window's next poll tick.
    void advanceAndTick(double seconds)
    {
        clock.advance(seconds);
        QSignalSpy ticked(findPollTimer(w), &QTimer::timeout);
        QVERIFY(ticked.wait(5000));
    }

    double shown(const char* name) const
    {
        bool ok = false;
        const double v = field(name)->text().toDouble(&ok);
        if (!ok)
            qFatal("%s shows no number", name);
        return v;
    }

    QString topLogLine() const { return findStatusLog(w)->line(0); }

    // Direct communication: an entry of the chosen unit written or read as a user does, with the
    // bytes list's position (0: 1 byte, 1: 2 bytes, 2: 4 bytes).
    void writeEntry(const char* index, int bytes, const char* value)
    {
        typeInto(field("edCommIndex"), QString::fromLatin1(index));
        control<QComboBox>("cbCommBytes")->setCurrentIndex(bytes);
        typeInto(field("edCommValue"), QString::fromLatin1(value));
        click(button("btCommWriteObjDict"));
    }
    QString readEntry(const char* index, int bytes)
    {
        typeInto(field("edCommIndex"), QString::fromLatin1(index));
        control<QComboBox>("cbCommBytes")->setCurrentIndex(bytes);
        click(button("btCommReadObjDict"));
        return field("edCommValue")->text();
    }
    static QString hex8(int32_t v) { return QString::fromStdString(numtext::formatHex8(v)); }

private slots:
    // Most tests start with every unit ready to dose; the tours of a new user start as the pumps
    // power up.
    void init()
    {
        qputenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG);
        kvlsim::restartLibrary(clock);
        w = std::make_unique<TfrmMain>();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }

    void cleanup() { w.reset(); }

    // Dose, and watch the level, the bar, the flow and unit 0's flags follow the clock.
    void doseMovesTheLevelWithTime_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<double>("flowShown");
        QTest::addColumn<double>("seconds");  // the dose's duration
        QTest::addColumn<int>("barHalfway");
        QTest::addColumn<int>("barAtEnd");
        QTest::addColumn<bool>("unit0Doses");  // the flags always show unit 0
        QTest::newRow("unit 1: 2 ml at 10 ml/min") << 0 << "2" << "10" << 10.0 << 12.0 << 90 << 80 << true;
        QTest::newRow("unit 2: 0.5 ml at 1 ml/min") << 1 << "0.5" << "1" << 1.0 << 30.0 << 75 << 50 << false;
    }

    void doseMovesTheLevelWithTime()
    {
        QFETCH(int, unit);
        QFETCH(QString, volume);
        QFETCH(QString, flow);
        QFETCH(double, flowShown);
        QFETCH(double, seconds);
        QFETCH(int, barHalfway);
        QFETCH(int, barAtEnd);
        QFETCH(bool, unit0Doses);
        const double full = fullLevel(unit);
        const double dose = volume.toDouble();
        auto* bar = control<QProgressBar>("pbSyringeLevel");

        connectAndChooseUnit(unit);
        advanceAndTick(0);
        QCOMPARE(shown("edSyringeLevelIs"), std::round(full * 1e6) / 1e6);
        QCOMPARE(bar->value(), 100);
        QVERIFY(box("cbDosingFinished")->isChecked());

        typeInto(field("edVol"), volume);
        typeInto(field("edFlow"), flow);
        click(button("btDose"));

        advanceAndTick(seconds / 2);
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (full - dose / 2 + startShortfall(unit, flowShown))) < 1e-6);
        QCOMPARE(bar->value(), barHalfway);
        QVERIFY(qAbs(shown("edFlowRateIs") - flowShown) < 1e-6);
        QCOMPARE(box("cbDosingFinished")->isChecked(), !unit0Doses);
        QVERIFY(box("cbOperational")->isChecked());
        QVERIFY(!box("cbFault")->isChecked());
        QVERIFY(box("cbCalFinished")->isChecked());

        advanceAndTick(seconds / 2 + 1);
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (full - dose)) < 1e-6);
        QCOMPARE(bar->value(), barAtEnd);
        QCOMPARE(field("edFlowRateIs")->text(), QStringLiteral("0.000000"));
        QVERIFY(box("cbDosingFinished")->isChecked());
        QCOMPARE(findStatusLog(w)->lineCount(), 1);  // only the log's first, empty line
    }

    // A dose beyond the syringe's content is refused; the unit stays healthy and doses on.
    void aDoseBeyondTheLimitIsRefused()
    {
        connectAndChooseUnit(0);
        const double full = fullLevel(0);
        typeInto(field("edVol"), QStringLiteral("20"));
        typeInto(field("edFlow"), QStringLiteral("10"));
        click(button("btDose"));
        QCOMPARE(topLogLine(), QStringLiteral("Error: Target beyond the syringe limits"));
        advanceAndTick(1);
        QVERIFY(!box("cbFault")->isChecked());
        QVERIFY(box("cbOperational")->isChecked());
        QCOMPARE(shown("edSyringeLevelIs"), std::round(full * 1e6) / 1e6);

        typeInto(field("edVol"), QStringLiteral("1"));
        const int linesBefore = findStatusLog(w)->lineCount();
        click(button("btDose"));
        QCOMPARE(findStatusLog(w)->lineCount(), linesBefore);
        advanceAndTick(60);
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (full - 1)) < 1e-6);
    }

    // A new user's first tour: the pumps power up as real drives do, disabled and uncalibrated.
    void theFirstTour()
    {
        qunsetenv("KOLVANE_SIM_CONFIG");
        connectAndChooseUnit(0);
        advanceAndTick(0);
        QVERIFY(!box("cbCalFinished")->isChecked());
        QVERIFY(!box("cbOperational")->isChecked());
        QVERIFY(!box("cbFault")->isChecked());
        // The flow field starts at 0.0, which is refused before the unit's state.
        click(button("btDose"));
        QCOMPARE(topLogLine(), QStringLiteral("Error: Flow rate must not be zero"));
        typeInto(field("edVol"), QStringLiteral("2"));
        typeInto(field("edFlow"), QStringLiteral("10"));
        click(button("btDose"));
        QCOMPARE(topLogLine(), QStringLiteral("Error: Dosing unit is disabled: set it operational first"));

        click(button("btSetOperational"));
        advanceAndTick(0.2);
        QVERIFY(box("cbOperational")->isChecked());
        click(button("btCalibrate"));
        advanceAndTick(10);  // the reference run: 2.5 mm/s towards the empty end
        QVERIFY(!box("cbCalFinished")->isChecked());
        QVERIFY(shown("edSyringeLevelIs") < fullLevel(0) * 0.7);
        advanceAndTick(20);
        QVERIFY(box("cbCalFinished")->isChecked());
        QCOMPARE(shown("edSyringeLevelIs"), 0.0);

        click(button("btRefill"));
        advanceAndTick(20);
        QCOMPARE(shown("edSyringeLevelIs"), std::round(fullLevel(0) * 1e6) / 1e6);
        const int linesBefore = findStatusLog(w)->lineCount();
        click(button("btDose"));
        advanceAndTick(13);
        QVERIFY(box("cbDosingFinished")->isChecked());
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (fullLevel(0) - 2)) < 1e-6);
        QCOMPARE(findStatusLog(w)->lineCount(), linesBefore);
    }

    // A configuration file that cannot be read, in a folder with a long name: the window's
    // 128-byte error buffer keeps the system's reason, and the path is what is cut.
    void aMissingConfigurationKeepsItsReasonInTheWindow()
    {
        const QString missing = QDir::tempPath() + QLatin1Char('/') + QString(150, QLatin1Char('x')) +
                                QStringLiteral("/pumps.cfg");
        qputenv("KOLVANE_SIM_CONFIG", missing.toLocal8Bit());
        click(button("btOpen"));
        const QString line = topLogLine();
        const QString start = QStringLiteral("Error: Simulator configuration file cannot be opened (");
        QVERIFY2(line.startsWith(start), qPrintable(line));
        const qsizetype reasonEnd = line.indexOf(QStringLiteral("): "));
        QVERIFY2(reasonEnd > start.size(), qPrintable(line));   // the system's reason, whole
        QCOMPARE(line.size(), QStringLiteral("Error: ").size() + 127);  // cut to the buffer...
        QVERIFY2(missing.startsWith(line.mid(reasonEnd + 3)), qPrintable(line));  // ...in the path
        QCOMPARE(control<QComboBox>("cbDosingUnitList")->count(), 0);
    }

    // The README's recipe for the chart of the high-pressure unit, step by step: slow ramps from a
    // configuration file, Dosing Unit 2 switched on, calibrated (about 65 s) and refilled (about
    // 40 s), a dose of 0.3 ml at 1 ml/min settling at 76 bar, then the same dose against the blocked
    // outlet tripping the drive at its 100 bar limit.
    void theChartRecipe()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile config(folder.filePath(QStringLiteral("slow.cfg")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("unit.1.acceleration = 0.2\n");
        config.close();
        qputenv("KOLVANE_SIM_CONFIG", config.fileName().toLocal8Bit());
        connectAndChooseUnit(1);
        advanceAndTick(0);
        const double full = std::round(fullLevel(1) * 1e6) / 1e6;
        QCOMPARE(shown("edSyringeLevelIs"), full);

        click(button("btSetOperational"));
        click(button("btCalibrate"));
        advanceAndTick(64.9);
        QVERIFY(shown("edSyringeLevelIs") > 0);
        advanceAndTick(0.2);
        QCOMPARE(shown("edSyringeLevelIs"), 0.0);
        QCOMPARE(readEntry("0x6041", 1).toInt(nullptr, 16) & 0x1000, 0x1000);  // homing attained

        click(button("btRefill"));
        advanceAndTick(39.9);
        QVERIFY(shown("edSyringeLevelIs") < full);
        advanceAndTick(0.2);
        QCOMPARE(shown("edSyringeLevelIs"), full);

        typeInto(field("edVol"), QStringLiteral("0.3"));
        typeInto(field("edFlow"), QStringLiteral("1"));
        click(button("btDose"));
        advanceAndTick(15);
        QVERIFY2(qAbs(shown("edPressure") - 76) < 0.5, qPrintable(field("edPressure")->text()));
        advanceAndTick(15);
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (full - 0.3)) < 1e-6);

        writeEntry("0x2F03", 0, "1");
        click(button("btDose"));
        advanceAndTick(30);
        QCOMPARE(readEntry("0x603F", 1), hex8(0xFF10));
        QVERIFY(shown("edSyringeLevelIs") > full - 0.6);  // stopped before the dose's end
    }

    // The fault tour: a following error raised through Direct communication, its code read back,
    // Clear Fault, and the unit off until Operational.
    void theFaultTour()
    {
        connectAndChooseUnit(0);
        writeEntry("0x2F01", 1, "34321");  // a following error, 0x8611
        advanceAndTick(0.2);
        QVERIFY(box("cbFault")->isChecked());
        QVERIFY(!box("cbOperational")->isChecked());
        typeInto(field("edVol"), QStringLiteral("1"));
        typeInto(field("edFlow"), QStringLiteral("10"));
        click(button("btDose"));
        QCOMPARE(topLogLine(), QStringLiteral("Error: Dosing unit is in fault state: clear the fault first"));

        QCOMPARE(readEntry("0x603F", 1), hex8(0x8611));

        click(button("btClearFault"));
        advanceAndTick(0.2);
        QVERIFY(!box("cbFault")->isChecked());
        QVERIFY(!box("cbOperational")->isChecked());
        click(button("btDose"));
        QCOMPARE(topLogLine(), QStringLiteral("Error: Dosing unit is disabled: set it operational first"));
        click(button("btSetOperational"));
        advanceAndTick(0.2);
        QVERIFY(box("cbOperational")->isChecked());
        const int linesBefore = findStatusLog(w)->lineCount();
        click(button("btDose"));
        QCOMPARE(findStatusLog(w)->lineCount(), linesBefore);
    }

    // The connection lost while the window polls: each checked call logs the lost link, Disconnect
    // and Connect work, and the unit is in fault from its heartbeat watch.
    void aLostConnectionWhileThePollRuns()
    {
        connectAndChooseUnit(0);
        writeEntry("0x2F02", 2, "100");  // the link goes in 100 ms
        advanceAndTick(0.05);
        const int linesBefore = findStatusLog(w)->lineCount();
        const QString lost = QStringLiteral("Error: No answer from the pump system: connection lost");
        advanceAndTick(0.2);
        QCOMPARE(topLogLine(), lost);  // the valve read is the poll's checked call
        advanceAndTick(0.2);
        QCOMPARE(findStatusLog(w)->lineCount(), linesBefore + 2);
        QCOMPARE(findStatusLog(w)->line(1), lost);

        click(button("btClose"));
        clock.advance(1);  // past the drives' consumer time
        click(button("btOpen"));
        QCOMPARE(control<QComboBox>("cbDosingUnitList")->count(), 3);
        advanceAndTick(0.2);
        QVERIFY(box("cbFault")->isChecked());
        QCOMPARE(readEntry("0x603F", 1), hex8(0x8130));
    }

    // The valve takes 0.4 s to switch; the poll, which hands the position back, does not reverse a
    // switch in progress: the valve arrives where the user asked.
    void thePollDoesNotFightASwitchInProgress()
    {
        connectAndChooseUnit(0);
        advanceAndTick(0);
        QCOMPARE(field("edValveState")->text(), QStringLiteral("off"));
        click(box("cbValveSwitch"));
        QCOMPARE(field("edValveState")->text(), QStringLiteral("on"));
        for (int i = 0; i < 3; ++i) {
            advanceAndTick(0.1);
            QVERIFY(box("cbValveSwitch")->isChecked());
            QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x0004"));  // still on its way
        }
        advanceAndTick(0.2);
        QVERIFY(box("cbValveSwitch")->isChecked());
        QCOMPARE(field("edValveState")->text(), QStringLiteral("on"));
        QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x0005"));  // arrived at the output
    }

    // The window's flow profile on unit 0: two cycles of four rows (10 s, 5 s, 10 s, 5 s).
    void theFlowProfileAdvancesThroughItsRowsAndCycles()
    {
        connectAndChooseUnit(2);  // the profile's state is unit 0's whatever unit is chosen
        click(button("btFlowProfileStart"));
        struct Step {
            double at;  // seconds since the start
            const char* cycle;
            const char* row;
        };
        const Step steps[] = {
            {0.5, "1", "0"}, {12, "1", "1"}, {17, "1", "2"}, {27, "1", "3"},
            {31, "2", "0"},  {42, "2", "1"}, {59, "2", "3"}, {61, "0", "0"},
        };
        double now = 0;
        for (const Step& s : steps) {
            advanceAndTick(s.at - now);
            now = s.at;
            QCOMPARE(field("edRunningCycle")->text(), QString::fromLatin1(s.cycle));
            QCOMPARE(field("edActiveValue")->text(), QString::fromLatin1(s.row));
            QCOMPARE(box("cbDosingFinished")->isChecked(), s.cycle[0] == '0');
        }
        // Unit 0 ends 2 x (0.05 - 0.025 + 0.05 + 0.008333) ml lower.
        chooseUnit(0);
        advanceAndTick(0);
        QVERIFY(qAbs(shown("edSyringeLevelIs") - (fullLevel(0) - 1.0 / 6.0)) < 1e-6);
    }

    // The general-purpose outputs come back on the chosen unit's digital inputs (bits 15 to 11),
    // beside bit 2, the full syringe at its upper limit.
    void digitalOutputsComeBackOnTheInputs()
    {
        connectAndChooseUnit(0);
        advanceAndTick(0);
        QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x0004"));
        click(box("cbDigOut1"));
        click(box("cbDigOut5"));
        advanceAndTick(0.2);
        QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x8804"));
        click(box("cbDigOut1"));
        click(box("cbDigOut3"));
        advanceAndTick(0.2);
        QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x2804"));

        // Each unit has its own outputs.
        chooseUnit(1);
        advanceAndTick(0.2);
        QCOMPARE(field("edDigitalInputs")->text(), QStringLiteral("0x0004"));
    }
};

int main(int argc, char** argv)
{
    KvlApplication app(argc, argv);
    TestWindowSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_sim.moc"
