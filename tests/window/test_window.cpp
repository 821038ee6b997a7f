// The window itself: its layout, tab order and start state, the message log, ReportError, closing,
// the maximize behaviour, and the application's exception display. The real window runs against
// the recording fake of the pump library.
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
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

using namespace wincontrols;

namespace {

// Bits for Expected::flags, tested one by one with & in layout(). A clear bit is asserted too: a
// Plain check box must be unchecked and a Plain edit writable. Disabled applies to whatever
// control the row names, while ReadOnly is looked at only for line edits and Checked only for
// check boxes.
enum Flag : unsigned { Plain = 0, Disabled = 1, ReadOnly = 2, Checked = 4 };

// One row feeds three tests: layout() compares the control with it, tabOrder() builds the expected
// walk from parent and tab, and maximize() uses the name to find the controls whose geometry it
// records. A row added here is therefore covered by all three.
struct Expected {
    // The object name, which also becomes the data row's tag. It must be unique in the window,
    // since the lookup by name returns a single match.
    const char* name;
    // Compared with the run-time class name exactly, so a subclass with its own meta-object does
    // not pass for its base class.
    const char* className;
    // Object name of the direct parent widget. "frmMain" is the window itself and the root from
    // which tabOrder() starts.
    const char* parent;
    // x, y, width and height in the parent's coordinates. For a QLabel the width is a lower bound;
    // for other controls the match is exact.
    QRect rect;
    // Rank among the controls of the same parent, or -1 for one that takes no part in the tab
    // walk. Only the relative order counts, because tabOrder() sorts by it.
    int tab;
    const char* text;   // caption, initial text, a labelled edit's label, or a list's entries joined by "|"
    // An OR of Flag values.
    unsigned flags;
};


// clang-format off
const Expected kLayout[] = {
    {"StatusBar", "QStatusBar", "frmMain", {0, 641, 776, 24}, -1, "Not connected", Plain},
    {"pnlStatusEdit", "QFrame", "frmMain", {0, 554, 776, 87}, 1, "", Plain},
    {"btStopAll", "QPushButton", "frmMain", {487, 427, 92, 70}, 2, "Stop All Units", Plain},
    {"gbValuesIs", "QGroupBox", "frmMain", {199, 9, 187, 242}, 3, "Actual Values", Plain},
    {"gbSetup", "QGroupBox", "frmMain", {8, 10, 185, 241}, 4, "Setup", Plain},
    {"gbDosing", "QGroupBox", "frmMain", {392, 8, 187, 243}, 5, "Dosing", Plain},
    {"gbSyringeCfg", "QGroupBox", "frmMain", {8, 257, 574, 152}, 6, "Syringe Configuration", Plain},
    {"gbFlowProfile", "QGroupBox", "frmMain", {585, 8, 184, 243}, 7, "Flow Profile", Plain},
    {"gbCfg", "QGroupBox", "frmMain", {588, 257, 181, 120}, 8, "Dosing Unit Configuration", Plain},
    {"btEmpty", "QPushButton", "frmMain", {588, 388, 82, 21}, 9, "Empty Syringe", Plain},
    {"btRefill", "QPushButton", "frmMain", {687, 388, 82, 21}, 10, "Refill Syringe", Plain},
    {"gbIO", "QGroupBox", "frmMain", {8, 416, 473, 81}, 11, "Digital/Analog IO", Plain},
    {"gbCommunication", "QGroupBox", "frmMain", {8, 503, 760, 44}, 12, "Direct communication", Plain},
    {"btOpen", "QPushButton", "frmMain", {621, 427, 71, 70}, 13, "Connect", Plain},
    {"btClose", "QPushButton", "frmMain", {698, 427, 70, 70}, 14, "Disconnect", Plain},

    {"lblStatusWindow", "QLabel", "pnlStatusEdit", {0, 0, 776, 13}, -1, "Status Messages:", Plain},
    {"rteStatusMessages", "StatusLog", "pnlStatusEdit", {0, 13, 776, 74}, 0, "", Plain},

    {"edSyringeLevelIs", "LabelledEdit", "gbValuesIs", {51, 29, 121, 21}, 0, "Syringe Level Is", ReadOnly},
    {"edFlowRateIs", "LabelledEdit", "gbValuesIs", {51, 65, 121, 21}, 1, "Flowrate Is", ReadOnly},
    {"pbSyringeLevel", "QProgressBar", "gbValuesIs", {15, 25, 17, 208}, 2, "50", Plain},
    {"cbCalFinished", "QCheckBox", "gbValuesIs", {50, 164, 113, 17}, 3, "Calibration Finished", Plain},
    {"cbDosingFinished", "QCheckBox", "gbValuesIs", {50, 182, 97, 17}, 4, "Dosing Finished", Plain},
    {"cbFault", "QCheckBox", "gbValuesIs", {50, 200, 97, 17}, 5, "Fault State", Plain},
    {"cbOperational", "QCheckBox", "gbValuesIs", {50, 218, 97, 17}, 6, "Operational", Plain},
    {"edCurrentIs", "LabelledEdit", "gbValuesIs", {51, 101, 121, 21}, 7, "CurrentIs", ReadOnly},
    {"edPressure", "LabelledEdit", "gbValuesIs", {51, 137, 121, 21}, 8, "PressureIs", ReadOnly},

    {"lblActiveDosingUnit", "QLabel", "gbSetup", {15, 13, 87, 13}, -1, "Active Dosing Unit", Plain},
    {"lblVolumeUnit", "QLabel", "gbSetup", {15, 113, 56, 13}, -1, "Volume Unit", Plain},
    {"lblFlowUnit", "QLabel", "gbSetup", {16, 143, 44, 13}, -1, "Flow Unit", Plain},
    {"cbDosingUnitList", "QComboBox", "gbSetup", {15, 28, 153, 21}, 0, "", Plain},
    {"btCalibrate", "QPushButton", "gbSetup", {15, 51, 73, 25}, 1, "Calibrate", Plain},
    {"cbFlowRateUnits", "QComboBox", "gbSetup", {77, 140, 90, 21}, 2, "", Plain},
    {"cbVolumeUnits", "QComboBox", "gbSetup", {77, 113, 90, 21}, 3, "", Plain},
    {"btSetOperational", "QPushButton", "gbSetup", {16, 82, 72, 25}, 4, "Operational", Plain},
    {"btSetDisabled", "QPushButton", "gbSetup", {94, 82, 73, 25}, 5, "Disabled", Plain},
    {"btClearFault", "QPushButton", "gbSetup", {94, 51, 73, 25}, 6, "Clear Fault", Plain},
    {"btFindHome", "QPushButton", "gbSetup", {15, 171, 152, 27}, 7, "Find HomeWith Method", Plain},
    {"HomingMethodSpinEdit", "HomingSpinEdit", "gbSetup", {16, 204, 151, 22}, 8, "2", Plain},

    {"lblFlowRate", "QLabel", "gbDosing", {16, 58, 42, 13}, -1, "Flowrate", Plain},
    {"lblVolume", "QLabel", "gbDosing", {16, 104, 34, 13}, -1, "Volume", Plain},
    {"btStop", "QPushButton", "gbDosing", {15, 26, 162, 25}, 0, "Stop", Plain},
    {"edFlow", "QLineEdit", "gbDosing", {15, 74, 74, 21}, 1, "0.0", Plain},
    {"btFlow", "QPushButton", "gbDosing", {95, 74, 80, 21}, 2, "Generate Flow", Plain},
    {"edVol", "QLineEdit", "gbDosing", {16, 119, 73, 21}, 3, "10", Plain},
    {"btDose", "QPushButton", "gbDosing", {95, 101, 82, 21}, 4, "Dose", Plain},
    {"cbValveAutomatic", "QCheckBox", "gbDosing", {16, 160, 97, 17}, 5, "Valve Automatic", Checked},
    {"cbInvertedValve", "QCheckBox", "gbDosing", {16, 187, 97, 17}, 6, "Inverted Valve", Checked},
    {"cbValveSwitch", "QCheckBox", "gbDosing", {16, 214, 97, 17}, 7, "Switch Valve", Checked},
    {"edValveAutomatic", "QLineEdit", "gbDosing", {136, 157, 41, 21}, 8, "", Plain},
    {"edInvertedValve", "QLineEdit", "gbDosing", {136, 184, 41, 21}, 9, "", Plain},
    {"edValveState", "QLineEdit", "gbDosing", {136, 211, 41, 21}, 10, "", Plain},
    {"btSetLevel", "QPushButton", "gbDosing", {95, 128, 82, 21}, 11, "Set Level", Plain},

    {"edSyringeLen", "LabelledEdit", "gbSyringeCfg", {126, 21, 97, 21}, 0, "Inner Diameter (mm)", Plain},
    {"edSyringeVol", "LabelledEdit", "gbSyringeCfg", {368, 24, 97, 21}, 1, "Piston Stroke (mm)", Plain},
    {"edFlowrateMax", "LabelledEdit", "gbSyringeCfg", {126, 115, 97, 21}, 2, "Max. Flowrate", ReadOnly},
    {"edSyringeLevelMax", "LabelledEdit", "gbSyringeCfg", {368, 78, 97, 21}, 3, "Maximum Syringe Level", ReadOnly},
    {"btSetSyringeCfg", "QPushButton", "gbSyringeCfg", {479, 20, 80, 77}, 4, "Set Syringe Configuraten", Plain},
    {"edLimitMin", "LabelledEdit", "gbSyringeCfg", {126, 48, 97, 21}, 5, "Limit Min. (mm)", Plain},
    {"edLimitMax", "LabelledEdit", "gbSyringeCfg", {368, 51, 97, 21}, 6, "Limit Max. (mm)", Plain},
    {"edSyringeLevelMin", "LabelledEdit", "gbSyringeCfg", {126, 75, 97, 21}, 7, "Minimum Syringe Level", ReadOnly},

    {"btFlowProfileStart", "QPushButton", "gbFlowProfile", {16, 26, 105, 25}, 0, "Flow Profile Start", Plain},
    {"btFlowProfileEnd", "QPushButton", "gbFlowProfile", {16, 57, 105, 25}, 1, "Flow Profile End", Plain},
    {"edRunningCycle", "LabelledEdit", "gbFlowProfile", {16, 111, 121, 21}, 2, "Running Cycle", Plain},
    {"edActiveValue", "LabelledEdit", "gbFlowProfile", {16, 158, 121, 21}, 3, "Active Value Index", Plain},

    {"cbValveInstalled", "QCheckBox", "gbCfg", {16, 22, 113, 17}, 0, "Is Valve Installed", Checked},
    {"cbHighPressure", "QCheckBox", "gbCfg", {16, 45, 137, 17}, 1, "High Pressure Module", Checked},

    {"lblAnalogInput", "QLabel", "gbIO", {16, 16, 67, 13}, -1, "Analog Inputs", Plain},
    {"lblDigitalInputs", "QLabel", "gbIO", {112, 16, 63, 13}, -1, "Digital Inputs", Plain},
    {"lblDigitalOutput", "QLabel", "gbIO", {197, 16, 175, 13}, -1, "Digital Output (click checkbox to set)", Plain},
    {"edAnalogInput1", "QLineEdit", "gbIO", {16, 31, 73, 21}, 0, "0", Disabled},
    {"edDigitalInputs", "QLineEdit", "gbIO", {112, 31, 73, 21}, 1, "0", Disabled},
    {"cbDigOut1", "QCheckBox", "gbIO", {197, 33, 84, 17}, 2, "Gen. Purp. A", Plain},
    {"cbDigOut2", "QCheckBox", "gbIO", {197, 56, 84, 17}, 3, "Gen. Purp. B", Plain},
    {"cbDigOut3", "QCheckBox", "gbIO", {294, 33, 84, 17}, 4, "Gen. Purp. C", Plain},
    {"cbDigOut4", "QCheckBox", "gbIO", {294, 56, 84, 17}, 5, "Gen. Purp. D", Plain},
    {"cbDigOut5", "QCheckBox", "gbIO", {384, 33, 84, 17}, 6, "Gen. Purp. E", Plain},
    {"edAnalogInput2", "QLineEdit", "gbIO", {16, 54, 73, 21}, 7, "0", Disabled},

    {"lblCommIndex", "QLabel", "gbCommunication", {16, 19, 61, 13}, -1, "Index (hex):", Plain},
    {"lblCommSubInex", "QLabel", "gbCommunication", {148, 19, 77, 13}, -1, "Subindex (hex):", Plain},
    {"lbCommType", "QLabel", "gbCommunication", {291, 18, 31, 13}, -1, "Bytes:", Plain},
    {"cbCommValue", "QLabel", "gbCommunication", {395, 19, 30, 13}, -1, "Value:", Plain},
    {"edCommIndex", "QLineEdit", "gbCommunication", {83, 16, 54, 21}, 0, "0x0000", Plain},
    {"cbCommSubIndex", "QComboBox", "gbCommunication", {229, 16, 49, 21}, 1, "0x00|0x01|0x02|0x03|0x04|0x05|0x06|0x07|0x08", Plain},
    {"cbCommBytes", "QComboBox", "gbCommunication", {323, 16, 57, 21}, 2, "1|2|4", Plain},
    {"edCommValue", "QLineEdit", "gbCommunication", {435, 16, 109, 21}, 3, "", Plain},
    {"btCommReadObjDict", "QPushButton", "gbCommunication", {550, 13, 98, 25}, 4, "Read Obj. dict.", Plain},
    {"btCommWriteObjDict", "QPushButton", "gbCommunication", {654, 13, 98, 25}, 5, "Write Obj. dict.", Plain},
};
// clang-format on

// What the user reads on a control: a caption, a text, a label, or a list's entries.
QString shownText(QObject* control)
{
    // This test must stay ahead of the QLineEdit one: a labelled edit that is also a line edit
    // would otherwise yield its field's text, while the table holds its caption.
    if (auto* edit = qobject_cast<LabelledEdit*>(control))
        return edit->EditLabel()->text();
    // A caption may be wrapped with line feeds to fit the button. They become spaces so that the
    // table can hold it as one line.
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return box->text();
    if (auto* spin = qobject_cast<HomingSpinEdit*>(control))
        return spin->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    // Entries are joined in list order, so "1|2|4" checks both content and sequence. A list
    // without entries gives an empty string, the same as "" in the table.
    if (auto* list = qobject_cast<QComboBox*>(control)) {
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
        return entries.join(QLatin1Char('|'));
    }
    // The bare value is used because the bar's own text is formatted, by default as a percentage;
    // the table says "50".
    if (auto* bar = qobject_cast<QProgressBar*>(control))
        return QString::number(bar->value());
    if (auto* bar = qobject_cast<QStatusBar*>(control))
        return bar->currentMessage();
    // Controls without a caption, such as the QFrame panel and the log, end here. Qt compares a
    // null QString equal to an empty one, so their rows hold "".
    return {};
}

// Set by the fresh process that runs one test alone, see firstReportOfAProcess.
constexpr char kFreshProcess[] = "KVL_TEST_FRESH_PROCESS";

}  // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each test function and
// each of its data rows. No test therefore sees the window, the script or the recorded calls of
// another. A slot ending in _data supplies the rows for the slot of the same name.
class TestWindow : public QObject {
    Q_OBJECT

private:
    // Owns the window of the running test. It has no parent, so cleanup() is what destroys it.
    std::unique_ptr<TfrmMain> w;

    // Searches the descendants at any depth and gives null when none has the name. The window
    // itself is not among them, so "frmMain" cannot be looked up this way.
    QWidget* named(const char* name) { return w->findChild<QWidget*>(QString::fromLatin1(name)); }

private slots:
    void init()
    {
        // The fake is reset before the window is built, so calls made during construction would be
        // recorded. startState() relies on this when it expects an empty call list.
        fakekvl::reset();
        w = std::make_unique<TfrmMain>();
        // The global form pointer has to name the same window as w, for code that reaches the form
        // through it.
        frmMain = w.get();
    }
    void cleanup()
    {
        // The window goes first, while the fake still holds this test's script; the next init()
        // resets it.
        w.reset();
        // The clipboard outlives the window. Without this, text copied by logSelectCopyEdit()
        // would still be there for later tests.
        QApplication::clipboard()->clear();
    }

    // The shared error buffer is empty at start: a first report whose library call leaves it
    // untouched shows "Error: " alone. The buffer lives as long as the process, so this runs in a
    // process of its own where it is surely the first report.
    void firstReportOfAProcess()
    {
        // The variable splits the test in two: without it this process only starts a child, with
        // it the child does the real check. It also ends the recursion, since the child runs this
        // same function. It must have a non-empty value, as an empty one counts as not set.
        if (qEnvironmentVariableIsEmpty(kFreshProcess)) {
            QProcess child;
            // The child gets a copy of the whole environment plus the marker, so settings the
            // tests need to start, such as the Qt platform or library paths, carry over.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kFreshProcess), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            // A function name as argument makes Qt Test run that function alone, so no earlier
            // test can have filled the buffer.
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("firstReportOfAProcess")});
            // Returns false on a timeout after 60 seconds and also when the child could not be
            // started.
            QVERIFY(child.waitForFinished(60000));
            // Qt Test's exit code is the number of failures, so 0 means the child's checks passed.
            // The exit status is tested first because the code means nothing after a crash. On
            // failure the child's output becomes the message here.
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAllStandardOutput().constData());
            return;
        }
        fakekvl::script().errorMsgLeavesBuffer = true;
        w->ReportError(-3);
        // Two lines: the report and the empty line the log starts with.
        QCOMPARE(findStatusLog(w)->lineCount(), 2);
        QCOMPARE(findStatusLog(w)->line(0), QStringLiteral("Error: "));
    }

    // Column names and types must match the QFETCH lines in layout(). The control's name travels
    // as the row tag instead of a column, and the tab rank is left to tabOrder().
    void layout_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("flags");
        for (const Expected& e : kLayout) {
            QTest::newRow(e.name) << QString::fromLatin1(e.className) << QString::fromLatin1(e.parent)
                                  << e.rect << QString::fromUtf8(e.text) << e.flags;
        }
    }

    void layout()
    {
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        QFETCH(QString, text);
        QFETCH(unsigned, flags);

        // The row's tag is the object name to look up. A missing control ends the row here, before
        // the pointer is used.
        QWidget* control = named(QTest::currentDataTag());
        QVERIFY(control);
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        if (className == QLatin1String("QLabel")) {
            // A label grows to its caption when the font's letters are wider, never shrinks.
            QCOMPARE(control->pos(), rect.topLeft());
            QCOMPARE(control->height(), rect.height());
            // Two lower bounds hold together: the table's width and the caption's width in the
            // font in use. "Bytes:" has 31 pixels in the table; if the font needs 36, the label
            // must be at least 36 wide.
            QVERIFY(control->width() >= rect.width());
            QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(text));
        } else {
            QCOMPARE(control->geometry(), rect);
        }
        QCOMPARE(shownText(control), text);
        // isEnabled() is also false when an ancestor is disabled, so a disabled group box would
        // fail the rows of its children too.
        QCOMPARE(control->isEnabled(), !(flags & Disabled));
        // The window has not been shown in this test, so isVisible() would be false for all
        // controls. isHidden() tells whether the control itself was hidden explicitly.
        QVERIFY(!control->isHidden());
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->isReadOnly(), bool(flags & ReadOnly));
            // A read-only field is recognisable by its background, which takes the window's button
            // colour in place of the usual edit colour.
            if (edit->isReadOnly())
                QCOMPARE(edit->palette().color(QPalette::Base), w->palette().color(QPalette::Button));
        }
        if (auto* box = qobject_cast<QCheckBox*>(control))
            QCOMPARE(box->isChecked(), bool(flags & Checked));
        // For a labelled edit the table's text was compared with the caption; this part checks the
        // caption's place and that the field itself starts empty.
        if (auto* edit = qobject_cast<LabelledEdit*>(control)) {
            QLabel* label = edit->EditLabel();
            QCOMPARE(label->objectName(), control->objectName() + QStringLiteral("Label"));
            QCOMPARE(label->buddy(), control);
            // The caption is a sibling of the field and not its child. Qt does not move or hide it
            // along with the field, which is why labelFollowsItsEdit() tests that separately.
            QCOMPARE(label->parentWidget(), control->parentWidget());
            QVERIFY(!label->isHidden());
            QVERIFY(edit->text().isEmpty());
            if (parent == QLatin1String("gbSyringeCfg")) {   // left of the field
                // QRect::right() is the last pixel inside, x + width - 1, so adding 1 gives the
                // edge and 3 is the gap. For edLimitMax at x = 368 the label's right() must be
                // 364. Only the left-right relation is exact here; vertically the label just has
                // to lie within the field's height.
                QCOMPARE(label->geometry().right() + 1 + 3, rect.left());
                QVERIFY(label->geometry().top() >= rect.top() && label->geometry().bottom() <= rect.bottom());
            } else {   // above the field
                // Left edges line up and the gap is again 3 pixels. For edPressure with its top at
                // 137, the label's bottom() must be 133, as 133 + 1 + 3 = 137.
                QCOMPARE(label->x(), rect.left());
                QCOMPARE(label->geometry().bottom() + 1 + 3, rect.top());
            }
        }
    }

    void windowSettings()
    {
        QCOMPARE(w->objectName(), QStringLiteral("frmMain"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Kolvane DLL Test"));
        // The height is the sum of the layout's bottom parts: the log panel ends at 554 + 87 =
        // 641, where the status bar starts, and 641 + 24 = 665.
        QCOMPARE(w->size(), QSize(776, 665));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(w->palette().color(QPalette::Window), w->palette().color(QPalette::Button));
        // pixelSize() is -1 for a font set in points, so this also checks that the size was given
        // in pixels, which suits a layout with fixed pixel positions.
        QCOMPARE(w->font().pixelSize(), 11);
        // QFontInfo reports the family really used for drawing. The comparison fails when the
        // requested family is missing and another is substituted.
        QCOMPARE(QFontInfo(findButton(w, "btOpen")->font()).family(), w->font().family());
        QCOMPARE(findButton(w, "btStopAll")->palette().color(QPalette::ButtonText), QColor(Qt::red));
        QVERIFY(findButton(w, "btStopAll")->font().bold());
        // The wrapped caption: every line fits the button.
        QPushButton* button = findButton(w, "btSetSyringeCfg");
        const QStringList lines = button->text().split(QLatin1Char('\n'));
        // Ensures that the caption is wrapped at all; the width check below would say little about
        // wrapping if there were one line. The button is 80 pixels wide, so each line must stay
        // below 76.
        QVERIFY(lines.size() > 1);
        for (const QString& line : lines)
            QVERIFY(button->fontMetrics().horizontalAdvance(line) < button->width() - 4);
        QCOMPARE(findHomingEdit(w)->minimum(), -127);
        QCOMPARE(findHomingEdit(w)->maximum(), 127);
        QCOMPARE(findHomingEdit(w)->value(), 2);
        // The hint is kept as a property named "hint", while the tool tip stays empty: hovering
        // over the field shows no hint of its own.
        QCOMPARE(findHomingEdit(w)->property("hint").toString(), QStringLiteral("Enter a valid homing method"));
        QVERIFY(findHomingEdit(w)->toolTip().isEmpty());
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->orientation(), Qt::Vertical);
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->minimum(), 0);
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->maximum(), 100);
        QVERIFY(findList(w, "cbDosingUnitList")->isEditable() && findList(w, "cbVolumeUnits")->isEditable() &&
                findList(w, "cbFlowRateUnits")->isEditable());
        // The list is editable, and with NoInsert, text typed and confirmed by the user does not
        // become a new entry.
        QCOMPARE(findList(w, "cbDosingUnitList")->insertPolicy(), QComboBox::NoInsert);
        QVERIFY(!findList(w, "cbCommSubIndex")->isEditable() && !findList(w, "cbCommBytes")->isEditable());
    }

    // Tab walks the controls of each parent in the table's order, a container's controls right
    // after the container's place among its siblings.
    void tabOrder()
    {
        // Maps a parent's name to its controls as (tab, name) pairs. With the rank first in the
        // pair, the plain sort below orders by rank.
        std::map<QString, std::vector<std::pair<int, QString>>> byParent;
        for (const Expected& e : kLayout) {
            if (e.tab >= 0)
                byParent[QString::fromLatin1(e.parent)].emplace_back(e.tab, QString::fromLatin1(e.name));
        }
        QStringList expected;
        // A depth-first walk: a control, then all its children, then its next sibling. The lambda
        // receives itself as an argument because it cannot name itself, and the explicit return
        // type is what lets it call itself. From frmMain it enters pnlStatusEdit first, so
        // rteStatusMessages comes before btStopAll, followed by the children of gbValuesIs.
        auto walk = [&](auto&& self, const QString& parent) -> void {
            // For a control without children the lookup inserts an empty list. That happens during
            // the recursion while outer calls still hold their references; std::map keeps these
            // valid on insertion, which an unordered or vector-based container need not do.
            auto& list = byParent[parent];
            std::sort(list.begin(), list.end());
            for (const auto& entry : list) {
                // Controls that do not take focus by Tab, such as containers and the progress bar,
                // are left out of the expectation, but their children are still walked.
                if (named(qPrintable(entry.second))->focusPolicy() & Qt::TabFocus)
                    expected << entry.second;
                self(self, entry.second);
            }
        };
        walk(walk, QStringLiteral("frmMain"));
        // Keeps the comparison meaningful: were the focus policies lost, the expected list could
        // shrink to almost nothing and still match.
        QVERIFY(expected.size() > 40);

        QStringList chain;
        QWidget* at = w.get();
        // Goes once round the ring, from the window until it comes back to it. Widgets not
        // expected, like captions or the inner parts of a compound control, are passed over by
        // name.
        do {
            at = at->nextInFocusChain();
            if (expected.contains(at->objectName()))
                chain << at->objectName();
        } while (at != w.get());
        // The chain is a ring: read it from the first control on.
        const qsizetype first = chain.indexOf(expected.first());
        QVERIFY(first >= 0);
        // Rotates the list without changing its order: c, d, a, b with a as the expected start has
        // first = 2 and becomes a, b followed by c, d.
        chain = chain.mid(first) + chain.mid(0, first);
        QCOMPARE(chain, expected);

        // And so it goes with the key.
        w->show();
        // Key focus needs an active window; one that is merely exposed would not do for the
        // hasFocus() checks.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        findButton(w, "btStop")->setFocus();
        QTRY_VERIFY(findButton(w, "btStop")->hasFocus());
        // btStop, edFlow and btFlow hold ranks 0, 1 and 2 in gbDosing, so two presses of Tab pass
        // through three neighbours.
        QTest::keyClick(findButton(w, "btStop"), Qt::Key_Tab);
        QTRY_VERIFY(findEdit(w, "edFlow")->hasFocus());
        QTest::keyClick(findEdit(w, "edFlow"), Qt::Key_Tab);
        QTRY_VERIFY(findButton(w, "btFlow")->hasFocus());
    }

    // A labelled edit's caption hides, shows and moves with its field.
    void labelFollowsItsEdit()
    {
        LabelledEdit* edit = findLabelledEdit(w, "edPressure");
        QLabel* label = edit->EditLabel();
        // The window must be on screen because isVisible() below is true only when all ancestors
        // are visible.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        edit->setVisible(false);
        QVERIFY(label->isHidden());
        edit->setVisible(true);
        QVERIFY(!label->isHidden() && label->isVisible());
        edit->move(60, 150);
        // The label keeps the field's x and sits 3 pixels above it. With a height of 13 that is y
        // = 150 - 13 - 3 = 134.
        QCOMPARE(label->pos(), QPoint(60, 150 - label->height() - 3));

        LabelledEdit* left = findLabelledEdit(w, "edLimitMax");
        left->move(400, 60);
        // Here the label is left of the field, so after the move its right() must be 396, as 396 +
        // 1 + 3 = 400.
        QCOMPARE(left->EditLabel()->geometry().right() + 1 + 3, 400);
    }

    void startState()
    {
        // Zero stands for no open device; close() with this handle makes no library call, as the
        // "not connected" row there shows.
        QCOMPARE(w->DeviceHandle, 0u);
        QCOMPARE(findStatusBar(w)->currentMessage(), QStringLiteral("Not connected"));
        // The log starts with one empty line, not with none. Line counts in the other tests are
        // therefore one higher than the number of lines added.
        QCOMPARE(findStatusLog(w)->lineCount(), 1);
        QCOMPARE(findStatusLog(w)->line(0), QString());
        QVERIFY(findPollTimer(w));
        QCOMPARE(findPollTimer(w)->parent(), w.get());
        QCOMPARE(findPollTimer(w)->objectName(), QStringLiteral("tmrGuiUpdate"));
        // The timer exists from the start but is idle, so nothing is polled before a device is
        // connected.
        QVERIFY(!findPollTimer(w)->isActive());
        QCOMPARE(findPollTimer(w)->interval(), 200);
        QCOMPARE(findList(w, "cbDosingUnitList")->count(), 0);
        // An index of -1 means no selection, as expected of a list without entries. The two filled
        // communication lists start on their first entry instead.
        QCOMPARE(findList(w, "cbDosingUnitList")->currentIndex(), -1);
        QCOMPARE(findList(w, "cbVolumeUnits")->currentIndex(), -1);
        QCOMPARE(findList(w, "cbFlowRateUnits")->currentIndex(), -1);
        QCOMPARE(findList(w, "cbCommSubIndex")->currentIndex(), 0);
        QCOMPARE(findList(w, "cbCommSubIndex")->currentText(), QStringLiteral("0x00"));
        QCOMPARE(findList(w, "cbCommBytes")->currentIndex(), 0);
        QCOMPARE(findList(w, "cbCommBytes")->currentText(), QStringLiteral("1"));
        QCOMPARE(findProgressBar(w, "pbSyringeLevel")->value(), 50);
        QVERIFY(fakekvl::calls().empty());   // building the window calls no library function
    }

    // Two reports in a row stand newest first above the empty line; every call passes the
    // buffer's full size.
    void reportsNewestFirst()
    {
        // Maps error codes to the texts the fake writes into the caller's buffer.
        fakekvl::script().errorTexts = {{-7, "Stop refused"}, {-12, "Unit busy"}};
        // The first report comes by the full path: the click calls the library function, the
        // negative result leads to ReportError, and that fetches the text. The second is made
        // directly, so both ways are seen to use the same log and buffer.
        fakekvl::script().results["KVL_StopAllUnits"] = -7;
        w->show();
        QTest::mouseClick(findButton(w, "btStopAll"), Qt::LeftButton);
        w->ReportError(-12);
        QCOMPARE(findStatusLog(w)->lineCount(), 3);
        QCOMPARE(findStatusLog(w)->line(0), QStringLiteral("Error: Unit busy"));
        QCOMPARE(findStatusLog(w)->line(1), QStringLiteral("Error: Stop refused"));
        QCOMPARE(findStatusLog(w)->line(2), QString());
        // The pointer argument is recorded as *, since its value differs from run to run. The code
        // and the size of 128 are compared literally.
        QCOMPARE(fakekvl::callTexts("KVL_GetErrorMsg"),
                 (std::vector<std::string>{"KVL_GetErrorMsg(-7,*,128)", "KVL_GetErrorMsg(-12,*,128)"}));
    }

    // A report whose library call leaves the buffer untouched repeats the text before it.
    void untouchedBufferRepeatsPreviousText()
    {
        fakekvl::script().errorTexts = {{-7, "Stop refused"}};
        w->ReportError(-7);
        // Switched on only after the first report, which has to fill the buffer. Code -30 has no
        // text of its own here, so the second line can only come from what the buffer held.
        fakekvl::script().errorMsgLeavesBuffer = true;
        w->ReportError(-30);
        QCOMPARE(findStatusLog(w)->line(0), QStringLiteral("Error: Stop refused"));
        // The repeat is a line of its own; equal texts are not merged.
        QCOMPARE(findStatusLog(w)->line(1), QStringLiteral("Error: Stop refused"));
    }

    // Each row gives the bytes the library supplies, whether it omits the closing zero, and the
    // line the log must show.
    void reportedTexts_data()
    {
        QTest::addColumn<QByteArray>("libraryText");
        QTest::addColumn<bool>("unterminated");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QByteArray("Timeout") << false << QStringLiteral("Error: Timeout");
        // Would go wrong if the library's text were used as a format string instead of as an
        // argument.
        QTest::newRow("format characters shown literally")
            << QByteArray("%s%n%d %%") << false << QStringLiteral("Error: %s%n%d %%");
        // The literal is split after \xBC because a hex escape takes as many hex digits as follow,
        // and the b and e of "ber" are such digits. Joined, they would become part of the escape.
        QTest::newRow("UTF-8") << QByteArray("Druck \xC3\xBC" "ber Grenze") << false
                               << QStringLiteral("Error: Druck \u00FCber Grenze");
        // The library fills all 128 bytes and leaves out the zero: nothing past the buffer is read.
        QTest::newRow("unterminated") << QByteArray(300, 'q') << true << QStringLiteral("Error: ") + QString(128, QLatin1Char('q'));
        // With the closing zero, 127 of the 300 characters fit into the 128 bytes. The
        // unterminated row above gets one more, as no byte goes to the zero.
        QTest::newRow("longer than the buffer") << QByteArray(300, 'r') << false
                                                << QStringLiteral("Error: ") + QString(127, QLatin1Char('r'));
    }

    void reportedTexts()
    {
        QFETCH(QByteArray, libraryText);
        QFETCH(bool, unterminated);
        QFETCH(QString, line);
        fakekvl::script().errorTexts = {{-5, libraryText.toStdString()}};
        fakekvl::script().errorMsgUnterminated = unterminated;
        w->ReportError(-5);
        QCOMPARE(findStatusLog(w)->line(0), line);
        // The size passed is 128 in all rows, whatever the length of the text.
        QCOMPARE(fakekvl::callTexts("KVL_GetErrorMsg"), std::vector<std::string>{"KVL_GetErrorMsg(-5,*,128)"});
    }

    // An empty topLine means that nothing was logged, because the log's initial empty line is then
    // still on top.
    void close_data()
    {
        QTest::addColumn<uint32_t>("handle");
        QTest::addColumn<int>("closeResult");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("topLine");
        QTest::newRow("connected") << 42u << 0 << QStringList{"KVL_CloseDevice(42)"} << QString();
        // The order matters: first the close call, then the request for the text of the code it
        // returned.
        QTest::newRow("close fails") << 42u << -4 << QStringList{"KVL_CloseDevice(42)", "KVL_GetErrorMsg(-4,*,128)"}
                                     << QStringLiteral("Error: Port busy");
        QTest::newRow("not connected") << 0u << 0 << QStringList{} << QString();
    }

    // Closing stops the timer and closes an open device once; a failure lands in the log of the
    // window that is going away. The handle is kept.
    void close()
    {
        QFETCH(uint32_t, handle);
        QFETCH(int, closeResult);
        QFETCH(QStringList, calls);
        QFETCH(QString, topLine);
        fakekvl::script().results["KVL_CloseDevice"] = closeResult;
        fakekvl::script().errorTexts = {{-4, "Port busy"}};
        // The handle is set directly, so the test needs no connect sequence with calls and log
        // lines of its own.
        w->DeviceHandle = handle;
        w->show();
        // Started by hand, since connecting is bypassed; otherwise the check that it stops would
        // hold from the start.
        findPollTimer(w)->start();
        // From here on the record contains only what closing causes, and it can be compared as a
        // whole.
        fakekvl::clearCalls();
        QVERIFY(w->close());
        // Closing hides the window but does not delete it. The unique_ptr still owns it, so the
        // log and the handle can be read afterwards.
        QVERIFY(!w->isVisible());
        QVERIFY(!findPollTimer(w)->isActive());
        QStringList made;
        for (const std::string& call : fakekvl::callTexts())
            made << QString::fromStdString(call);
        QCOMPARE(made, calls);
        QCOMPARE(findStatusLog(w)->line(0), topLine);
        QCOMPARE(w->DeviceHandle, handle);
    }

    // Maximized, only the status bar and the log panel follow the window's size.
    void maximize()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        std::map<QWidget*, QRect> before;
        // Taken before the change of state, as the reference for the controls that must stay where
        // they are.
        for (const Expected& e : kLayout)
            before[named(e.name)] = named(e.name)->geometry();
        w->showMaximized();
        // The window system applies the state and the new size later and perhaps separately, so
        // both are waited for.
        QTRY_VERIFY(w->windowState() & Qt::WindowMaximized);
        QTRY_VERIFY(w->size() != QSize(776, 665));
        QTest::qWait(50);   // let a snap-back, if any, come through
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        const int width = w->width();
        const int height = w->height();
        QVERIFY(width != 776 || height != 665);
        // Measured from the bottom edge: 24 pixels of status bar with the 87 pixels of the panel
        // on top. At the normal height of 665 this gives 641 and 554, the values in the table.
        QCOMPARE(findStatusBar(w)->geometry(), QRect(0, height - 24, width, 24));
        QCOMPARE(findPanel(w, "pnlStatusEdit")->geometry(), QRect(0, height - 24 - 87, width, 87));
        // The panel's height does not change, so the two controls inside it grow in width only.
        QCOMPARE(findLabel(w, "lblStatusWindow")->geometry(), QRect(0, 0, width, 13));
        QCOMPARE(findStatusLog(w)->geometry(), QRect(0, 13, width, 74));
        const std::set<QWidget*> following{findStatusBar(w), findPanel(w, "pnlStatusEdit"),
                                           findLabel(w, "lblStatusWindow"), findStatusLog(w)};
        // Geometry is relative to the parent, so the controls within a group box are compared with
        // their own old position there.
        for (const auto& [child, rect] : before) {
            if (!following.count(child))
                QCOMPARE(child->geometry(), rect);
        }

        w->showNormal();
        // Going back must restore the exact start size, and the stretched controls must shrink
        // with it.
        QTRY_COMPARE(w->size(), QSize(776, 665));
        QCOMPARE(findStatusBar(w)->geometry(), QRect(0, 641, 776, 24));
        QCOMPARE(findStatusLog(w)->geometry(), QRect(0, 13, 776, 74));
    }

    // The user cannot drag another size in the normal state: the window returns to its own.
    void userCannotResize()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The native window exists only once the widget has been shown; before that windowHandle()
        // can be null. Resizing it reaches the form from the platform side instead of through the
        // widget's own resize().
        w->windowHandle()->resize(900, 700);   // the window system's resize, as a drag makes it
        // Gives the foreign size time to arrive. Without the pause the comparison below could
        // succeed at once on the size from before the resize.
        QTest::qWait(100);
        QTRY_COMPARE(w->size(), QSize(776, 665));
        QCOMPARE(findStatusBar(w)->geometry(), QRect(0, 641, 776, 24));
        QCOMPARE(w->minimumSize(), QSize(776, 665));
    }

    // The log as a user uses it: lines are selected and copied top to bottom, and edited.
    void logSelectCopyEdit()
    {
        StatusLog* log = findStatusLog(w);
        log->insertLineAtTop(QStringLiteral("first"));
        log->insertLineAtTop(QStringLiteral("second"));
        log->insertLineAtTop(QStringLiteral("third"));
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // Row rectangles are in viewport coordinates, which is why the clicks go to the viewport
        // and not to the log itself. The rows are now third, second, first and the empty line.
        const QRect row0 = log->visualRect(log->model()->index(0, 0));
        const QRect row1 = log->visualRect(log->model()->index(1, 0));
        // The selection is made upwards, from row 1 to row 0. The copied text must still be in row
        // order, "third" before "second", and not in the order of selection.
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, row1.center());
        QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::ShiftModifier, row0.center());
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("third\nsecond"));

        // A click without Shift reduces the selection to row 1 and makes it the current row, the
        // one F2 edits.
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, row1.center());
        QTest::keyClick(log, Qt::Key_F2);
        // The editor is created on demand and takes the focus, so it is found through the focus
        // widget.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit*>(editor));
        // Selects the old text so that typing replaces it and does not add to it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("noted"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Return may commit the text only when the event loop runs again, hence the retry. The
        // neighbouring rows and the count of 4 show that the line was changed in place.
        QTRY_COMPARE(log->line(1), QStringLiteral("noted"));
        QCOMPARE(log->line(0), QStringLiteral("third"));
        QCOMPARE(log->line(2), QStringLiteral("first"));
        QCOMPARE(log->lineCount(), 4);
    }

    // A reader scrolled down to older lines keeps them in sight when a report comes; at the top
    // the new line shows.
    void logKeepsTheReadersPlace()
    {
        StatusLog* log = findStatusLog(w);
        for (int i = 1; i <= 30; ++i)
            log->insertLineAtTop(QStringLiteral("line %1").arg(i));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The point (5, 1) lies just inside the viewport's upper edge, so indexAt() gives the
        // topmost row in sight, which is not necessarily row 0.
        QCOMPARE(log->indexAt(QPoint(5, 1)).data().toString(), QStringLiteral("line 30"));

        w->ReportError(-1);
        // No text is scripted for these codes, so the fake supplies its default wording with the
        // code in it.
        QTRY_COMPARE(log->indexAt(QPoint(5, 1)).data().toString(), QStringLiteral("Error: Fake error -1"));

        QTest::keyClick(log, Qt::Key_End);   // the oldest line, the empty one, at the bottom
        QTRY_VERIFY(log->verticalScrollBar()->value() > 0);
        const QString topBefore = log->indexAt(QPoint(5, 1)).data().toString();
        // Confirms that the view really left the top; otherwise the later comparison would test
        // the wrong case.
        QVERIFY(topBefore != QStringLiteral("Error: Fake error -1"));
        // Two rows are inserted above the reader's place, so the same text now has a row number
        // higher by 2. The view has to follow it by that much.
        w->ReportError(-2);
        w->ReportError(-3);
        // A short wait lets delayed scrolling or layout happen before the position is compared.
        QTest::qWait(20);
        QCOMPARE(log->indexAt(QPoint(5, 1)).data().toString(), topBefore);
        // The new lines still went to the top of the log, though out of sight.
        QCOMPARE(log->line(0), QStringLiteral("Error: Fake error -3"));
    }

    // The rows pin down a comparison by character code: a stop is added when the last character
    // sorts after ".". "!" (0x21) lies before "." (0x2E) and stays as it is, "/" (0x2F) lies after
    // it and gets one, as do letters and digits. An empty message stays empty.
    void messageText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "a" << "a.";
        QTest::newRow("full stop") << "a." << "a.";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("sorts before the stop") << "x!" << "x!";
        QTest::newRow("slash sorts after the stop") << "x/" << "x/.";
        QTest::newRow("digit") << "code 7" << "code 7.";
        QTest::newRow("umlaut") << QStringLiteral("gr\u00FC\u00DF") << QStringLiteral("gr\u00FC\u00DF.");
    }

    void messageText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(KvlApplication::messageText(message), shown);
    }

    // The title is the file name up to its first stop, with the first character kept and the rest
    // in lower case: "KolvaneDllTest.exe" is cut to "KolvaneDllTest" and becomes "Kolvanedlltest".
    void titleText_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::newRow("no extension") << "kolvane-dll-test" << "kolvane-dll-test";
        QTest::newRow("extension") << "KolvaneDllTest.exe" << "Kolvanedlltest";
        QTest::newRow("first letter kept") << "pUMP" << "pump";
        QTest::newRow("up to the first stop") << "Pump.Test.exe" << "Pump";
        QTest::newRow("empty") << "" << "";
    }

    void titleText()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QCOMPARE(KvlApplication::titleText(fileName), title);
    }

    // "boom" is shown with the stop that messageText() adds. A thrown value that is no
    // std::exception carries no message, so its box has an empty text.
    void exceptionDisplay_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("text");
        QTest::newRow("std::exception") << true << "boom.";
        QTest::newRow("not a std::exception") << false << "";
    }

    // An exception escaping an action shows the modal box; the loop goes on and a running timer
    // keeps ticking while the box is open.
    void exceptionDisplay()
    {
        QFETCH(bool, standard);
        QFETCH(QString, text);
        // A child of the window, yet on the stack: it is destroyed at the end of this function and
        // leaves its parent then, before cleanup() deletes the window and its remaining children.
        QPushButton thrower(QStringLiteral("Throw"), w.get());
        // The flag is captured by value and selects the kind of exception thrown out of the slot,
        // which the application object has to catch.
        connect(&thrower, &QPushButton::clicked, this, [standard] {
            if (standard)
                throw std::runtime_error("boom");
            throw 42;
        });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        // The ticker is the measure of whether timers still run: its count can grow during the
        // modal box only if events are being delivered.
        ticker.start(10);

        QString boxTitle;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Both -1 values mean "not yet": ticksWhileOpen is what the test waits on, openedAt marks
        // the first sight of the box.
        int ticksWhileOpen = -1;
        int openedAt = -1;
        // The callback is asked repeatedly while the box is open, and returning false leaves it
        // open. The first call only notes the tick count. If that is 3, the box stays until the
        // count reaches 8, and ticksWhileOpen becomes 5.
        wintest::MessageBoxCatcher boxes([&](QMessageBox* box) {
            if (openedAt < 0) {
                openedAt = ticks;
                return false;
            }
            if (ticks - openedAt < 5)
                return false;   // leave it open while the ticker ticks
            // The box's properties are copied before true is returned, as the box is not to be
            // used once it has been let go.
            ticksWhileOpen = ticks - openedAt;
            boxTitle = box->windowTitle();
            icon = box->icon();
            buttons = box->standardButtons();
            return true;
        });

        QTest::mouseClick(&thrower, Qt::LeftButton);   // the box opens once the click has returned
        // The retry runs the event loop, in which the box, the ticker and the catcher all do their
        // work.
        QTRY_VERIFY(ticksWhileOpen >= 0);
        // Comparing the whole list also shows that there was exactly one box.
        QCOMPARE(boxes.texts(), QStringList{text});
        QCOMPARE(boxTitle, KvlApplication::titleText(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
        // The line above only proves that the title follows the rule; this one fixes the result.
        // The test program's file must therefore be named test_window, apart from an extension.
        QCOMPARE(boxTitle, QStringLiteral("test_window"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(ticksWhileOpen >= 5);

        // The program goes on: the loop still runs and the window still works.
        const int now = ticks;
        // Measured from a count taken after the box was closed, so ticks from its time do not
        // count.
        QTRY_VERIFY(ticks > now + 2);
        QVERIFY(w->isVisible());
        fakekvl::clearCalls();
        QTest::mouseClick(findButton(w, "btStopAll"), Qt::LeftButton);
        // The button's handler runs once, so the exception has not disturbed the delivery of later
        // clicks.
        QCOMPARE(fakekvl::count("KVL_StopAllUnits"), 1);
    }
};

// A hand-written main in place of Qt's macro, because the tests need KvlApplication:
// exceptionDisplay() depends on its handling of escaped exceptions. It is created before the test
// object and the widgets. The arguments are passed on so that the child process of
// firstReportOfAProcess() runs just the function named.
int main(int argc, char** argv)
{
    KvlApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
