// The window's command actions against the recording fake, driven as a user would: keys typed
// into the fields, clicks on buttons and boxes, and what reaches the library and the window checked.
#include "app/application.h"
#include "tests/fake/fake_kvl.h"
#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/main.h"
#include "ui/statuslog.h"
#include "tests/window/window_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <map>
#include <memory>

using fakekvl::callTexts;
using fakekvl::script;

using namespace wintest;

// Qt Test runs each private slot as a test, with init before and cleanup after it, and repeats it
// for each row of the slot with the same name and _data at its end. The rows give the texts to
// enter and the exact calls expected. The fake library's script and its list of calls are shared
// by all tests, so both are reset around each one.
class TestCommands : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> w;

    // The data rows name buttons as QString. The converted text lives until findButton returns,
    // which is long enough for the lookup.
    QPushButton* button(const QString& name) const { return findButton(w, qPrintable(name)); }

    // Lines added to the log since the window was created (it starts with one empty line).
    QStringList logLines() const
    {
        // The loop stops one short of the last line, the empty one the log began with. New lines
        // go in above it, newest first, so a log with nothing but that line gives an empty list.
        QStringList lines;
        for (int i = 0; i + 1 < findStatusLog(w)->lineCount(); ++i)
            lines << findStatusLog(w)->line(i);
        return lines;
    }

    // The text in the box, which can differ from value(): while "1.5" is shown the value is -127.
    QString spinText() const { return findHomingEdit(w)->findChild<QLineEdit*>()->text(); }

    // Connects to the fake's two dosing units and selects Dosing Unit 2 from the keyboard; the
    // poll is stopped so that only the action's calls are recorded.
    void connectAndChooseSecondUnit()
    {
        connectWindow(*w);
        QCOMPARE(findList(w, "cbDosingUnitList")->count(), 2);
        // The click gives the list the keyboard focus, so that the Down key moves it from the
        // first unit to the second.
        QTest::mouseClick(findList(w, "cbDosingUnitList")->lineEdit(), Qt::LeftButton);
        QTest::keyClick(findList(w, "cbDosingUnitList"), Qt::Key_Down);
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), 1);
        fakekvl::clearCalls();
    }

private slots:
    // The window starts unconnected, so most expected calls carry handle 0 and unit -1. After
    // connectAndChooseSecondUnit they carry 42 and 1.
    void init()
    {
        // The fake is reset before the window exists, so that calls made while it is built meet no
        // script of an earlier test.
        fakekvl::reset();
        w = std::make_unique<TfrmMain>();
        w->show();
        w->activateWindow();
        // Keys and focus changes reach the fields reliably only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // Drops what the window called while it was built and shown; the tests compare the whole
        // list of calls.
        fakekvl::clearCalls();
    }

    void cleanup()
    {
        // The window goes first, so that anything it still calls while closing is wiped together
        // with the rest.
        w.reset();
        fakekvl::reset();
    }

    // ---- Dosing --------------------------------------------------------------------------

    void dosingWritesBackWhatTheLibrarySettled_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("call");
        // The values the fake hands back, in the order of the call's arguments. An empty list
        // leaves what was sent as it was.
        QTest::addColumn<QList<double>>("settled");
        QTest::addColumn<QString>("volumeAfter");
        QTest::addColumn<QString>("flowAfter");

        // The library takes 5 and 0.5 but settles on 4.5 and 0.25, and the fields must show the
        // settled pair.
        QTest::newRow("dose, clamped flow") << "btDose" << "5" << "0.5" << "KVL_DoseVolume(0,-1,5,0.5)"
                                            << QList<double>{4.5, 0.25} << "4.5" << "0.25";
        QTest::newRow("dose, unchanged") << "btDose" << "10" << "0.5" << "KVL_DoseVolume(0,-1,10,0.5)"
                                         << QList<double>{} << "10" << "0.5";
        // Input may have an exponent or lack the leading zero: "1e1" is sent as 10 and ".5" as
        // 0.5. On the way back a very small number is shown with an exponent.
        QTest::newRow("dose, exponent text") << "btDose" << "1e1" << ".5" << "KVL_DoseVolume(0,-1,10,0.5)"
                                             << QList<double>{0.000015, 2.0} << "1.5E-5" << "2";
        // This function returns a flow only, so the volume field keeps its text.
        QTest::newRow("flow") << "btFlow" << "7" << "-1.5" << "KVL_GenerateFlow(0,-1,-1.5)"
                              << QList<double>{-0.125} << "7" << "-0.125";
        QTest::newRow("set level") << "btSetLevel" << "2" << "1.5" << "KVL_SetSyringeLevel(0,-1,2,1.5)"
                                   << QList<double>{3.0, 0.75} << "3" << "0.75";
    }

    void dosingWritesBackWhatTheLibrarySettled()
    {
        QFETCH(QString, button);
        QFETCH(QString, volume);
        QFETCH(QString, flow);
        QFETCH(QString, call);
        QFETCH(QList<double>, settled);
        QFETCH(QString, volumeAfter);
        QFETCH(QString, flowAfter);
        // The script is keyed by the bare function name, so "KVL_GenerateFlow(0,-1,-1.5)" is cut
        // at the bracket.
        const std::string name = call.left(call.indexOf('(')).toStdString();
        if (!settled.isEmpty())
            script().doubles[name] = std::vector<double>(settled.begin(), settled.end());

        typeInto(findEdit(w, "edVol"), volume);
        typeInto(findEdit(w, "edFlow"), flow);
        // The fetched column has the same name as the helper, so the helper needs this-> to be
        // reached.
        click(this->button(button));

        // Comparing the whole list also shows that no error text was asked for after a success.
        QCOMPARE(qstrings(callTexts()), QStringList{call});
        QCOMPARE(findEdit(w, "edVol")->text(), volumeAfter);
        QCOMPARE(findEdit(w, "edFlow")->text(), flowAfter);
        QVERIFY(logLines().isEmpty());
    }

    void dosingFailureKeepsTypedTexts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("function");
        QTest::newRow("dose") << "btDose" << "KVL_DoseVolume";
        QTest::newRow("flow") << "btFlow" << "KVL_GenerateFlow";
        QTest::newRow("set level") << "btSetLevel" << "KVL_SetSyringeLevel";
    }

    void dosingFailureKeepsTypedTexts()
    {
        QFETCH(QString, button);
        QFETCH(QString, function);
        // The library refuses yet changes the values it received: the window must not show them.
        script().results[function.toStdString()] = -12;
        // Without this the fake leaves the arguments of a refused call alone, and the test could
        // not tell whether the window ignores them.
        script().writeOutsOnFailure = true;
        script().doubles[function.toStdString()] = {99.0, 98.0};
        script().errorTexts[-12] = "Flow rate too high";

        // The trailing zero is deliberate. Any writing back, even of the same number, would show
        // 5.5, so an unchanged "5.50" proves that the field was not touched.
        typeInto(findEdit(w, "edVol"), QStringLiteral("5.50"));
        typeInto(findEdit(w, "edFlow"), QStringLiteral("0.50"));
        click(this->button(button));

        // Counted by name because the refusal is followed by a request for its error text, which
        // is in the list as well.
        QCOMPARE(fakekvl::count(function.toStdString()), 1);
        QCOMPARE(findEdit(w, "edVol")->text(), QStringLiteral("5.50"));
        QCOMPARE(findEdit(w, "edFlow")->text(), QStringLiteral("0.50"));
        QCOMPARE(logLines(), QStringList{"Error: Flow rate too high"});
    }

    // Dose, Generate Flow, Set Level and the syringe configuration end silently on any exception:
    // no message box, no log line, nothing written back; the configuration's refresh still runs.
    void exceptionsEndTheActionSilently_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("thrower");    // the library function that throws
        QTest::addColumn<QString>("refused");    // a function answering -3 first, or none
        QTest::addColumn<QStringList>("sent");   // the action's calls up to the exception
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("dose") << "btDose" << "KVL_DoseVolume" << "" << QStringList{"KVL_DoseVolume"} << false;
        // The dose is refused with -3, the window asks for the error text, and that second call
        // throws. The exception must end the action just as one from the dose itself does.
        QTest::newRow("dose, in the report of a refusal")
            << "btDose" << "KVL_GetErrorMsg" << "KVL_DoseVolume" << QStringList{"KVL_DoseVolume", "KVL_GetErrorMsg"}
            << false;
        QTest::newRow("generate flow") << "btFlow" << "KVL_GenerateFlow" << "" << QStringList{"KVL_GenerateFlow"}
                                       << false;
        QTest::newRow("set level") << "btSetLevel" << "KVL_SetSyringeLevel" << ""
                                   << QStringList{"KVL_SetSyringeLevel"} << false;
        // Sending the geometry throws, so the limits are never sent, but the fields are still read
        // back from the library.
        QTest::newRow("syringe configuration, geometry")
            << "btSetSyringeCfg" << "KVL_SetSyringeParam" << "" << QStringList{"KVL_SetSyringeParam"} << true;
        QTest::newRow("syringe configuration, limits")
            << "btSetSyringeCfg" << "KVL_SetSyringeLimits" << ""
            << QStringList{"KVL_SetSyringeParam", "KVL_SetSyringeLimits"} << true;
    }

    void exceptionsEndTheActionSilently()
    {
        QFETCH(QString, button);
        QFETCH(QString, thrower);
        QFETCH(QString, refused);
        QFETCH(QStringList, sent);
        QFETCH(bool, refreshes);
        script().throws[thrower.toStdString()] = "thrown by the library";
        if (!refused.isEmpty())
            script().results[refused.toStdString()] = -3;
        // Values to return are set up for each function, so that a wrong write-back after the
        // exception would change a field and be noticed.
        script().doubles["KVL_DoseVolume"] = {1.0, 2.0};
        script().doubles["KVL_GenerateFlow"] = {2.0};
        script().doubles["KVL_SetSyringeLevel"] = {1.0, 2.0};
        script().doubles["KVL_GetSyringeParam"] = {12.5, 60.0};
        script().doubles["KVL_GetSyringeLimits"] = {0.5, 58.0};
        LabelledEdit* const cfg[] = {findLabelledEdit(w, "edSyringeLen"), findLabelledEdit(w, "edSyringeVol"),
                                     findLabelledEdit(w, "edLimitMin"), findLabelledEdit(w, "edLimitMax")};
        // Each of the four fields gets a text that differs from what the library reports, so only
        // a refresh can bring up 12.5 and 58 below.
        for (LabelledEdit* field : cfg)
            typeInto(field, QStringLiteral("3.0"));
        typeInto(findEdit(w, "edVol"), QStringLiteral("5.50"));
        typeInto(findEdit(w, "edFlow"), QStringLiteral("0.50"));

        // It has to be watching before the click that might open a box.
        MessageBoxCatcher boxes;
        click(this->button(button));

        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(logLines().isEmpty());
        QStringList names;
        for (const fakekvl::Call& c : fakekvl::calls())
            names << QString::fromStdString(c.name);
        // Only the first calls are compared here, since a refresh may add more after them.
        QCOMPARE(names.mid(0, sent.size()), sent);
        QCOMPARE(findEdit(w, "edVol")->text(), QStringLiteral("5.50"));
        QCOMPARE(findEdit(w, "edFlow")->text(), QStringLiteral("0.50"));
        if (refreshes) {
            // The calls after the exception may read but not set: the limits that were left out
            // must not be sent late.
            QVERIFY(!names.mid(sent.size()).contains(QStringLiteral("KVL_SetSyringeLimits")));
            QVERIFY(names.mid(sent.size()).contains(QStringLiteral("KVL_GetSyringeParam")));
            QCOMPARE(findLabelledEdit(w, "edSyringeLen")->text(), QStringLiteral("12.5"));
            QCOMPARE(findLabelledEdit(w, "edLimitMax")->text(), QStringLiteral("58"));
        } else {
            // The dosing actions have no refresh, so nothing at all may follow the exception.
            QCOMPARE(names, sent);
        }
    }

    void dosingTextThatIsNotANumberMakesNoCall_data()
    {
        // Each row spoils one field that its button reads. "1,5" fails because the decimal
        // separator is a period here; dosingUnderCommaLocale has the opposite case.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("flow");
        QTest::newRow("dose, letters in volume") << "btDose" << "abc" << "0.5";
        QTest::newRow("dose, letters in flow") << "btDose" << "5" << "fast";
        QTest::newRow("dose, empty flow") << "btDose" << "5" << "";
        QTest::newRow("flow, letters") << "btFlow" << "5" << "1,5";
        QTest::newRow("set level, letters in level") << "btSetLevel" << "full" << "0.5";
        QTest::newRow("set level, two separators in flow") << "btSetLevel" << "5" << "0.5.1";
    }

    void dosingTextThatIsNotANumberMakesNoCall()
    {
        QFETCH(QString, button);
        QFETCH(QString, volume);
        QFETCH(QString, flow);
        typeInto(findEdit(w, "edVol"), volume);
        typeInto(findEdit(w, "edFlow"), flow);
        click(this->button(button));

        // Both numbers are checked before anything is sent, so one bad field means no call. The
        // typed texts stay for the user to correct, and nothing is logged.
        QCOMPARE(qstrings(callTexts()), QStringList{});
        QVERIFY(logLines().isEmpty());
        QCOMPARE(findEdit(w, "edVol")->text(), volume);
        QCOMPARE(findEdit(w, "edFlow")->text(), flow);
    }

    void dosingUnderCommaLocale()
    {
        LocaleGuard german(w.get(), commaLocale());
        QCOMPARE(w->DecimalSeparator, ',');

        // The initial flow "0.0" is no number with a decimal comma.
        QCOMPARE(findEdit(w, "edFlow")->text(), QStringLiteral("0.0"));
        // All three actions read the flow, so its initial text stops each of them, although the
        // volume is a valid number.
        click(findButton(w, "btDose"));
        click(findButton(w, "btFlow"));
        click(findButton(w, "btSetLevel"));
        QCOMPARE(qstrings(callTexts()), QStringList{});

        script().doubles["KVL_DoseVolume"] = {10.0, 0.25};
        typeInto(findEdit(w, "edFlow"), QStringLiteral("0,5"));
        click(findButton(w, "btDose"));
        // The volume was never typed: 10 is the field's initial text, valid under either
        // separator.
        QCOMPARE(qstrings(callTexts()), QStringList{"KVL_DoseVolume(0,-1,10,0.5)"});
        // The answer 0.25 is written with the comma too, so the field can be sent again as it
        // stands.
        QCOMPARE(findEdit(w, "edFlow")->text(), QStringLiteral("0,25"));
        QCOMPARE(findEdit(w, "edVol")->text(), QStringLiteral("10"));
    }

    // ---- One-call commands ----------------------------------------------------------------

    void oneCallCommands_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");
        // Each command makes a single call. KVL_StopAllUnits takes the handle alone, while the
        // others also name the unit.
        const struct {
            const char* button;
            const char* call;
        } commands[] = {
            {"btStop", "KVL_Stop(0,-1)"},
            {"btStopAll", "KVL_StopAllUnits(0)"},
            {"btCalibrate", "KVL_Calibrate(0,-1)"},
            {"btClearFault", "KVL_ClearFault(0,-1)"},
            {"btSetOperational", "KVL_SetOperational(0,-1)"},
            {"btSetDisabled", "KVL_SetDisabled(0,-1)"},
        };
        // Each command gives two rows, one answered with 0 and an empty log, one with -3 and the
        // error text in the log.
        for (const auto& c : commands) {
            QTest::addRow("%s accepted", c.button) << c.button << c.call << 0 << QStringList{};
            QTest::addRow("%s refused", c.button) << c.button << c.call << -3 << QStringList{"Error: Not connected"};
        }
    }

    void oneCallCommands()
    {
        QFETCH(QString, button);
        QFETCH(QString, call);
        QFETCH(int, result);
        QFETCH(QStringList, log);
        const std::string name = call.left(call.indexOf('(')).toStdString();
        script().results[name] = result;
        script().errorTexts[-3] = "Not connected";

        click(this->button(button));

        // Only the command's own calls are compared, because a refusal also brings a request for
        // the error text.
        QCOMPARE(qstrings(callTexts(name)), QStringList{call});
        QCOMPARE(logLines(), log);
    }

    void oneCallCommandsUseTheSelectedUnit()
    {
        connectAndChooseSecondUnit();
        click(findButton(w, "btStop"));
        click(findButton(w, "btCalibrate"));
        click(findButton(w, "btStopAll"));
        // Stop and Calibrate follow the selection to unit 1, and Stop All goes to the whole
        // device.
        QCOMPARE(qstrings(callTexts()), (QStringList{"KVL_Stop(42,1)", "KVL_Calibrate(42,1)", "KVL_StopAllUnits(42)"}));
    }

    void emptyAndRefillRunAtMaximumFlow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("function");
        QTest::newRow("empty") << "btEmpty" << "KVL_EmptySyringe";
        QTest::newRow("refill") << "btRefill" << "KVL_RefillSyringe";
    }

    void emptyAndRefillRunAtMaximumFlow()
    {
        QFETCH(QString, button);
        QFETCH(QString, function);
        QPushButton* bt = this->button(button);

        // The fake returns this maximum through the argument shown as * in the expected call, and
        // the move must pass on the same 12.5.
        script().doubles["KVL_GetFlowRateMax"] = {12.5};
        click(bt);
        QCOMPARE(qstrings(callTexts()), (QStringList{"KVL_GetFlowRateMax(0,-1,*)", function + "(0,-1,12.5)"}));
        QVERIFY(logLines().isEmpty());

        // A failed read of the maximum is not examined: 0 is sent, and only the move's refusal shows.
        fakekvl::clearCalls();
        // The 12.5 is still scripted, but a refused call leaves its output unwritten, so the move
        // gets the 0 the window started from.
        script().results["KVL_GetFlowRateMax"] = -2;
        script().results[function.toStdString()] = -5;
        script().errorTexts[-5] = "Syringe blocked";
        click(bt);
        // Filtered by name, since the failed read and the request for the error text are in the
        // list as well.
        QCOMPARE(qstrings(callTexts(function.toStdString())), QStringList{function + "(0,-1,0)"});
        QCOMPARE(logLines(), QStringList{"Error: Syringe blocked"});
    }

    // ---- Homing method -----------------------------------------------------------------------

    void findHomePassesTheMethod_data()
    {
        QTest::addColumn<QString>("edit");     // "type:<text>", "paste:<text>", "clear" or ""
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("textAfter");
        // The value runs from -127 to 127. A whole number beyond it counts as the nearer limit and
        // its text is replaced, 200 becoming 127. A text that is no whole number counts as -127
        // and stays as it is, so "1.5" is still shown after the call.
        QTest::newRow("initial value") << "" << 2 << "2";
        QTest::newRow("typed 35") << "type:35" << 35 << "35";
        QTest::newRow("typed -127") << "type:-127" << -127 << "-127";
        QTest::newRow("cleared") << "clear" << -127 << "";
        QTest::newRow("typed 200") << "type:200" << 127 << "127";
        QTest::newRow("typed -300") << "type:-300" << -127 << "-127";
        QTest::newRow("typed decimal") << "type:1.5" << -127 << "1.5";
        QTest::newRow("typed sign only") << "type:-" << -127 << "-";
        QTest::newRow("pasted letters") << "paste:abc" << -127 << "abc";
        // Hexadecimal can only be pasted, as typing drops letters. $1F is 31; 0x100 is 256 and so
        // ends up as 127.
        QTest::newRow("pasted hexadecimal") << "paste:$1F" << 31 << "$1F";
        QTest::newRow("pasted out of range") << "paste:0x100" << 127 << "127";
    }

    void findHomePassesTheMethod()
    {
        QFETCH(QString, edit);
        QFETCH(int, method);
        QFETCH(QString, textAfter);
        HomingSpinEdit* spin = findHomingEdit(w);
        if (edit == QLatin1String("clear")) {
            typeInto(spin, QString());
        } else if (edit.startsWith(QLatin1String("type:"))) {
            typeInto(spin, edit.mid(5));
        } else if (edit.startsWith(QLatin1String("paste:"))) {
            QApplication::clipboard()->setText(edit.mid(6));
            QTest::mouseClick(spin, Qt::LeftButton);
            // Selecting everything first makes the paste replace the old 2 instead of joining it.
            QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
            // Checks that the paste arrived unfiltered and unclamped, so that a clipboard that
            // failed is not mistaken for a wrong value.
            QCOMPARE(spinText(), edit.mid(6));
        }

        // The value follows the text at once, before the focus leaves the box.
        QCOMPARE(spin->value(), method);
        click(findButton(w, "btFindHome"));

        // One call and nothing else: even a text that is no number is sent, as -127, and not held
        // back as in the dosing fields.
        QCOMPARE(qstrings(callTexts()), QStringList{QStringLiteral("KVL_FindHome(0,-1,%1)").arg(method)});
        QCOMPARE(spinText(), textAfter);
    }

    void findHomeRefusalReported()
    {
        script().results["KVL_FindHome"] = -20;
        script().errorTexts[-20] = "Invalid homing method";
        // 99 is within the box's range, so it is sent; whether such a method exists is for the
        // library to say.
        typeInto(findHomingEdit(w), QStringLiteral("99"));
        click(findButton(w, "btFindHome"));
        QCOMPARE(qstrings(callTexts("KVL_FindHome")), QStringList{"KVL_FindHome(0,-1,99)"});
        QCOMPARE(logLines(), QStringList{"Error: Invalid homing method"});
    }

    void spinBoxRefusesTypedCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // The filter looks at single characters, not at the number they form, so "+-12" gets
        // through.
        QTest::newRow("digits and signs") << "+-12" << "+-12";
        QTest::newRow("letters refused") << "1a2b" << "12";
        QTest::newRow("space and symbols refused") << " 3*/x" << "3";
        // The decimal separator is let through although the box holds whole numbers, so "4.5" is
        // shown and its value is -127.
        QTest::newRow("separator kept") << "4.5" << "4.5";
        QTest::newRow("comma refused under a period") << "4,5" << "45";
    }

    void spinBoxRefusesTypedCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        typeInto(findHomingEdit(w), typed);
        QCOMPARE(spinText(), shown);

        // Backspace is a control key and goes through; Enter is refused and changes nothing.
        QTest::keyClick(findHomingEdit(w), Qt::Key_Backspace);
        QCOMPARE(spinText(), shown.chopped(1));
        // Qt's spin boxes send editingFinished when Enter reaches them, so a count of 0 shows that
        // the key was stopped before.
        QSignalSpy finished(findHomingEdit(w), &QAbstractSpinBox::editingFinished);
        QTest::keyClick(findHomingEdit(w), Qt::Key_Return);
        QTest::keyClick(findHomingEdit(w), Qt::Key_Enter);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(spinText(), shown.chopped(1));
    }

    void spinBoxSeparatorFollowsLocale()
    {
        LocaleGuard german(w.get(), commaLocale());
        // With a comma as separator the roles swap: the comma stays and the period is dropped.
        typeInto(findHomingEdit(w), QStringLiteral("4,5.6"));
        QCOMPARE(spinText(), QStringLiteral("4,56"));
    }

    void spinBoxSteps_data()
    {
        QTest::addColumn<QString>("start");     // typed first; empty keeps the initial 2
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("shown");
        QTest::newRow("up from initial") << "" << int(Qt::Key_Up) << 1 << "3";
        QTest::newRow("down from initial") << "" << int(Qt::Key_Down) << 3 << "-1";
        // Two presses reach 127 and the other three change nothing; the box does not wrap round to
        // -127.
        QTest::newRow("up stops at maximum") << "125" << int(Qt::Key_Up) << 5 << "127";
        QTest::newRow("down stops at minimum") << "-126" << int(Qt::Key_Down) << 4 << "-127";
        // A text without a number stands for -127. One step up from "-" therefore gives -126, and
        // a step down from "1.5" stays at the limit and shows it.
        QTest::newRow("up from letters starts at minimum") << "-" << int(Qt::Key_Up) << 1 << "-126";
        QTest::newRow("down from letters gives minimum") << "1.5" << int(Qt::Key_Down) << 1 << "-127";
    }

    void spinBoxSteps()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(QString, shown);
        HomingSpinEdit* spin = findHomingEdit(w);
        // With nothing to type the box still needs the focus, or the arrow keys would go
        // elsewhere.
        if (!start.isEmpty())
            typeInto(spin, start);
        else
            click(spin);
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(spin, static_cast<Qt::Key>(key));
        QCOMPARE(spinText(), shown);
        // Text and value must agree again after a step, even when the starting text was no number.
        QCOMPARE(spin->value(), shown.toInt());
    }

    void spinBoxStepsWithTheWheelAndArrows()
    {
        HomingSpinEdit* spin = findHomingEdit(w);
        // The event is built and sent by hand straight to the box. A delta of 120 is one notch of
        // a usual wheel.
        const auto wheel = [spin](int delta) {
            const QPointF centre(spin->width() / 2.0, spin->height() / 2.0);
            QWheelEvent event(centre, spin->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(spin, &event);
        };
        // Gives the box the focus before the wheel turns.
        click(spin);
        wheel(120);
        wheel(120);
        QCOMPARE(spinText(), QStringLiteral("4"));
        wheel(-120);
        QCOMPARE(spinText(), QStringLiteral("3"));

        // The arrows, where the style draws them.
        QStyleOptionSpinBox option;
        // Rebuilds the options the style lays the box out with. Frame and both arrows must be
        // named in them, or the rectangles could miss the arrows on screen.
        option.initFrom(spin);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
        option.frame = true;
        const QRect up = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
        const QRect down = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, spin);
        QTest::mouseClick(spin, Qt::LeftButton, {}, up.center());
        QCOMPARE(spinText(), QStringLiteral("4"));
        QTest::mouseClick(spin, Qt::LeftButton, {}, down.center());
        QCOMPARE(spinText(), QStringLiteral("3"));
        // The wait sets this click apart from the one just before it at the same place, so each
        // counts as one step.
        QTest::mouseClick(spin, Qt::LeftButton, {}, down.center(), 500);
        QCOMPARE(spinText(), QStringLiteral("2"));
    }

    // ---- Syringe configuration -------------------------------------------------------------

    void syringeCfgSendsBothThenRefreshes_data()
    {
        QTest::addColumn<int>("paramResult");
        QTest::addColumn<int>("limitsResult");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("both accepted") << 0 << 0 << QStringList{};
        QTest::newRow("limits refused") << 0 << -31 << QStringList{"Error: Limits out of range"};
        // A refused geometry does not hold back the limits: both are sent in each row.
        QTest::newRow("geometry refused, limits still sent") << -30 << 0 << QStringList{"Error: Bad geometry"};
        // The geometry is sent first, but the newest log line is at the top, so its error comes
        // second.
        QTest::newRow("both refused") << -30 << -31
                                      << QStringList{"Error: Limits out of range", "Error: Bad geometry"};
    }

    void syringeCfgSendsBothThenRefreshes()
    {
        QFETCH(int, paramResult);
        QFETCH(int, limitsResult);
        QFETCH(QStringList, log);
        script().results["KVL_SetSyringeParam"] = paramResult;
        script().results["KVL_SetSyringeLimits"] = limitsResult;
        script().errorTexts[-30] = "Bad geometry";
        script().errorTexts[-31] = "Limits out of range";
        // What the library holds after the call: the new geometry, its own limits.
        script().doubles["KVL_GetSyringeParam"] = {14.5, 70.0};
        // These differ from the typed 1 and 65.25, so the fields can show 2 and 60 only if they
        // are filled from the library after the call.
        script().doubles["KVL_GetSyringeLimits"] = {2.0, 60.0};

        // The text of edSyringeLen goes out as the first argument of KVL_SetSyringeParam and that
        // of edSyringeVol as the second.
        typeInto(findLabelledEdit(w, "edSyringeLen"), QStringLiteral("14.5"));
        typeInto(findLabelledEdit(w, "edSyringeVol"), QStringLiteral("70"));
        typeInto(findLabelledEdit(w, "edLimitMin"), QStringLiteral("1"));
        typeInto(findLabelledEdit(w, "edLimitMax"), QStringLiteral("65.25"));
        click(findButton(w, "btSetSyringeCfg"));

        QStringList calls = qstrings(callTexts());
        // How many error texts are asked for depends on the row, so these requests are taken out
        // before the calls are compared by position.
        calls.removeIf([](const QString& call) { return call.startsWith(QLatin1String("KVL_GetErrorMsg(")); });
        // Stops the test here if calls are missing, since the positions used next would lie
        // outside the list.
        QVERIFY(calls.size() >= 3);
        QCOMPARE(calls[0], QStringLiteral("KVL_SetSyringeParam(0,-1,14.5,70)"));
        QCOMPARE(calls[1], QStringLiteral("KVL_SetSyringeLimits(0,-1,1,65.25)"));
        // The refresh may read in any order and may read more; it only has to come after both
        // settings.
        QVERIFY(calls.mid(2).contains(QStringLiteral("KVL_GetSyringeParam(0,-1,*,*)")));
        QVERIFY(calls.mid(2).contains(QStringLiteral("KVL_GetSyringeLimits(0,-1,*,*)")));
        QCOMPARE(logLines(), log);
        QCOMPARE(findLabelledEdit(w, "edSyringeLen")->text(), QStringLiteral("14.5"));
        QCOMPARE(findLabelledEdit(w, "edSyringeVol")->text(), QStringLiteral("70"));
        QCOMPARE(findLabelledEdit(w, "edLimitMin")->text(), QStringLiteral("2"));
        QCOMPARE(findLabelledEdit(w, "edLimitMax")->text(), QStringLiteral("60"));
    }

    void syringeCfgLettersRestoreTheField_data()
    {
        QTest::addColumn<int>("field");   // 0 diameter, 1 stroke, 2 limit min, 3 limit max
        QTest::newRow("diameter") << 0;
        QTest::newRow("stroke") << 1;
        QTest::newRow("limit min") << 2;
        QTest::newRow("limit max") << 3;
    }

    void syringeCfgLettersRestoreTheField()
    {
        QFETCH(int, field);
        script().doubles["KVL_GetSyringeParam"] = {12.5, 60.0};
        script().doubles["KVL_GetSyringeLimits"] = {0.5, 58.0};
        LabelledEdit* fields[] = {findLabelledEdit(w, "edSyringeLen"), findLabelledEdit(w, "edSyringeVol"),
                                  findLabelledEdit(w, "edLimitMin"), findLabelledEdit(w, "edLimitMax")};
        // What the fake reports as its current settings, in the order of the fields.
        const QString restored[] = {"12.5", "60", "0.5", "58"};
        // Each field first gets a valid 3, so that exactly one is at fault and the return of the
        // other three to the library's values is seen too.
        for (LabelledEdit* f : fields)
            typeInto(f, QStringLiteral("3"));
        typeInto(fields[field], QStringLiteral("abc"));

        click(findButton(w, "btSetSyringeCfg"));

        // One bad field stops both calls. A wrong limit must not leave the device with a new
        // geometry and the old limits.
        QCOMPARE(fakekvl::count("KVL_SetSyringeParam"), 0);
        QCOMPARE(fakekvl::count("KVL_SetSyringeLimits"), 0);
        // The fields are read back once even though nothing was sent, and that is what removes the
        // letters.
        QCOMPARE(fakekvl::count("KVL_GetSyringeParam"), 1);
        QVERIFY(logLines().isEmpty());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(fields[i]->text(), restored[i]);
    }

    // ---- Flow profile ----------------------------------------------------------------------

    void flowProfileStartTwiceLoadsFourRowsOnUnitZero()
    {
        // Unit 1 is selected, yet the profile's calls below carry unit 0: the profile does not
        // follow the selection.
        connectAndChooseSecondUnit();
        // Each start clears the profile before adding its four rows, so a second start replaces
        // them instead of running eight.
        const QStringList once{
            "KVL_ClearFlowProfile(42,0)",
            "KVL_AddFlowProfileValue(42,0,0.3,2,10,0)",
            "KVL_AddFlowProfileValue(42,0,-0.3,2,5,1)",
            "KVL_AddFlowProfileValue(42,0,0.3,2,10,0)",
            "KVL_AddFlowProfileValue(42,0,0.1,2,5,255)",
            "KVL_StartFlowProfile(42,0,0,2)",
        };
        click(findButton(w, "btFlowProfileStart"));
        QCOMPARE(qstrings(callTexts()), once);
        click(findButton(w, "btFlowProfileStart"));
        // The calls were not cleared in between, so the list must hold the same sequence twice.
        QCOMPARE(qstrings(callTexts()), once + once);

        fakekvl::clearCalls();
        click(findButton(w, "btFlowProfileEnd"));
        // The end button stops the units of the whole device, not only the one that runs the
        // profile.
        QCOMPARE(qstrings(callTexts()), QStringList{"KVL_StopAllUnits(42)"});
    }

    void flowProfileResultsAreNotReported()
    {
        // With each of these functions failing, the sequence still runs to its end: four rows are
        // added and the start is sent.
        for (const char* name : {"KVL_ClearFlowProfile", "KVL_AddFlowProfileValue", "KVL_StartFlowProfile",
                                 "KVL_StopAllUnits"})
            script().results[name] = -7;
        click(findButton(w, "btFlowProfileStart"));
        click(findButton(w, "btFlowProfileEnd"));
        QCOMPARE(fakekvl::count("KVL_AddFlowProfileValue"), 4);
        QCOMPARE(fakekvl::count("KVL_StartFlowProfile"), 1);
        QCOMPARE(fakekvl::count("KVL_StopAllUnits"), 1);
        // The error text is not even asked for, so the results are ignored rather than reported
        // and lost.
        QCOMPARE(fakekvl::count("KVL_GetErrorMsg"), 0);
        QVERIFY(logLines().isEmpty());
    }

    // ---- Digital outputs -------------------------------------------------------------------

    void digitalOutputsWriteTheWholeWord()
    {
        QCheckBox* boxes[] = {findCheckBox(w, "cbDigOut1"), findCheckBox(w, "cbDigOut2"), findCheckBox(w, "cbDigOut3"),
                              findCheckBox(w, "cbDigOut4"), findCheckBox(w, "cbDigOut5")};
        // The first round checks the boxes from first to last and the second unchecks them in the
        // same order, which gives ten calls.
        for (QCheckBox* box : boxes)
            click(box);
        for (QCheckBox* box : boxes)
            click(box);
        // Each box is one bit, from 0x8000 for the first down to 0x0800 for the fifth, and each
        // click sends all five. The second click adds 0x4000, 32768 + 16384 = 49152; the sixth
        // takes the first bit away, 63488 - 32768 = 30720.
        QCOMPARE(qstrings(callTexts()), (QStringList{
                                         "KVL_WriteDigOutputs(0,-1,32768)",   // A: 0x8000
                                         "KVL_WriteDigOutputs(0,-1,49152)",
                                         "KVL_WriteDigOutputs(0,-1,57344)",
                                         "KVL_WriteDigOutputs(0,-1,61440)",
                                         "KVL_WriteDigOutputs(0,-1,63488)",   // all five: 0xF800
                                         "KVL_WriteDigOutputs(0,-1,30720)",
                                         "KVL_WriteDigOutputs(0,-1,14336)",
                                         "KVL_WriteDigOutputs(0,-1,6144)",
                                         "KVL_WriteDigOutputs(0,-1,2048)",
                                         "KVL_WriteDigOutputs(0,-1,0)",       // last one unchecked
                                     }));
    }

    void digitalOutputsGoToTheSelectedUnitUnreported()
    {
        connectAndChooseSecondUnit();
        script().results["KVL_WriteDigOutputs"] = -4;
        // The fifth box alone is 0x0800, or 2048. The result -4 is scripted for it, and the log
        // still stays empty.
        click(findCheckBox(w, "cbDigOut5"));
        QCOMPARE(qstrings(callTexts()), QStringList{"KVL_WriteDigOutputs(42,1,2048)"});
        QVERIFY(logLines().isEmpty());
    }

    // ---- Object dictionary -----------------------------------------------------------------

    void objDictReadShowsHexadecimal_data()
    {
        QTest::addColumn<QString>("index");      // empty keeps the initial "0x0000"
        QTest::addColumn<int>("subindex");       // list position
        // The positions 0, 1 and 2 of this list mean sizes of 1, 2 and 4 bytes. In the list of
        // subindices the position is the subindex itself.
        QTest::addColumn<int>("bytes");          // list position
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("shown");
        // The value is shown with at least eight hexadecimal digits, so 10 becomes 0000000A. A
        // negative one needs all 64 bits: -1 gives sixteen F.
        QTest::newRow("initial texts") << "" << 0 << 0 << 10LL << "KVL_ReadObjDicEntryInt(0,-1,*,1,0,0)" << "0000000A";
        QTest::newRow("0x1000") << "0x1000" << 0 << 2 << -1LL << "KVL_ReadObjDicEntryInt(0,-1,*,4,4096,0)"
                                << "FFFFFFFFFFFFFFFF";
        QTest::newRow("$1000") << "$1000" << 3 << 1 << 0x6041LL << "KVL_ReadObjDicEntryInt(0,-1,*,2,4096,3)"
                               << "00006041";
        QTest::newRow("4096") << "4096" << 8 << 2 << 0x7FFFFFFFLL << "KVL_ReadObjDicEntryInt(0,-1,*,4,4096,8)"
                              << "7FFFFFFF";
        // Spaces in front and a bare x are accepted: x6041 is 24641. The value keeps its sign when
        // widened, hence the eight F before 80000000.
        QTest::newRow("leading spaces, x") << "  x6041" << 1 << 0 << -2147483648LL
                                           << "KVL_ReadObjDicEntryInt(0,-1,*,1,24641,1)" << "FFFFFFFF80000000";
    }

    void objDictReadShowsHexadecimal()
    {
        QFETCH(QString, index);
        QFETCH(int, subindex);
        QFETCH(int, bytes);
        QFETCH(qlonglong, value);
        QFETCH(QString, call);
        QFETCH(QString, shown);
        script().ints["KVL_ReadObjDicEntryInt"] = {value};
        if (!index.isEmpty())
            typeInto(findEdit(w, "edCommIndex"), index);
        // Chosen through the list as a user would, after the index is typed; the call must combine
        // all three.
        chooseEntry(findList(w, "cbCommSubIndex"), subindex);
        chooseEntry(findList(w, "cbCommBytes"), bytes);

        click(findButton(w, "btCommReadObjDict"));

        QCOMPARE(qstrings(callTexts()), QStringList{call});
        QCOMPARE(findEdit(w, "edCommValue")->text(), shown);
        QVERIFY(logLines().isEmpty());
    }

    void objDictFailedReadWritesTheFieldThenReports()
    {
        script().results["KVL_ReadObjDicEntryInt"] = -40;   // leaves the value unwritten
        script().errorTexts[-40] = "Object does not exist";
        // A text other than the expected one, so that the zeros can only come from the failed
        // read.
        typeInto(findEdit(w, "edCommValue"), QStringLiteral("1234"));
        typeInto(findEdit(w, "edCommIndex"), QStringLiteral("0x5FFF"));
        click(findButton(w, "btCommReadObjDict"));
        QCOMPARE(qstrings(callTexts("KVL_ReadObjDicEntryInt")), QStringList{"KVL_ReadObjDicEntryInt(0,-1,*,1,24575,0)"});
        // The field is written before the result is looked at, so a failed read shows the
        // untouched 0 and not the old 1234.
        QCOMPARE(findEdit(w, "edCommValue")->text(), QStringLiteral("00000000"));
        QCOMPARE(logLines(), QStringList{"Error: Object does not exist"});
    }

    void objDictWriteValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("written");
        // A text without a prefix is taken as decimal, whatever the read has shown: the digits of
        // a read 16, 00000010, are written as 10. A text that cannot be read as a number is
        // written as 0, without a message.
        QTest::newRow("read text of 16 is decimal") << "00000010" << 10;
        QTest::newRow("read text with a letter writes 0") << "0000000A" << 0;
        QTest::newRow("empty writes 0") << "" << 0;
        // Only the low 32 bits are sent, as a signed number. 4294967295 has all of them set and
        // gives -1; 4294967301 is 2^32 + 5 and gives 5.
        QTest::newRow("2^32-1 writes -1") << "4294967295" << -1;
        QTest::newRow("2^32+5 writes 5") << "4294967301" << 5;
        QTest::newRow("typed hexadecimal") << "0x1F" << 31;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("64-bit hexadecimal keeps its low half") << "$FFFFFFFF00000002" << 2;
    }

    void objDictWriteValue()
    {
        QFETCH(QString, value);
        QFETCH(int, written);
        // The same target for each row: $6040 is 24640, and the positions chosen next give
        // subindex 2 and a size of 2 bytes.
        typeInto(findEdit(w, "edCommIndex"), QStringLiteral("$6040"));
        chooseEntry(findList(w, "cbCommSubIndex"), 2);
        chooseEntry(findList(w, "cbCommBytes"), 1);
        typeInto(findEdit(w, "edCommValue"), value);

        click(findButton(w, "btCommWriteObjDict"));

        QCOMPARE(qstrings(callTexts()), QStringList{QStringLiteral("KVL_WriteObjDicEntryInt(0,-1,%1,2,24640,2)").arg(written)});
        QVERIFY(logLines().isEmpty());
    }

    void objDictWriteRefusalReportedOnSelectedUnit()
    {
        connectAndChooseSecondUnit();
        script().results["KVL_WriteObjDicEntryInt"] = -41;
        script().errorTexts[-41] = "Object is read-only";
        typeInto(findEdit(w, "edCommIndex"), QStringLiteral("0x1000"));
        typeInto(findEdit(w, "edCommValue"), QStringLiteral("7"));
        click(findButton(w, "btCommWriteObjDict"));
        QCOMPARE(qstrings(callTexts("KVL_WriteObjDicEntryInt")), QStringList{"KVL_WriteObjDicEntryInt(42,1,7,1,4096,0)"});
        // The newest line is the first. value(0) gives an empty text when the log has no line, so
        // the comparison fails cleanly instead of reading past the end.
        QCOMPARE(logLines().value(0), QStringLiteral("Error: Object is read-only"));
    }

    void objDictIndexNotAnIntegerShowsTheMessageBox_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("index");
        QTest::newRow("read zz") << "btCommReadObjDict" << "KVL_ReadObjDicEntryInt" << "zz";
        QTest::newRow("write zz") << "btCommWriteObjDict" << "KVL_WriteObjDicEntryInt" << "zz";
        // A space after the digits is refused, although the read test above accepts spaces in
        // front.
        QTest::newRow("read, space after the digits") << "btCommReadObjDict" << "KVL_ReadObjDicEntryInt" << "12 ";
    }

    void objDictIndexNotAnIntegerShowsTheMessageBox()
    {
        QFETCH(QString, button);
        QFETCH(QString, function);
        QFETCH(QString, index);
        typeInto(findEdit(w, "edCommIndex"), index);
        // Started by hand because the window is not connected here. Its ticks show whether the
        // window keeps working behind the open box.
        findPollTimer(w)->start();
        QSignalSpy ticks(findPollTimer(w), &QTimer::timeout);

        // While the box is open, wait for two ticks of the window's timer (or give up), then close it.
        int ticksWhileOpen = -1;
        int ticksAtOpen = -1;
        QElapsedTimer open;
        {
            // The catcher asks this again and again while the box is open. False leaves the box up
            // and true closes it.
            MessageBoxCatcher boxes([&](QMessageBox*) {
                if (ticksAtOpen < 0) {
                    ticksAtOpen = int(ticks.count());
                    open.start();
                }
                // Two ticks are enough. After three seconds the box is closed anyway, so a timer
                // that stands still fails the test below instead of hanging it.
                if (ticks.count() - ticksAtOpen < 2 && open.elapsed() <= 3000)
                    return false;
                ticksWhileOpen = int(ticks.count()) - ticksAtOpen;
                return true;
            });
            click(this->button(button));
            // Waits until the callback has let the box go, because the count is valid only from
            // then on.
            QTRY_VERIFY_WITH_TIMEOUT(ticksWhileOpen >= 0, 5000);
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("'%1' ist kein gültiger Integerwert.").arg(index)});
        }
        // Stopped before the library's calls are checked, so that no further poll mixes with them.
        findPollTimer(w)->stop();

        QVERIFY2(ticksWhileOpen >= 2, "the timer did not tick while the box was open");
        // The index is read before the library is called, so a bad one means no call, for writing
        // as well as for reading.
        QCOMPARE(fakekvl::count(function.toStdString()), 0);

        // The program goes on: a valid index works afterwards.
        typeInto(findEdit(w, "edCommIndex"), QStringLiteral("0x1000"));
        // The same button works again after the box is closed, so the failed attempt left nothing
        // blocked.
        click(this->button(button));
        QCOMPARE(fakekvl::count(function.toStdString()), 1);
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before any window, and the first one is made in init.
    KvlApplication app(argc, argv);
    TestCommands test;
    // Returns the number of failed tests as the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_commands.moc"
