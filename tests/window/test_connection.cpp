// Connect and Disconnect, the dosing unit refresh, the units of measure, the poll tick and the
// valve boxes, driven as a user would against the recording fake of the pump library.
#include "app/application.h"
#include "tests/fake/fake_kvl.h"
#include "ui/labellededit.h"
#include "ui/main.h"
#include "ui/statuslog.h"
#include "tests/window/window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <limits>
#include <memory>

using namespace wintest;

namespace {

// The five reads come first, then the three writes. KVL_GetErrorMsg is not in the list, so the
// error lookups that follow a refused call do not show up in what valveCalls() returns.
const char* const kValveCalls[] = {"KVL_IsValveInstalled", "KVL_IsHighPressureModule", "KVL_IsValveAutomaticOn",
                                   "KVL_IsInvertedValveSwitchingOn", "KVL_IsValveSwitchedToOutput",
                                   "KVL_SetValveAutomatic", "KVL_SetInvertedValveSwitching", "KVL_SwitchValve"};

// Filters the fake's call log down to the valve functions. Reads and writes stay interleaved in
// the order they were made, which is what the tests compare. The indexes are spelled out, so a
// name added to the array counts only once it is passed here too.
QStringList valveCalls()
{
    return callsOf({kValveCalls[0], kValveCalls[1], kValveCalls[2], kValveCalls[3], kValveCalls[4], kValveCalls[5],
                    kValveCalls[6], kValveCalls[7]});
}

// Builds what a reader sees in a buffer filled to the brim with copies of a text: whole copies are
// appended until the length is reached, then the excess is cut. "Milliliter" at 64 gives seven
// copies, 70 characters, cut to end in "Mill". The text must not be empty, or the loop would never
// reach a positive length.
QString repeated(const QString& text, int length)
{
    QString out;
    while (out.size() < length)
        out += text;
    return out.left(length);
}

// A unit whose valve and pressure answers match the layout's checked boxes: a refresh flips none.
void scriptSteadyValve()
{
    auto& s = fakekvl::script();
    // A box that changes state while the window takes over a library answer runs its handler, and
    // that sends set calls to the library. Answering 1 to all five keeps the boxes as they are, so
    // tests can compare exact call lists without these extra calls.
    for (const char* name : {"KVL_IsValveInstalled", "KVL_IsHighPressureModule", "KVL_IsValveAutomaticOn",
                             "KVL_IsInvertedValveSwitchingOn", "KVL_IsValveSwitchedToOutput"})
        s.results[name] = 1;
}

// Gives each syringe value its own number, so a value that lands in the wrong field is noticed. A
// function with two outputs takes two entries in output order: 12.5 becomes the length and 60 the
// volume, 1 the lower limit and 59 the upper.
void scriptSyringe()
{
    auto& d = fakekvl::script().doubles;
    d["KVL_GetSyringeParam"] = {12.5, 60};
    d["KVL_GetSyringeLevelMin"] = {0.5};
    d["KVL_GetSyringeLevelMax"] = {20};
    d["KVL_GetFlowRateMax"] = {3.25};
    d["KVL_GetSyringeLimits"] = {1, 59};
}

}  // namespace

// QtTest runs the private slots as tests and pairs each slot with the one of the same name ending
// in _data, whose rows it repeats the test for. Window and fake are rebuilt around every run, so
// no test depends on another having run before it.
class TestConnection : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> w;

    // The qualified name is needed: inside the class the plain name finds this member, not the
    // helper. After the helper returns the window is connected and the poll timer is stopped, so
    // the tests call the tick by hand. Tests that need the timer click btOpen themselves or start
    // it again.
    void connectWindow() { wintest::connectWindow(*w); }

    // Row 0 is the newest entry. When two errors are reported in a row, the later one is at 0 and
    // the earlier one at 1.
    QString logLine(int row) const { return findStatusLog(w)->line(row); }
    // A successful connect leaves exactly one line, so tests expect 1 plus the number of errors
    // they provoke.
    int logLines() const { return findStatusLog(w)->lineCount(); }

    // The three captions that carry the volume unit in brackets, in a fixed order: current level,
    // volume to dose, maximum level. The tests compare the list as a whole, so a caption that kept
    // the old unit is caught.
    QStringList volumeCaptions() const
    {
        return {findLabelledEdit(w, "edSyringeLevelIs")->EditLabel()->text(), findLabel(w, "lblVolume")->text(),
                findLabelledEdit(w, "edSyringeLevelMax")->EditLabel()->text()};
    }
    QStringList flowCaptions() const
    {
        return {findLabelledEdit(w, "edFlowRateIs")->EditLabel()->text(), findLabel(w, "lblFlowRate")->text(),
                findLabelledEdit(w, "edFlowrateMax")->EditLabel()->text()};
    }
    // The order is maximum flow rate, maximum level, minimum level, lower limit, upper limit. This
    // is the order of the display, not of the library reads, where the minimum level comes first.
    // With scriptSyringe() it yields 3.25, 20, 0.5, 1, 59.
    QStringList heldFields() const
    {
        return {findLabelledEdit(w, "edFlowrateMax")->text(), findLabelledEdit(w, "edSyringeLevelMax")->text(),
                findLabelledEdit(w, "edSyringeLevelMin")->text(),
                findLabelledEdit(w, "edLimitMin")->text(), findLabelledEdit(w, "edLimitMax")->text()};
    }

private slots:
    // Runs before each test and before each data row. The fake is reset before the window is
    // built, so the window never meets answers or recorded calls left from an earlier run. If the
    // window does not appear, the check fails here and QtTest does not run the test body.
    void init()
    {
        fakekvl::reset();
        w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup()
    {
        // The window goes first, so any library call made during its destruction still meets the
        // scripted fake, and the reset that follows wipes it from the log.
        w.reset();
        fakekvl::reset();
    }

    void connectReadsTheSystemInOrder()
    {
        scriptSteadyValve();
        scriptSyringe();
        connectWindow();

        // The order is part of the contract: open, count the dosing units, fill the volume list,
        // fill the flow list, then refresh unit 0. The refresh ends by asking for the active units
        // a second time to build the captions, flow before volume. An asterisk stands for a
        // pointer argument; 16 and 64 are the sizes of the short and long text buffers. No set
        // call appears because scriptSteadyValve() makes no box flip.
        const QStringList expected{
            "KVL_OpenDevice(1,*)",
            "KVL_GetNumberOfDosingUnits(42)",
            "KVL_GetNumberOfVolumeUnits(42)",
            "KVL_GetVolumeUnitString(42,0,*,16,*,64)",
            "KVL_GetVolumeUnitString(42,1,*,16,*,64)",
            "KVL_GetNumberOfFlowUnits(42)",
            "KVL_GetFlowUnitString(42,0,*,16,*,64)",
            "KVL_GetFlowUnitString(42,1,*,16,*,64)",
            "KVL_GetActiveVolumeUnit(42,0)",
            "KVL_GetActiveFlowUnit(42,0)",
            "KVL_GetSyringeParam(42,0,*,*)",
            "KVL_GetSyringeLevelMin(42,0,*)",
            "KVL_GetSyringeLevelMax(42,0,*)",
            "KVL_GetFlowRateMax(42,0,*)",
            "KVL_GetSyringeLimits(42,0,*,*)",
            "KVL_IsValveInstalled(42,0)",
            "KVL_IsHighPressureModule(42,0)",
            "KVL_IsValveAutomaticOn(42,0)",
            "KVL_IsInvertedValveSwitchingOn(42,0)",
            "KVL_IsValveSwitchedToOutput(42,0)",
            "KVL_GetActiveFlowUnit(42,0)",
            "KVL_GetFlowUnitString(42,0,*,16,*,64)",
            "KVL_GetActiveVolumeUnit(42,0)",
            "KVL_GetVolumeUnitString(42,0,*,16,*,64)",
        };
        QCOMPARE(qstrings(fakekvl::callTexts()), expected);

        QCOMPARE(w->DeviceHandle, 42u);
        QCOMPARE(findStatusBar(w)->currentMessage(), QString("Connected"));
        QCOMPARE(findList(w, "cbDosingUnitList")->count(), 2);
        QCOMPARE(findList(w, "cbDosingUnitList")->itemText(0), QString("Dosing Unit 1"));
        QCOMPARE(findList(w, "cbDosingUnitList")->itemText(1), QString("Dosing Unit 2"));
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), 0);
        QCOMPARE(findList(w, "cbVolumeUnits")->itemText(1), QString("Mikroliter"));
        QCOMPARE(findList(w, "cbFlowRateUnits")->itemText(0), QString("Milliliter per minute"));
        // Values taken over by the refresh are shown in their shortest form, unlike the level and
        // flow fields of the tick, which have six fixed decimals.
        QCOMPARE(findLabelledEdit(w, "edSyringeLen")->text(), QString("12.5"));
        QCOMPARE(findLabelledEdit(w, "edSyringeVol")->text(), QString("60"));
        QCOMPARE(heldFields(), (QStringList{"3.25", "20", "0.5", "1", "59"}));
        QCOMPARE(flowCaptions(), (QStringList{"Flowrate Is (ml/min)", "Flowrate (ml/min)", "Maximum Flowrate (ml/min)"}));
        QCOMPARE(volumeCaptions(), (QStringList{"Syringe Level Is (ml)", "Volume (ml)", "Maximum Syringe Level (ml)"}));
        QCOMPARE(logLines(), 1);
    }

    void connectTwiceMakesNoCall()
    {
        scriptSteadyValve();
        connectWindow();
        fakekvl::clearCalls();
        click(findButton(w, "btOpen"));
        QVERIFY(fakekvl::calls().empty());
        // connectWindow() left the timer stopped, so a timer still idle here shows that the second
        // click returned before the step that starts the poll.
        QVERIFY(!findPollTimer(w)->isActive());
    }

    // The refresh at the end of Connect does not decide whether the connection counts as made.
    void connectWithoutUnitsOrWithFailingRefresh_data()
    {
        // With no dosing units the list has no selection, and its index of -1 is passed to the
        // library as the unit number. The refresh is not skipped in that case, which is why the
        // first two rows expect -1 rather than no calls.
        QTest::addColumn<int>("dosingUnits");
        QTest::addColumn<int>("activeVolumeResult");
        QTest::addColumn<int>("expectedUnit");
        QTest::newRow("no dosing units") << 0 << 0 << -1;
        QTest::newRow("no dosing units, refresh refused") << 0 << -7 << -1;
        QTest::newRow("first refresh read refused") << 2 << -7 << 0;
    }
    void connectWithoutUnitsOrWithFailingRefresh()
    {
        QFETCH(int, dosingUnits);
        QFETCH(int, activeVolumeResult);
        QFETCH(int, expectedUnit);
        scriptSteadyValve();
        fakekvl::script().dosingUnits = dosingUnits;
        // A 0 in the data row means that the fake keeps its normal answer, the index of the active
        // unit. Only a negative result counts as a refusal.
        if (activeVolumeResult != 0)
            fakekvl::script().results["KVL_GetActiveVolumeUnit"] = activeVolumeResult;

        // Clicked directly instead of through connectWindow(), because the checks at the end need
        // the poll timer still running.
        click(findButton(w, "btOpen"));

        QCOMPARE(findList(w, "cbDosingUnitList")->count(), dosingUnits);
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), dosingUnits > 0 ? 0 : -1);
        QCOMPARE(findList(w, "cbVolumeUnits")->count(), 2);
        QCOMPARE(findList(w, "cbFlowRateUnits")->count(), 2);
        int perUnitCalls = 0;
        for (const auto& c : fakekvl::calls()) {
            // Calls that take no unit are recorded with unit -1, the same number the refresh uses
            // when there are no dosing units. Names containing "Active" belong to calls that do
            // take a unit, so they are checked even at -1; otherwise the first two rows would
            // check nothing.
            if (c.unit != -1 || c.name.find("Active") != std::string::npos) {
                QCOMPARE(c.unit, expectedUnit);
                ++perUnitCalls;
            }
        }
        if (activeVolumeResult < 0) {
            // The active volume unit is the first read of the refresh. Refusing it leaves exactly
            // one call that names a unit, so nothing after it ran.
            QCOMPARE(perUnitCalls, 1);
            QCOMPARE(logLine(0), QString("Error: Fake error %1").arg(activeVolumeResult));
        } else {
            QCOMPARE(fakekvl::count("KVL_GetSyringeLimits"), 1);
            // Two reads fill the list with its two entries and the third fetches the short text
            // for the captions, so 3 shows that the refresh ran to its end.
            QCOMPARE(fakekvl::count("KVL_GetVolumeUnitString"), 3);
            QCOMPARE(logLines(), 1);
        }
        QCOMPARE(findStatusBar(w)->currentMessage(), QString("Connected"));
        QVERIFY(findPollTimer(w)->isActive());
        // The poll runs on its own.
        QTRY_VERIFY(fakekvl::count("KVL_GetSyringeLevelIs") > 0);
    }

    void connectStopsAtARefusedRead_data()
    {
        // The rows follow the order in which Connect reads. The last number in results is the
        // refusal and those before it are successes: {0, -6} lets the first volume text through
        // and refuses the second, which leaves one list entry. The handle is 0 only when the open
        // itself fails, as later failures do not close the device.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<uint>("handle");
        QTest::addColumn<int>("volumeEntries");
        QTest::addColumn<int>("flowEntries");
        QTest::newRow("open") << "KVL_OpenDevice" << QList<int>{-3} << 0u << 0 << 0;
        QTest::newRow("dosing units") << "KVL_GetNumberOfDosingUnits" << QList<int>{-4} << 42u << 0 << 0;
        QTest::newRow("volume units") << "KVL_GetNumberOfVolumeUnits" << QList<int>{-5} << 42u << 0 << 0;
        QTest::newRow("second volume unit text") << "KVL_GetVolumeUnitString" << QList<int>{0, -6} << 42u << 1 << 0;
        QTest::newRow("flow units") << "KVL_GetNumberOfFlowUnits" << QList<int>{-7} << 42u << 2 << 0;
        QTest::newRow("first flow unit text") << "KVL_GetFlowUnitString" << QList<int>{-8} << 42u << 2 << 0;
    }
    void connectStopsAtARefusedRead()
    {
        QFETCH(QString, function);
        QFETCH(QList<int>, results);
        QFETCH(uint, handle);
        QFETCH(int, volumeEntries);
        QFETCH(int, flowEntries);
        // Queued answers are used up one per call, so a single function can succeed first and fail
        // later. An entry in results would answer the same way on every call.
        auto& queue = fakekvl::script().queued[function.toStdString()];
        queue.assign(results.begin(), results.end());

        click(findButton(w, "btOpen"));

        const auto calls = fakekvl::calls();
        // The refused call must be followed by the lookup of its error text and by nothing else.
        // Even in the "open" row there are two calls, so the index size minus 2 stays valid.
        QCOMPARE(QString::fromStdString(calls.back().name), QString("KVL_GetErrorMsg"));
        QCOMPARE(QString::fromStdString(calls[calls.size() - 2].name), function);
        QCOMPARE(logLine(0), QString("Error: Fake error %1").arg(results.back()));
        // The refresh begins with this read, so a count of 0 shows that it was never started.
        QCOMPARE(fakekvl::count("KVL_GetActiveVolumeUnit"), 0);
        QCOMPARE(findList(w, "cbVolumeUnits")->count(), volumeEntries);
        QCOMPARE(findList(w, "cbFlowRateUnits")->count(), flowEntries);
        // Filling a list selects nothing: only the refresh, which did not run, selects the units.
        QCOMPARE(findList(w, "cbVolumeUnits")->currentIndex(), -1);
        QCOMPARE(findList(w, "cbVolumeUnits")->currentText(), QString());
        QCOMPARE(findList(w, "cbFlowRateUnits")->currentIndex(), -1);
        QCOMPARE(w->DeviceHandle, handle);
        // The status follows the success of the whole Connect, not the handle: it reads "Not
        // connected" even in the rows where the handle is already 42.
        QCOMPARE(findStatusBar(w)->currentMessage(), QString("Not connected"));
        QVERIFY(!findPollTimer(w)->isActive());

        // Half open: with the handle set, Connect does nothing until a Disconnect clears it.
        if (handle != 0) {
            fakekvl::clearCalls();
            click(findButton(w, "btOpen"));
            QVERIFY(fakekvl::calls().empty());
        }
    }

    // The refresh writes the list selections and the syringe geometry at once, but the five held
    // values only after every read of them succeeded.
    void refreshStopsBeforeTheHeldValues_data()
    {
        // The rows are in the order of the refresh's own reads, and each one lets the reads before
        // it succeed. The last row refuses nothing and checks that all five values do arrive.
        QTest::addColumn<QString>("refused");
        QTest::newRow("level min") << "KVL_GetSyringeLevelMin";
        QTest::newRow("level max") << "KVL_GetSyringeLevelMax";
        QTest::newRow("flow rate max") << "KVL_GetFlowRateMax";
        QTest::newRow("limits") << "KVL_GetSyringeLimits";
        QTest::newRow("nothing refused") << "";
    }
    void refreshStopsBeforeTheHeldValues()
    {
        QFETCH(QString, refused);
        scriptSteadyValve();
        scriptSyringe();
        connectWindow();

        auto& s = fakekvl::script();
        // The numbers differ from those of scriptSyringe() in every field, so after the choice
        // each field shows whether it holds the old unit's value or the new one's.
        s.doubles["KVL_GetSyringeParam"] = {20, 80};
        s.doubles["KVL_GetSyringeLevelMin"] = {1};
        s.doubles["KVL_GetSyringeLevelMax"] = {40};
        s.doubles["KVL_GetFlowRateMax"] = {6};
        s.doubles["KVL_GetSyringeLimits"] = {2, 78};
        s.activeVolumeUnit = 1;
        s.activeFlowUnit = 1;
        if (!refused.isEmpty())
            s.results[refused.toStdString()] = -9;
        fakekvl::clearCalls();

        chooseEntry(findList(w, "cbDosingUnitList"), 1);

        QCOMPARE(QString::fromStdString(fakekvl::calls().front().text()), QString("KVL_GetActiveVolumeUnit(42,1)"));
        // The lists already show the new unit's choices, because they are set right after the
        // active units are read and before any of the reads that can be refused here.
        QCOMPARE(findList(w, "cbVolumeUnits")->currentIndex(), 1);
        QCOMPARE(findList(w, "cbFlowRateUnits")->currentIndex(), 1);
        QCOMPARE(findLabelledEdit(w, "edSyringeLen")->text(), QString("20"));
        QCOMPARE(findLabelledEdit(w, "edSyringeVol")->text(), QString("80"));
        if (refused.isEmpty()) {
            QCOMPARE(heldFields(), (QStringList{"6", "40", "1", "2", "78"}));
            QCOMPARE(volumeCaptions().front(), QString("Syringe Level Is (\u00B5l)"));
            QCOMPARE(flowCaptions().front(), QString("Flowrate Is (ml/h)"));
            QCOMPARE(logLines(), 1);
        } else {
            // The last call is the error text lookup, so the one before it must be the refused
            // read. The valve reads come after the syringe limits and are therefore not reached.
            QCOMPARE(QString::fromStdString(fakekvl::calls()[fakekvl::calls().size() - 2].name), refused);
            QCOMPARE(fakekvl::count("KVL_IsValveInstalled"), 0);
            QCOMPARE(heldFields(), (QStringList{"3.25", "20", "0.5", "1", "59"}));
            // The captions are written at the end of the refresh. After a refusal they still name
            // ml, while the list beside them already shows entry 1.
            QCOMPARE(volumeCaptions().front(), QString("Syringe Level Is (ml)"));
            QCOMPARE(flowCaptions().front(), QString("Flowrate Is (ml/min)"));
            QCOMPARE(logLine(0), QString("Error: Fake error -9"));
        }
    }

    // Choosing a unit: the installed and pressure boxes are set first, so a flip of either sends the
    // automatic state still shown for the old unit to the new one, before its own mode is read.
    void unitChoiceSendsTheOldAutomaticStateFirst()
    {
        scriptSteadyValve();
        auto& s = fakekvl::script();
        // A key with "@" and a unit number answers for that unit alone; other units keep the
        // answer stored under the plain name. Here unit 0 reports automatic off and unit 1 reports
        // no high pressure module, so going from 0 to 1 flips two boxes.
        s.results["KVL_IsValveAutomaticOn@0"] = 0;
        s.results["KVL_IsHighPressureModule@1"] = 0;
        std::vector<std::chrono::steady_clock::time_point> times;
        // Adds one time stamp per recorded call, so times[i] belongs to calls()[i]. This holds
        // only while the two are cleared together, as is done before the unit is chosen.
        s.onCall = [&times](const fakekvl::Call&) { times.push_back(std::chrono::steady_clock::now()); };

        connectWindow();
        // The automatic box starts checked. The answer 0 unchecks it, and its handler sends 0 back
        // to the unit and reads the mode again, all before the refresh goes on to the inverted
        // mode.
        QCOMPARE(valveCalls(), (QStringList{"KVL_IsValveInstalled(42,0)", "KVL_IsHighPressureModule(42,0)",
                                            "KVL_IsValveAutomaticOn(42,0)", "KVL_SetValveAutomatic(42,0,0)",
                                            "KVL_IsValveAutomaticOn(42,0)", "KVL_IsInvertedValveSwitchingOn(42,0)",
                                            "KVL_IsValveSwitchedToOutput(42,0)"}));
        QVERIFY(!findCheckBox(w, "cbValveAutomatic")->isChecked());
        QCOMPARE(findEdit(w, "edValveAutomatic")->text(), QString("off"));

        fakekvl::clearCalls();
        times.clear();
        chooseEntry(findList(w, "cbDosingUnitList"), 1);

        // Unit 1 answers 0 for the pressure module, so that box flips and its handler sends the 0
        // still shown for unit 0, then reads back. Next the refresh reads unit 1's own mode, gets
        // 1, and the automatic box flips. That sends 1 and reads back once more, which explains
        // the two adjacent reads.
        QCOMPARE(valveCalls(), (QStringList{"KVL_IsValveInstalled(42,1)", "KVL_IsHighPressureModule(42,1)",
                                            "KVL_SetValveAutomatic(42,1,0)", "KVL_IsValveAutomaticOn(42,1)",
                                            "KVL_IsValveAutomaticOn(42,1)", "KVL_SetValveAutomatic(42,1,1)",
                                            "KVL_IsValveAutomaticOn(42,1)", "KVL_IsInvertedValveSwitchingOn(42,1)",
                                            "KVL_IsValveSwitchedToOutput(42,1)"}));
        QVERIFY(findCheckBox(w, "cbValveAutomatic")->isChecked());
        QCOMPARE(findEdit(w, "edValveAutomatic")->text(), QString("on"));
        // Each mode is read back only after the 100 ms wait.
        const auto& calls = fakekvl::calls();
        // The call after a set is its read back, so the gap between neighbouring time stamps is
        // the wait. Writing the bound as i + 1 < size keeps times[i + 1] in range and is also
        // correct for an empty log.
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].name == "KVL_SetValveAutomatic")
                QVERIFY(times[i + 1] - times[i] >= std::chrono::milliseconds(100));
    }

    // The refresh enables the valve's six controls for a unit with a valve and disables them for
    // one without; a failed read leaves them as they are. The two configuration boxes stay enabled.
    void refreshEnablesTheValveControls()
    {
        scriptSteadyValve();
        connectWindow();
        QWidget* const controls[] = {findCheckBox(w, "cbValveAutomatic"), findCheckBox(w, "cbInvertedValve"),
                                     findCheckBox(w, "cbValveSwitch"), findEdit(w, "edValveAutomatic"),
                                     findEdit(w, "edInvertedValve"), findEdit(w, "edValveState")};
        struct Step {
            int unit;
            int installed;   // the library's answer for that unit
            bool enabled;
        };
        // Each failed read (-4) comes once after a disabled state and once after an enabled one,
        // so it must preserve the state rather than set a fixed one. The units alternate, starting
        // from unit 0 after the connect, so every step chooses a different entry.
        const Step steps[] = {{1, 0, false}, {0, -4, false}, {1, 1, true}, {0, -4, true}, {1, 0, false}};
        for (const Step& step : steps) {
            fakekvl::script().results["KVL_IsValveInstalled@" + std::to_string(step.unit)] = step.installed;
            chooseEntry(findList(w, "cbDosingUnitList"), step.unit);
            for (QWidget* control : controls)
                QVERIFY2(control->isEnabled() == step.enabled, qPrintable(control->objectName()));
            QVERIFY(findCheckBox(w, "cbValveInstalled")->isEnabled() && findCheckBox(w, "cbHighPressure")->isEnabled());
        }
    }

    // A valve mode is read back only after the 100 ms wait that follows setting it.
    void valveModeReadBackWaits_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("read");
        QTest::newRow("Valve Automatic") << "cbValveAutomatic" << "KVL_SetValveAutomatic" << "KVL_IsValveAutomaticOn";
        QTest::newRow("Inverted Valve") << "cbInvertedValve" << "KVL_SetInvertedValveSwitching"
                                        << "KVL_IsInvertedValveSwitchingOn";
    }
    void valveModeReadBackWaits()
    {
        QFETCH(QString, box);
        QFETCH(QString, set);
        QFETCH(QString, read);
        scriptSteadyValve();
        connectWindow();
        fakekvl::clearCalls();
        // Created after the connect and after the log is cleared, so that the click below is what
        // gets measured.
        CallTimes times;

        click(w->findChild<QCheckBox*>(box));

        // The box was checked, so the click unchecks it and sends 0. Exactly one set and one read
        // follow, with no other refresh of the unit.
        QCOMPARE(qstrings(fakekvl::callTexts()), (QStringList{set + "(42,0,0)", read + "(42,0)"}));
        const auto waited = times.between(set.toStdString(), read.toStdString());
        // Must be checked before the next line dereferences it; it is empty when the two calls
        // were not both seen.
        QVERIFY(waited);
        QVERIFY(*waited >= std::chrono::milliseconds(100));
    }

    void pressureFieldFollowsTheModule()
    {
        scriptSteadyValve();
        fakekvl::script().results["KVL_IsHighPressureModule@1"] = 0;
        connectWindow();
        // isHidden() tells whether the widget itself was hidden, regardless of whether its parents
        // are on screen. The field and its label are separate widgets, so both are checked.
        QVERIFY(!findLabelledEdit(w, "edPressure")->isHidden());
        QVERIFY(!findLabelledEdit(w, "edPressure")->EditLabel()->isHidden());

        chooseEntry(findList(w, "cbDosingUnitList"), 1);
        QVERIFY(!findCheckBox(w, "cbHighPressure")->isChecked());
        QVERIFY(findLabelledEdit(w, "edPressure")->isHidden());
        QVERIFY(findLabelledEdit(w, "edPressure")->EditLabel()->isHidden());
        fakekvl::clearCalls();
        // The tick asks for the pressure only while the module box is checked. Without the module
        // the library is not called at all, instead of being called and refused.
        w->tmrGuiUpdateTimer();
        QCOMPARE(fakekvl::count("KVL_GetPressureIs"), 0);

        chooseEntry(findList(w, "cbDosingUnitList"), 0);
        QVERIFY(findCheckBox(w, "cbHighPressure")->isChecked());
        QVERIFY(!findLabelledEdit(w, "edPressure")->isHidden());
        QVERIFY(!findLabelledEdit(w, "edPressure")->EditLabel()->isHidden());
        fakekvl::clearCalls();
        w->tmrGuiUpdateTimer();
        QCOMPARE(fakekvl::count("KVL_GetPressureIs"), 1);
    }

    // Level, current, valve, flow rate, pressure and inputs are read for the selected unit 1. The
    // four status flags and the flow profile state are asked of unit 0 whatever is selected, so
    // the expected list mixes both unit numbers.
    void tickReadsTheSelectedUnitAndFlagsOfUnitZero()
    {
        scriptSteadyValve();
        connectWindow();
        chooseEntry(findList(w, "cbDosingUnitList"), 1);
        auto& s = fakekvl::script();
        s.doubles["KVL_GetSyringeLevelMax"] = {10};
        s.doubles["KVL_GetSyringeLevelIs"] = {2.5};
        s.doubles["KVL_GetFlowRateIs"] = {0.125};
        s.doubles["KVL_GetPressureIs"] = {1.5};
        s.ints["KVL_GetCurrentIs"] = {-12};
        s.ints["KVL_GetFlowProfileState"] = {3, 7};
        s.ints["KVL_ReadAnalogInput"] = {-5, 1200};
        s.ints["KVL_ReadDigInputs"] = {0x8000};
        // The two units give opposite answers, so the checked fault box further down proves that
        // the flag came from unit 0 and not from the selected unit.
        s.results["KVL_IsInFaultState@0"] = 1;
        s.results["KVL_IsInFaultState@1"] = 0;
        s.results["KVL_IsDosingFinished"] = -1;
        fakekvl::clearCalls();

        w->tmrGuiUpdateTimer();

        const QStringList expected{
            "KVL_GetSyringeLevelMax(42,1,*)",
            "KVL_GetSyringeLevelIs(42,1,*)",
            "KVL_GetCurrentIs(42,1,*)",
            "KVL_IsValveSwitchedToOutput(42,1)",
            "KVL_GetFlowRateIs(42,1,*)",
            "KVL_IsDosingFinished(42,0)",
            "KVL_IsCalibrationFinished(42,0)",
            "KVL_IsOperational(42,0)",
            "KVL_IsInFaultState(42,0)",
            "KVL_GetFlowProfileState(42,0,*,*)",
            "KVL_GetPressureIs(42,1,*)",
            "KVL_ReadAnalogInput(42,1,0,*)",
            "KVL_ReadAnalogInput(42,1,1,*)",
            "KVL_ReadDigInputs(42,1,*)",
        };
        QCOMPARE(qstrings(fakekvl::callTexts()), expected);
        QCOMPARE(findLabelledEdit(w, "edSyringeLevelIs")->text(), QString("2.500000"));
        // A level of 2.5 against a maximum of 10 is 25 percent. Both numbers come from the same
        // tick, since the maximum is read again each time.
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->value(), 25);
        QCOMPARE(findLabelledEdit(w, "edCurrentIs")->text(), QString("-12"));
        QCOMPARE(findEdit(w, "edValveState")->text(), QString("on"));
        QCOMPARE(findLabelledEdit(w, "edFlowRateIs")->text(), QString("0.125000"));
        QVERIFY(findCheckBox(w, "cbFault")->isChecked());
        QVERIFY(findCheckBox(w, "cbDosingFinished")->isChecked());   // a failed query is not 0
        // Nothing is scripted for these two flags, so the fake answers 0 and the boxes stay
        // unchecked.
        QVERIFY(!findCheckBox(w, "cbCalFinished")->isChecked());
        QVERIFY(!findCheckBox(w, "cbOperational")->isChecked());
        QCOMPARE(findLabelledEdit(w, "edRunningCycle")->text(), QString("3"));
        QCOMPARE(findLabelledEdit(w, "edActiveValue")->text(), QString("7"));
        QCOMPARE(findLabelledEdit(w, "edPressure")->text(), QString("1.5"));
        QCOMPARE(findEdit(w, "edAnalogInput1")->text(), QString("-5 mV"));
        QCOMPARE(findEdit(w, "edAnalogInput2")->text(), QString("1200 mV"));
        // Only bit 15 is set, so a value handled as a signed 16-bit number would show extra
        // leading digits.
        QCOMPARE(findEdit(w, "edDigitalInputs")->text(), QString("0x8000"));
        // The refused dosing query neither adds a log line nor asks for an error text; the tick
        // treats that answer as a flag, not as a failure to report.
        QCOMPARE(logLines(), 1);
    }

    // Reads that fail write nothing: the fields show 0, and channel 1 shows channel 0's value
    // because both go through one variable.
    void tickWithRefusedReadsShowsZero()
    {
        scriptSteadyValve();
        connectWindow();
        auto& s = fakekvl::script();
        for (const char* name : {"KVL_GetSyringeLevelMax", "KVL_GetSyringeLevelIs", "KVL_GetFlowRateIs",
                                 "KVL_GetPressureIs", "KVL_GetCurrentIs", "KVL_GetFlowProfileState",
                                 "KVL_ReadDigInputs"})
            s.results[name] = -1;
        // These values are scripted although the calls are refused. If a refused call still wrote
        // its output, 7, 2, 9 or the others would show up in the fields instead of 0.
        s.doubles["KVL_GetSyringeLevelIs"] = {7};
        s.doubles["KVL_GetPressureIs"] = {2};
        s.ints["KVL_GetCurrentIs"] = {9};
        s.ints["KVL_GetFlowProfileState"] = {4, 5};
        s.ints["KVL_ReadDigInputs"] = {3};
        s.ints["KVL_ReadAnalogInput"] = {-5, 1200};
        // Channel 0 succeeds and writes -5. Channel 1 is refused, so its 1200 is never written and
        // the shared variable still holds -5 when the second field is filled.
        s.queued["KVL_ReadAnalogInput"] = {0, -1};

        w->tmrGuiUpdateTimer();

        // The level and its maximum are both 0 here, which gives no position. The bar therefore
        // keeps the 50 it had before the tick.
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->value(), 50);
        QCOMPARE(findLabelledEdit(w, "edSyringeLevelIs")->text(), QString("0.000000"));
        QCOMPARE(findLabelledEdit(w, "edFlowRateIs")->text(), QString("0.000000"));
        QCOMPARE(findLabelledEdit(w, "edCurrentIs")->text(), QString("0"));
        QCOMPARE(findLabelledEdit(w, "edPressure")->text(), QString("0"));
        QCOMPARE(findLabelledEdit(w, "edRunningCycle")->text(), QString("0"));
        QCOMPARE(findLabelledEdit(w, "edActiveValue")->text(), QString("0"));
        QCOMPARE(findEdit(w, "edAnalogInput1")->text(), QString("-5 mV"));
        QCOMPARE(findEdit(w, "edAnalogInput2")->text(), QString("-5 mV"));
        QCOMPARE(findEdit(w, "edDigitalInputs")->text(), QString("0x0000"));
    }

    void commaLocaleKeepsThePeriodInFixedTexts()
    {
        scriptSteadyValve();
        connectWindow();
        // The guard needs a name: an unnamed temporary would be gone at the end of this statement,
        // before the tick runs.
        LocaleGuard guard(w.get(), commaLocale());
        auto& s = fakekvl::script();
        s.doubles["KVL_GetSyringeLevelIs"] = {0.25};
        s.doubles["KVL_GetFlowRateIs"] = {-1.5};
        s.doubles["KVL_GetPressureIs"] = {1.5};

        w->tmrGuiUpdateTimer();

        QCOMPARE(findLabelledEdit(w, "edSyringeLevelIs")->text(), QString("0.250000"));
        QCOMPARE(findLabelledEdit(w, "edFlowRateIs")->text(), QString("-1.500000"));
        // The pressure is formatted with the window's locale and gets the comma. The level and
        // flow texts above have six fixed decimals and a period in any locale.
        QCOMPARE(findLabelledEdit(w, "edPressure")->text(), QString("1,5"));
    }

    void barPosition_data()
    {
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("levelMax");
        QTest::addColumn<int>("position");
        // The position is the level as a percentage of the maximum, cut to a whole number and then
        // held within 0 to 100. Cutting rather than rounding turns 99.9 into 99, so a bar at 100
        // means that the maximum was really reached.
        QTest::newRow("half") << 5.0 << 10.0 << 50;
        QTest::newRow("0.999 stays below 100") << 0.999 << 1.0 << 99;
        // The double nearest to 0.7 is slightly below it. In plain double arithmetic the product
        // with 100 rounds up to 70, while extended precision keeps 69.99... and the cut gives 69.
        QTest::newRow("0.7 of 1 in extended precision") << 0.7 << 1.0 << 69;
        QTest::newRow("over the maximum") << 2.0 << 1.0 << 100;
        QTest::newRow("below zero") << -1.0 << 1.0 << 0;
        // The ratio of 1e600 does not fit in a double and would become infinite, which would leave
        // the bar unchanged. In extended precision it is still finite, so it is limited to 100.
        QTest::newRow("huge finite ratio") << 1e300 << 1e-300 << 100;
        // No finite position: the bar keeps the 30 of the tick before.
        QTest::newRow("maximum 0") << 1.0 << 0.0 << 30;
        QTest::newRow("0 of 0") << 0.0 << 0.0 << 30;
        QTest::newRow("level not a number") << std::numeric_limits<double>::quiet_NaN() << 1.0 << 30;
        QTest::newRow("level infinite") << inf << 1.0 << 30;
        // A finite level divided by an infinite maximum is 0, a finite position, so the bar moves
        // to 0 instead of keeping its old value.
        QTest::newRow("maximum infinite") << 1.0 << inf << 0;
    }
    void barPosition()
    {
        QFETCH(double, level);
        QFETCH(double, levelMax);
        QFETCH(int, position);
        scriptSteadyValve();
        connectWindow();
        auto& s = fakekvl::script();
        // The first tick puts the bar at 30, a position that no finite row expects. A 30 after the
        // second tick can therefore only mean that the bar was left alone.
        s.doubles["KVL_GetSyringeLevelIs"] = {3};
        s.doubles["KVL_GetSyringeLevelMax"] = {10};
        w->tmrGuiUpdateTimer();
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->value(), 30);

        s.doubles["KVL_GetSyringeLevelIs"] = {level};
        s.doubles["KVL_GetSyringeLevelMax"] = {levelMax};
        w->tmrGuiUpdateTimer();
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->value(), position);
    }

    // A failing valve position read unchecks the switch box, which switches the valve away from
    // the output once; the read failure is reported after that switch's own answer.
    void refusedValvePositionSwitchesOnce_data()
    {
        QTest::addColumn<int>("switchResult");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QStringList>("log");
        // The switch's own answer decides the field text: 0 gives "off" even though the position
        // read failed. In both rows the error of the read is the newest log line.
        QTest::newRow("switch accepted") << 0 << "off" << QStringList{"Error: Fake error -6"};
        QTest::newRow("switch refused") << -8 << "error"
                                        << QStringList{"Error: Fake error -6", "Error: Fake error -8"};
    }
    void refusedValvePositionSwitchesOnce()
    {
        QFETCH(int, switchResult);
        QFETCH(QString, stateText);
        QFETCH(QStringList, log);
        scriptSteadyValve();
        connectWindow();
        // The switch call comes from the box changing state, so the box has to be checked before
        // the tick for this test to mean anything.
        QVERIFY(findCheckBox(w, "cbValveSwitch")->isChecked());
        auto& s = fakekvl::script();
        s.results["KVL_IsValveSwitchedToOutput"] = -6;
        s.results["KVL_SwitchValve"] = switchResult;
        fakekvl::clearCalls();

        w->tmrGuiUpdateTimer();

        QStringList expected{"KVL_IsValveSwitchedToOutput(42,0)", "KVL_SwitchValve(42,0,0)"};
        // The switch runs inside the unchecking of the box, before the tick reports its own
        // failure. Its error text is therefore looked up first, and the one for -6 afterwards.
        if (switchResult < 0)
            expected << QString("KVL_GetErrorMsg(%1,*,128)").arg(switchResult);
        expected << "KVL_GetErrorMsg(-6,*,128)";
        QCOMPARE(callsOf({"KVL_IsValveSwitchedToOutput", "KVL_SwitchValve", "KVL_GetErrorMsg"}), expected);
        QVERIFY(!findCheckBox(w, "cbValveSwitch")->isChecked());
        QCOMPARE(findEdit(w, "edValveState")->text(), stateText);
        QCOMPARE(logLines(), int(log.size()) + 1);
        for (int i = 0; i < log.size(); ++i)
            QCOMPARE(logLine(i), log[i]);

        // The box is already unchecked, so the second failed read changes nothing and no switch is
        // sent. With no switch answer to replace it, the field now shows the read's "error".
        fakekvl::clearCalls();
        w->tmrGuiUpdateTimer();
        QCOMPARE(callsOf({"KVL_IsValveSwitchedToOutput", "KVL_SwitchValve", "KVL_GetErrorMsg"}),
                 (QStringList{"KVL_IsValveSwitchedToOutput(42,0)", "KVL_GetErrorMsg(-6,*,128)"}));
        QCOMPARE(findEdit(w, "edValveState")->text(), QString("error"));
    }

    // A position of 0 unchecks the box, and its handler sends the switch command even though the
    // library has just reported that position. The field then shows the answer to that command, 0
    // for "off".
    void positionFromTheLibraryFlipsTheSwitch()
    {
        scriptSteadyValve();
        connectWindow();
        fakekvl::script().results["KVL_IsValveSwitchedToOutput"] = 0;
        fakekvl::script().results["KVL_SwitchValve"] = 0;
        fakekvl::clearCalls();
        w->tmrGuiUpdateTimer();
        QCOMPARE(callsOf({"KVL_IsValveSwitchedToOutput", "KVL_SwitchValve"}),
                 (QStringList{"KVL_IsValveSwitchedToOutput(42,0)", "KVL_SwitchValve(42,0,0)"}));
        QCOMPARE(findEdit(w, "edValveState")->text(), QString("off"));
        QCOMPARE(logLines(), 1);

        // With the valve not installed the tick leaves the position alone.
        click(findCheckBox(w, "cbValveInstalled"));
        // The click on the installed box has just re-sent the automatic state to the library, so
        // the log is cleared before the tick is observed.
        fakekvl::clearCalls();
        // A text the window would not write itself, so finding it again proves that the tick did
        // not touch the field.
        findEdit(w, "edValveState")->setText("kept");
        w->tmrGuiUpdateTimer();
        QCOMPARE(fakekvl::count("KVL_IsValveSwitchedToOutput"), 0);
        QCOMPARE(findEdit(w, "edValveState")->text(), QString("kept"));
    }

    // The user's clicks on the five valve related boxes; the boxes are never set back.
    void valveBoxClicks_data()
    {
        // One library function gets a scripted answer, and the field shows that answer: 0 as
        // "off", 1 as "on", negative as "error". The reports column counts new log lines, and only
        // a refused switch adds one; a failed mode read back shows just in its field.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("answering");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reports");
        QTest::newRow("Is Valve Installed re-sends the automatic state")
            << "cbValveInstalled" << "KVL_IsValveAutomaticOn" << 0
            << QStringList{"KVL_SetValveAutomatic(42,0,1)", "KVL_IsValveAutomaticOn(42,0)"} << "edValveAutomatic"
            << "off" << 0;
        QTest::newRow("High Pressure Module re-sends the automatic state")
            << "cbHighPressure" << "KVL_IsValveAutomaticOn" << -2
            << QStringList{"KVL_SetValveAutomatic(42,0,1)", "KVL_IsValveAutomaticOn(42,0)"} << "edValveAutomatic"
            << "error" << 0;
        // The click sends 0, but the library answers that the mode is still on. The field reads
        // "on" while the box stays unchecked, so the two can disagree on purpose.
        QTest::newRow("Valve Automatic") << "cbValveAutomatic" << "KVL_IsValveAutomaticOn" << 1
                                         << QStringList{"KVL_SetValveAutomatic(42,0,0)", "KVL_IsValveAutomaticOn(42,0)"}
                                         << "edValveAutomatic" << "on" << 0;
        QTest::newRow("Inverted Valve")
            << "cbInvertedValve" << "KVL_IsInvertedValveSwitchingOn" << 0
            << QStringList{"KVL_SetInvertedValveSwitching(42,0,0)", "KVL_IsInvertedValveSwitchingOn(42,0)"}
            << "edInvertedValve" << "off" << 0;
        QTest::newRow("refused switch") << "cbValveSwitch" << "KVL_SwitchValve" << -8
                                        << QStringList{"KVL_SwitchValve(42,0,0)"} << "edValveState" << "error" << 1;
        QTest::newRow("switch") << "cbValveSwitch" << "KVL_SwitchValve" << 1 << QStringList{"KVL_SwitchValve(42,0,0)"}
                                << "edValveState" << "on" << 0;
    }
    void valveBoxClicks()
    {
        QFETCH(QString, box);
        QFETCH(QString, answering);
        QFETCH(int, answer);
        QFETCH(QStringList, calls);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, reports);
        scriptSteadyValve();
        connectWindow();
        // Set after the connect, so the refresh still saw steady answers and the box is checked
        // when the click comes.
        fakekvl::script().results[answering.toStdString()] = answer;
        auto* checkBox = w->findChild<QCheckBox*>(box);
        auto* edit = w->findChild<QLineEdit*>(field);
        QVERIFY(checkBox && edit);
        QVERIFY(checkBox->isChecked());
        fakekvl::clearCalls();

        click(checkBox);

        QVERIFY(!checkBox->isChecked());
        // The error text lookup of the refused switch is not among the valve calls, so that row
        // lists the switch alone.
        QCOMPARE(valveCalls(), calls);
        QCOMPARE(edit->text(), text);
        QCOMPARE(logLines(), 1 + reports);
        if (reports)
            QCOMPARE(logLine(0), QString("Error: Fake error %1").arg(answer));
    }

    void chooseUnitOfMeasure_data()
    {
        QTest::addColumn<bool>("volume");
        QTest::addColumn<int>("setResult");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("captions");
        // After a successful set the window asks which unit is active instead of assuming its own
        // choice, then fetches the short text for that index. A refused set stops after the error
        // lookup, and the captions keep ml.
        QTest::newRow("volume unit")
            << true << 0
            << QStringList{"KVL_SetActiveVolumeUnit(42,0,1)", "KVL_GetActiveVolumeUnit(42,0)",
                           "KVL_GetVolumeUnitString(42,1,*,16,*,64)"}
            << QStringList{"Syringe Level Is (\u00B5l)", "Volume (\u00B5l)", "Maximum Syringe Level (\u00B5l)"};
        QTest::newRow("volume unit refused")
            << true << -3 << QStringList{"KVL_SetActiveVolumeUnit(42,0,1)", "KVL_GetErrorMsg(-3,*,128)"}
            << QStringList{"Syringe Level Is (ml)", "Volume (ml)", "Maximum Syringe Level (ml)"};
        QTest::newRow("flow unit")
            << false << 0
            << QStringList{"KVL_SetActiveFlowUnit(42,0,1)", "KVL_GetActiveFlowUnit(42,0)",
                           "KVL_GetFlowUnitString(42,1,*,16,*,64)"}
            << QStringList{"Flowrate Is (ml/h)", "Flowrate (ml/h)", "Maximum Flowrate (ml/h)"};
    }
    void chooseUnitOfMeasure()
    {
        QFETCH(bool, volume);
        QFETCH(int, setResult);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, captions);
        scriptSteadyValve();
        scriptSyringe();
        connectWindow();
        fakekvl::script().results[volume ? "KVL_SetActiveVolumeUnit" : "KVL_SetActiveFlowUnit"] = setResult;
        // Taken before the choice, because changing one kind of unit must leave the other kind's
        // captions alone. The held numbers must stay as well: the expected calls contain no read
        // of a value, so only the unit in the captions changes.
        const QStringList otherCaptions = volume ? flowCaptions() : volumeCaptions();
        const QStringList fields = heldFields();
        fakekvl::clearCalls();

        chooseEntry(volume ? findList(w, "cbVolumeUnits") : findList(w, "cbFlowRateUnits"), 1);

        QCOMPARE(qstrings(fakekvl::callTexts()), calls);
        QCOMPARE(volume ? volumeCaptions() : flowCaptions(), captions);
        QCOMPARE(volume ? flowCaptions() : volumeCaptions(), otherCaptions);
        QCOMPARE(heldFields(), fields);
    }

    // Library texts are bounded by their buffers and never read as formats.
    void unitTexts_data()
    {
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("longText");
        QTest::addColumn<bool>("unterminated");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("caption");
        // The short text goes into the captions and the long one into the list entry. Percent
        // signs must come out unchanged, which fails as soon as either text is used as a format
        // string.
        QTest::newRow("format characters") << "%s%n" << "%n %d" << false << "%n %d" << "Syringe Level Is (%s%n)";
        QTest::newRow("8-bit text") << "\u00B5l" << "Mikroliter \u00B5" << false << "Mikroliter \u00B5"
                                    << "Syringe Level Is (\u00B5l)";
        QTest::newRow("markup") << "<b>ml</b>" << "<i>Milliliter</i>" << false << "<i>Milliliter</i>"
                                << "Syringe Level Is (<b>ml</b>)";
        // Without a terminating zero the text fills its buffer completely, so reading has to stop
        // at the buffer size: 64 characters for the list entry and 16, eight times "ml", for the
        // caption.
        QTest::newRow("no terminating zero") << "ml" << "Milliliter" << true << repeated("Milliliter", 64)
                                             << "Syringe Level Is (" + repeated("ml", 16) + ")";
    }
    void unitTexts()
    {
        QFETCH(QString, shortText);
        QFETCH(QString, longText);
        QFETCH(bool, unterminated);
        QFETCH(QString, entry);
        QFETCH(QString, caption);
        scriptSteadyValve();
        auto& s = fakekvl::script();
        // The library offers just this one volume unit here, so entry 0 is also the active unit
        // whose short text reaches the captions.
        s.volumeUnits = {{shortText.toStdString(), longText.toStdString()}};
        s.unitStringsUnterminated = unterminated;
        connectWindow();
        QCOMPARE(findList(w, "cbVolumeUnits")->itemText(0), entry);
        QCOMPARE(volumeCaptions().front(), caption);
        // A caption shows the library's text as it is, never as markup.
        QCOMPARE(findLabelledEdit(w, "edSyringeLevelIs")->EditLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(findLabel(w, "lblVolume")->textFormat(), Qt::PlainText);
    }

    // Disconnect refused: the handle stays and the status still reads "Connected", with the poll
    // already stopped; a later Disconnect clears it, and a new Connect fills every list afresh.
    void disconnectRefusedThenRetried()
    {
        scriptSteadyValve();
        scriptSyringe();
        connectWindow();
        chooseEntry(findList(w, "cbDosingUnitList"), 1);
        // connectWindow() left the timer stopped. It is started again so that finding it inactive
        // after the click shows that Disconnect stopped it.
        findPollTimer(w)->start();
        fakekvl::script().results["KVL_CloseDevice"] = -2;

        click(findButton(w, "btClose"));
        QVERIFY(!findPollTimer(w)->isActive());
        QCOMPARE(w->DeviceHandle, 42u);
        QCOMPARE(findStatusBar(w)->currentMessage(), QString("Connected"));
        QCOMPARE(logLine(0), QString("Error: Fake error -2"));

        fakekvl::clearCalls();
        click(findButton(w, "btOpen"));
        // The handle is still set after the refused close, so Connect ignores the click and does
        // not restart the poll. Another Disconnect is the only way on from here in this test.
        QVERIFY(fakekvl::calls().empty());

        fakekvl::script().results.erase("KVL_CloseDevice");
        click(findButton(w, "btClose"));
        // The retry makes a single library call, and the handle drops to 0 once it succeeds.
        QCOMPARE(qstrings(fakekvl::callTexts()), QStringList{"KVL_CloseDevice(42)"});
        QCOMPARE(w->DeviceHandle, 0u);
        QCOMPARE(findStatusBar(w)->currentMessage(), QString("Not connected"));
        // Lists and fields keep their content after a disconnect.
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), 1);
        QCOMPARE(findLabelledEdit(w, "edSyringeLevelMax")->text(), QString("20"));

        connectWindow();
        // Two entries rather than four show that Connect empties the lists before filling them
        // again. The selection also returns from unit 1 to unit 0.
        QCOMPARE(findList(w, "cbDosingUnitList")->count(), 2);
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), 0);
        QCOMPARE(findList(w, "cbDosingUnitList")->currentText(), QString("Dosing Unit 1"));
        QCOMPARE(findList(w, "cbVolumeUnits")->count(), 2);
        QCOMPARE(findList(w, "cbFlowRateUnits")->count(), 2);
    }

    // Selecting from code raises nothing; the user's typing in a list's text does.
    void listsAnswerTheUserOnly()
    {
        scriptSteadyValve();
        connectWindow();
        fakekvl::clearCalls();
        findList(w, "cbDosingUnitList")->setCurrentIndex(1);
        findList(w, "cbVolumeUnits")->setCurrentIndex(1);
        QVERIFY(fakekvl::calls().empty());

        findList(w, "cbDosingUnitList")->lineEdit()->setFocus();
        // A chosen entry shows from its start, so the user goes to the end before deleting.
        QCOMPARE(findList(w, "cbDosingUnitList")->lineEdit()->cursorPosition(), 0);
        // Moving the cursor leaves the text unchanged, so the library must not be called yet.
        QTest::keyClick(findList(w, "cbDosingUnitList")->lineEdit(), Qt::Key_End);
        QVERIFY(fakekvl::calls().empty());
        QTest::keyClick(findList(w, "cbDosingUnitList")->lineEdit(), Qt::Key_Backspace);
        // One changed character starts one refresh; the limits are read once in each, so they
        // serve as its counter. The shortened text no longer matches an entry, yet the call names
        // unit 1, the index selected from code above.
        QCOMPARE(fakekvl::count("KVL_GetSyringeLimits"), 1);
        QCOMPARE(QString::fromStdString(fakekvl::callTexts("KVL_GetSyringeLimits").front()),
                 QString("KVL_GetSyringeLimits(42,1,*,*)"));
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before any window is created, and the tests run under
    // the program's own application class, so main() is written out here. qExec returns the number
    // of failed tests, which makes 0 the exit code for success.
    KvlApplication app(argc, argv);
    TestConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_connection.moc"
