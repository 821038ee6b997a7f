#include "ui/main.h"

#include "ui/caption.h"
#include "ui/controls.h"
#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/layout.h"
#include "ui/linetext.h"
#include "ui/livetools.h"
#include "ui/poll.h"
#include "ui/statuslog.h"

#include "numtext/numtext.h"
#include "platform/desktop.h"
#include "pump/kolvane_dll.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

TfrmMain* frmMain = nullptr;

namespace {

// The one buffer for the library's error texts, shared by every report for the program's life.
constexpr int32_t kErrorTextSize = 128;
char g_errorText[kErrorTextSize] = {};

// A library text read as the system's 8-bit encoding, never past the end of its buffer even when
// the library left out the terminating zero.
QString libraryText(const char* buffer, size_t size)
{
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

// Sets an edit's text from code and shows it from its first character, however long it is; the
// cursor would otherwise go to the end and scroll a long number's first digits out of sight.
void setFieldText(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    buildLayout();
    readDecimalSeparator();   // after the layout, so that the homing spin box takes it at once
    DeviceHandle = 0;
    StatusBar->showMessage(QString::fromLatin1(layout::kNotConnected));
    connectActions();
    liveTools = new LiveTools(this, gbValuesIs);
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The layout: one table of every control (name, kind, parent, rectangle, tab order, caption or
// initial content, settings), built by one small factory per kind of widget (ui/controls.h).

namespace {

using layout::kClientSize;
using enum controls::Setting;

// The member a control is stored in; its type is the control's kind.
using Member = std::variant<QPushButton* TfrmMain::*, QCheckBox* TfrmMain::*, QLineEdit* TfrmMain::*,
                            LabelledEdit* TfrmMain::*, QLabel* TfrmMain::*, QGroupBox* TfrmMain::*,
                            QComboBox* TfrmMain::*, QProgressBar* TfrmMain::*, StatusLog* TfrmMain::*,
                            HomingSpinEdit* TfrmMain::*, QStatusBar* TfrmMain::*, QFrame* TfrmMain::*>;

struct Control {
    const char* name;
    Member member;
    const char* parent;     // objectName of the parent; the window is "frmMain"
    QRect rect;             // relative to the parent
    int tab;                // position in the parent's tab order, -1 for none
    const char* text;       // caption, initial text, or the entries of a list separated by "|"
    unsigned settings;
};

}  // namespace

// The window's friend that holds the table: a row names its control's member, private to the window.
struct TfrmMainLayout {
#define KVL_CONTROL(name) #name, &TfrmMain::name

// Every caption and name below is the pump system's own, typos included ("Set Syringe Configuraten",
// "Find HomeWith Method", lblCommSubInex, a label named cbCommValue): users and the tests know the
// window by them, so they are kept as they are, never tidied.
// clang-format off
static constexpr Control kControls[] = {
    // Directly on the window
    {KVL_CONTROL(StatusBar),          "frmMain", {0, 641, 776, 24},   -1, layout::kNotConnected, None},
    {KVL_CONTROL(pnlStatusEdit),      "frmMain", {0, 554, 776, 87},    1, "", None},
    {KVL_CONTROL(btStopAll),          "frmMain", {487, 427, 92, 70},   2, "Stop All Units", Alert},
    {KVL_CONTROL(gbValuesIs),         "frmMain", {199, 9, 187, 242},   3, "Actual Values", None},
    {KVL_CONTROL(gbSetup),            "frmMain", {8, 10, 185, 241},    4, "Setup", None},
    {KVL_CONTROL(gbDosing),           "frmMain", {392, 8, 187, 243},   5, "Dosing", None},
    {KVL_CONTROL(gbSyringeCfg),       "frmMain", {8, 257, 574, 152},   6, "Syringe Configuration", None},
    {KVL_CONTROL(gbFlowProfile),      "frmMain", {585, 8, 184, 243},   7, "Flow Profile", None},
    {KVL_CONTROL(gbCfg),              "frmMain", {588, 257, 181, 120}, 8, "Dosing Unit Configuration", None},
    {KVL_CONTROL(btEmpty),            "frmMain", {588, 388, 82, 21},   9, "Empty Syringe", None},
    {KVL_CONTROL(btRefill),           "frmMain", {687, 388, 82, 21},  10, "Refill Syringe", None},
    {KVL_CONTROL(gbIO),               "frmMain", {8, 416, 473, 81},   11, "Digital/Analog IO", None},
    {KVL_CONTROL(gbCommunication),    "frmMain", {8, 503, 760, 44},   12, "Direct communication", None},
    {KVL_CONTROL(btOpen),             "frmMain", {621, 427, 71, 70},  13, "Connect", None},
    {KVL_CONTROL(btClose),            "frmMain", {698, 427, 70, 70},  14, "Disconnect", None},

    // In pnlStatusEdit
    {KVL_CONTROL(lblStatusWindow),    "pnlStatusEdit", {0, 0, 776, 13},  -1, "Status Messages:", None},
    {KVL_CONTROL(rteStatusMessages),  "pnlStatusEdit", {0, 13, 776, 74},  0, "", None},

    // In gbValuesIs
    {KVL_CONTROL(edSyringeLevelIs),   "gbValuesIs", {51, 29, 121, 21},   0, layout::kSyringeLevelIsCaption, ReadOnly},
    {KVL_CONTROL(edFlowRateIs),       "gbValuesIs", {51, 65, 121, 21},   1, layout::kFlowRateIsCaption, ReadOnly},
    {KVL_CONTROL(pbSyringeLevel),     "gbValuesIs", {15, 25, 17, 208},   2, "50", None},
    {KVL_CONTROL(cbCalFinished),      "gbValuesIs", {50, 164, 113, 17},  3, "Calibration Finished", None},
    {KVL_CONTROL(cbDosingFinished),   "gbValuesIs", {50, 182, 97, 17},   4, "Dosing Finished", None},
    {KVL_CONTROL(cbFault),            "gbValuesIs", {50, 200, 97, 17},   5, "Fault State", None},
    {KVL_CONTROL(cbOperational),      "gbValuesIs", {50, 218, 97, 17},   6, "Operational", None},
    {KVL_CONTROL(edCurrentIs),        "gbValuesIs", {51, 101, 121, 21},  7, "CurrentIs", ReadOnly},
    {KVL_CONTROL(edPressure),         "gbValuesIs", {51, 137, 121, 21},  8, "PressureIs", ReadOnly},

    // In gbSetup
    {KVL_CONTROL(lblActiveDosingUnit), "gbSetup", {15, 13, 87, 13},     -1, "Active Dosing Unit", None},
    {KVL_CONTROL(lblVolumeUnit),      "gbSetup", {15, 113, 56, 13},     -1, "Volume Unit", None},
    {KVL_CONTROL(lblFlowUnit),        "gbSetup", {16, 143, 44, 13},     -1, "Flow Unit", None},
    {KVL_CONTROL(cbDosingUnitList),   "gbSetup", {15, 28, 153, 21},      0, "", Editable},
    {KVL_CONTROL(btCalibrate),        "gbSetup", {15, 51, 73, 25},       1, "Calibrate", None},
    {KVL_CONTROL(cbFlowRateUnits),    "gbSetup", {77, 140, 90, 21},      2, "", Editable},
    {KVL_CONTROL(cbVolumeUnits),      "gbSetup", {77, 113, 90, 21},      3, "", Editable},
    {KVL_CONTROL(btSetOperational),   "gbSetup", {16, 82, 72, 25},       4, "Operational", None},
    {KVL_CONTROL(btSetDisabled),      "gbSetup", {94, 82, 73, 25},       5, "Disabled", None},
    {KVL_CONTROL(btClearFault),       "gbSetup", {94, 51, 73, 25},       6, "Clear Fault", None},
    {KVL_CONTROL(btFindHome),         "gbSetup", {15, 171, 152, 27},     7, "Find HomeWith Method", None},
    {KVL_CONTROL(HomingMethodSpinEdit), "gbSetup", {16, 204, 151, 22},   8, "2", None},

    // In gbDosing
    {KVL_CONTROL(lblFlowRate),        "gbDosing", {16, 58, 42, 13},     -1, layout::kFlowRateCaption, None},
    {KVL_CONTROL(lblVolume),          "gbDosing", {16, 104, 34, 13},    -1, layout::kVolumeCaption, None},
    {KVL_CONTROL(btStop),             "gbDosing", {15, 26, 162, 25},     0, "Stop", None},
    {KVL_CONTROL(edFlow),             "gbDosing", {15, 74, 74, 21},      1, "0.0", None},
    {KVL_CONTROL(btFlow),             "gbDosing", {95, 74, 80, 21},      2, "Generate Flow", None},
    {KVL_CONTROL(edVol),              "gbDosing", {16, 119, 73, 21},     3, "10", None},
    {KVL_CONTROL(btDose),             "gbDosing", {95, 101, 82, 21},     4, "Dose", None},
    {KVL_CONTROL(cbValveAutomatic),   "gbDosing", {16, 160, 97, 17},     5, "Valve Automatic", Checked},
    {KVL_CONTROL(cbInvertedValve),    "gbDosing", {16, 187, 97, 17},     6, "Inverted Valve", Checked},
    {KVL_CONTROL(cbValveSwitch),      "gbDosing", {16, 214, 97, 17},     7, "Switch Valve", Checked},
    {KVL_CONTROL(edValveAutomatic),   "gbDosing", {136, 157, 41, 21},    8, "", None},
    {KVL_CONTROL(edInvertedValve),    "gbDosing", {136, 184, 41, 21},    9, "", None},
    {KVL_CONTROL(edValveState),       "gbDosing", {136, 211, 41, 21},   10, "", None},
    {KVL_CONTROL(btSetLevel),         "gbDosing", {95, 128, 82, 21},    11, "Set Level", None},

    // In gbSyringeCfg, every caption to the left of its field
    {KVL_CONTROL(edSyringeLen),       "gbSyringeCfg", {126, 21, 97, 21},  0, "Inner Diameter (mm)", LabelLeft},
    {KVL_CONTROL(edSyringeVol),       "gbSyringeCfg", {368, 24, 97, 21},  1, "Piston Stroke (mm)", LabelLeft},
    {KVL_CONTROL(edFlowrateMax),      "gbSyringeCfg", {126, 115, 97, 21}, 2, "Max. Flowrate", LabelLeft | ReadOnly},
    {KVL_CONTROL(edSyringeLevelMax),  "gbSyringeCfg", {368, 78, 97, 21},  3, layout::kSyringeLevelMaxCaption, LabelLeft | ReadOnly},
    {KVL_CONTROL(btSetSyringeCfg),    "gbSyringeCfg", {479, 20, 80, 77},  4, "Set Syringe Configuraten", Wraps},
    {KVL_CONTROL(edLimitMin),         "gbSyringeCfg", {126, 48, 97, 21},  5, "Limit Min. (mm)", LabelLeft},
    {KVL_CONTROL(edLimitMax),         "gbSyringeCfg", {368, 51, 97, 21},  6, "Limit Max. (mm)", LabelLeft},
    {KVL_CONTROL(edSyringeLevelMin),  "gbSyringeCfg", {126, 75, 97, 21},  7, "Minimum Syringe Level", LabelLeft | ReadOnly},

    // In gbFlowProfile
    {KVL_CONTROL(btFlowProfileStart), "gbFlowProfile", {16, 26, 105, 25},  0, "Flow Profile Start", None},
    {KVL_CONTROL(btFlowProfileEnd),   "gbFlowProfile", {16, 57, 105, 25},  1, "Flow Profile End", None},
    {KVL_CONTROL(edRunningCycle),     "gbFlowProfile", {16, 111, 121, 21}, 2, "Running Cycle", None},
    {KVL_CONTROL(edActiveValue),      "gbFlowProfile", {16, 158, 121, 21}, 3, "Active Value Index", None},

    // In gbCfg
    {KVL_CONTROL(cbValveInstalled),   "gbCfg", {16, 22, 113, 17},  0, "Is Valve Installed", Checked},
    {KVL_CONTROL(cbHighPressure),     "gbCfg", {16, 45, 137, 17},  1, "High Pressure Module", Checked},

    // In gbIO
    {KVL_CONTROL(lblAnalogInput),     "gbIO", {16, 16, 67, 13},   -1, "Analog Inputs", None},
    {KVL_CONTROL(lblDigitalInputs),   "gbIO", {112, 16, 63, 13},  -1, "Digital Inputs", None},
    {KVL_CONTROL(lblDigitalOutput),   "gbIO", {197, 16, 175, 13}, -1, "Digital Output (click checkbox to set)", None},
    {KVL_CONTROL(edAnalogInput1),     "gbIO", {16, 31, 73, 21},    0, "0", Disabled},
    {KVL_CONTROL(edDigitalInputs),    "gbIO", {112, 31, 73, 21},   1, "0", Disabled},
    {KVL_CONTROL(cbDigOut1),          "gbIO", {197, 33, 84, 17},   2, "Gen. Purp. A", None},
    {KVL_CONTROL(cbDigOut2),          "gbIO", {197, 56, 84, 17},   3, "Gen. Purp. B", None},
    {KVL_CONTROL(cbDigOut3),          "gbIO", {294, 33, 84, 17},   4, "Gen. Purp. C", None},
    {KVL_CONTROL(cbDigOut4),          "gbIO", {294, 56, 84, 17},   5, "Gen. Purp. D", None},
    {KVL_CONTROL(cbDigOut5),          "gbIO", {384, 33, 84, 17},   6, "Gen. Purp. E", None},
    {KVL_CONTROL(edAnalogInput2),     "gbIO", {16, 54, 73, 21},    7, "0", Disabled},

    // In gbCommunication
    {KVL_CONTROL(lblCommIndex),       "gbCommunication", {16, 19, 61, 13},   -1, "Index (hex):", None},
    {KVL_CONTROL(lblCommSubInex),     "gbCommunication", {148, 19, 77, 13},  -1, "Subindex (hex):", None},
    {KVL_CONTROL(lbCommType),         "gbCommunication", {291, 18, 31, 13},  -1, "Bytes:", None},
    {KVL_CONTROL(cbCommValue),        "gbCommunication", {395, 19, 30, 13},  -1, "Value:", None},
    {KVL_CONTROL(edCommIndex),        "gbCommunication", {83, 16, 54, 21},    0, "0x0000", None},
    {KVL_CONTROL(cbCommSubIndex),     "gbCommunication", {229, 16, 49, 21},   1, "0x00|0x01|0x02|0x03|0x04|0x05|0x06|0x07|0x08", None},
    {KVL_CONTROL(cbCommBytes),        "gbCommunication", {323, 16, 57, 21},   2, "1|2|4", None},
    {KVL_CONTROL(edCommValue),        "gbCommunication", {435, 16, 109, 21},  3, "", None},
    {KVL_CONTROL(btCommReadObjDict),  "gbCommunication", {550, 13, 98, 25},   4, "Read Obj. dict.", None},
    {KVL_CONTROL(btCommWriteObjDict), "gbCommunication", {654, 13, 98, 25},   5, "Write Obj. dict.", None},
};
// clang-format on

};

#undef KVL_CONTROL

namespace {

constexpr const Control& row(std::string_view name)
{
    for (const Control& c : TfrmMainLayout::kControls)
        if (name == c.name)
            return c;
    throw "no such control";   // a compile-time error where row() is evaluated in a constant expression
}

// The rows of the log area are the log area of the window's normal size.
static_assert(row("StatusBar").rect == layout::logArea(kClientSize).statusBar);
static_assert(row("pnlStatusEdit").rect == layout::logArea(kClientSize).panel);
static_assert(row("lblStatusWindow").rect == layout::logArea(kClientSize).caption);
static_assert(row("rteStatusMessages").rect == layout::logArea(kClientSize).log);

}  // namespace

void TfrmMain::buildLayout()
{
    setWindowTitle(QStringLiteral("Kolvane DLL Test"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(controls::windowFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    // The user cannot make the window smaller; a larger size only comes from maximizing (see
    // resizeEvent).
    setMinimumSize(kClientSize);
    resize(kClientSize);

    std::map<QString, QWidget*> byName{{objectName(), this}};
    std::map<QWidget*, std::vector<std::pair<int, QWidget*>>> tabs;
    for (const Control& c : TfrmMainLayout::kControls) {
        QWidget* parent = byName.at(QString::fromLatin1(c.parent));
        QWidget* widget = std::visit(
            [&](auto member) -> QWidget* {
                using W = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
                W* w = controls::makeControl<W>({c.text, c.settings, c.rect.width()}, parent);
                this->*member = w;
                return w;
            },
            c.member);
        widget->setObjectName(QString::fromLatin1(c.name));
        widget->setGeometry(c.rect);
        if (c.settings & Disabled)
            widget->setEnabled(false);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label fits its caption whenever the caption is set; the table's width, the fit of
            // the first caption in the original font, is its least width.
            label->setMinimumWidth(c.rect.width());
            setCaption(label, label->text());
        }
        if (auto* edit = qobject_cast<LabelledEdit*>(widget)) {
            edit->EditLabel()->setObjectName(QString::fromLatin1(c.name) + QStringLiteral("Label"));
            edit->setLabelText(QString::fromUtf8(c.text));
        }
        byName[widget->objectName()] = widget;
        if (c.tab >= 0)
            tabs[parent].emplace_back(c.tab, widget);
    }

    // The tab order: within each parent by the table's tab positions, a container's controls
    // right after the container, as the Tab key walks them in the window.
    for (auto& [parent, list] : tabs)
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> chain;
    auto walk = [&](auto&& self, QWidget* parent) -> void {
        const auto it = tabs.find(parent);
        if (it == tabs.end())
            return;
        for (const auto& entry : it->second) {
            if (entry.second->focusPolicy() & Qt::TabFocus)
                chain.push_back(entry.second);
            self(self, entry.second);
        }
    };
    walk(walk, this);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    // The window starts with the focus on the first control of the tab order, the message log.
    if (!chain.empty())
        chain.front()->setFocus(Qt::OtherFocusReason);

    tmrGuiUpdate = new QTimer(this);
    tmrGuiUpdate->setObjectName(QStringLiteral("tmrGuiUpdate"));
    tmrGuiUpdate->setInterval(layout::kPollInterval);
    // XPManifest1, the marker that turns on visual styles, has no counterpart here: the style
    // in use always draws the controls themed.
}

// When maximized, the status bar and the log panel above it follow the window's width and bottom
// edge; every other control keeps its place. A size the user drags in the normal state is undone.
void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!StatusBar)
        return;
    const layout::LogArea area = layout::logArea(event->size());
    StatusBar->setGeometry(area.statusBar);
    pnlStatusEdit->setGeometry(area.panel);
    lblStatusWindow->setGeometry(area.caption);
    rteStatusMessages->setGeometry(area.log);

    // The window system may announce a new size before the new state: the size is undone only if
    // the window is still in the normal state a moment later.
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    if (normal && event->spontaneous() && event->size() != kClientSize) {
        QTimer::singleShot(100, this, [this] {
            if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
                resize(kClientSize);
        });
    }
}

void TfrmMain::ReportError(int32_t code)
{
    KVL_GetErrorMsg(code, g_errorText, kErrorTextSize);
    rteStatusMessages->insertLineAtTop(QStringLiteral("Error: ") + libraryText(g_errorText, sizeof g_errorText));
}

void TfrmMain::logLine(const QString& line)
{
    rteStatusMessages->insertLineAtTop(line);
}

void TfrmMain::FormClose()
{
    tmrGuiUpdate->stop();
    if (DeviceHandle != 0)
        ReportFailure(KVL_CloseDevice(DeviceHandle));
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        readDecimalSeparator();
    QWidget::changeEvent(event);
}

// The window's fixed single border is the system's own where it draws the frame (Windows): it is
// set whenever the window gets a native window, which the window system may create anew.
bool TfrmMain::event(QEvent* event)
{
    const bool done = QWidget::event(event);
    if (event->type() == QEvent::WinIdChange && internalWinId())
        kvlplat::fixWindowBorder(reinterpret_cast<void*>(internalWinId()));
    return done;
}

// Windows announces a change of the Region settings to every top-level window, and the toolkit's
// locale does not follow it.
bool TfrmMain::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (kvlplat::isRegionalSettingsChange(eventType.constData(), message))
        readDecimalSeparator();
    return QWidget::nativeEvent(eventType, message, result);
}

// The user's own setting where the system keeps one (Windows), else the separator of the locale.
void TfrmMain::readDecimalSeparator()
{
    const std::optional<std::string> setting = kvlplat::decimalSeparatorSetting();
    DecimalSeparator = numtext::separatorFromLocaleText(setting ? *setting : QLocale().decimalPoint().toStdString());
    if (HomingMethodSpinEdit)
        HomingMethodSpinEdit->setDecimalSeparator(DecimalSeparator);
}

// Every connection of the window, here and nowhere else: each action bound to its control's event.
void TfrmMain::connectActions()
{
    // An editable list shows a chosen entry from its first character, even when it is longer than
    // the field.
    for (QComboBox* list : findChildren<QComboBox*>()) {
        if (QLineEdit* edit = list->lineEdit())
            connect(list, &QComboBox::currentIndexChanged, edit, [edit] { edit->home(false); });
    }

    connect(btOpen, &QPushButton::clicked, this, &TfrmMain::btOpenClick);
    connect(btClose, &QPushButton::clicked, this, &TfrmMain::btCloseClick);

    // The lists run their change actions on the user's choice and the user's typing only;
    // selecting an entry from code raises nothing.
    const auto bindListChange = [this](QComboBox* list, void (TfrmMain::*action)()) {
        connect(list, &QComboBox::activated, this, action);
        if (QLineEdit* edit = list->lineEdit())
            connect(edit, &QLineEdit::textEdited, this, action);
    };
    bindListChange(cbDosingUnitList, &TfrmMain::cbDosingUnitListChange);
    bindListChange(cbVolumeUnits, &TfrmMain::cbVolumeUnitsChange);
    bindListChange(cbFlowRateUnits, &TfrmMain::cbFlowRateUnitsChange);

    // Check boxes run their actions on every real change of state, by the user or from code, at
    // once and before the code that changed the box goes on.
    connect(cbValveAutomatic, &QCheckBox::toggled, this, &TfrmMain::cbValveAutomaticClick);
    connect(cbValveInstalled, &QCheckBox::toggled, this, &TfrmMain::cbValveAutomaticClick);
    connect(cbHighPressure, &QCheckBox::toggled, this, &TfrmMain::cbValveAutomaticClick);
    connect(cbInvertedValve, &QCheckBox::toggled, this, &TfrmMain::cbInvertedValveClick);
    connect(cbValveSwitch, &QCheckBox::toggled, this, &TfrmMain::cbValveSwitchClick);

    connect(tmrGuiUpdate, &QTimer::timeout, this, &TfrmMain::tmrGuiUpdateTimer);

    connect(btDose, &QPushButton::clicked, this, &TfrmMain::btDoseClick);
    connect(btFlow, &QPushButton::clicked, this, &TfrmMain::btFlowClick);
    connect(btSetLevel, &QPushButton::clicked, this, &TfrmMain::btSetLevelClick);
    connect(btStop, &QPushButton::clicked, this, &TfrmMain::btStopClick);
    connect(btStopAll, &QPushButton::clicked, this, &TfrmMain::btStopAllClick);
    connect(btEmpty, &QPushButton::clicked, this, &TfrmMain::btEmptyClick);
    connect(btRefill, &QPushButton::clicked, this, &TfrmMain::btRefillClick);

    connect(btCalibrate, &QPushButton::clicked, this, &TfrmMain::btCalibrateClick);
    connect(btClearFault, &QPushButton::clicked, this, &TfrmMain::btClearFaultClick);
    connect(btSetOperational, &QPushButton::clicked, this, &TfrmMain::btSetOperationalClick);
    connect(btSetDisabled, &QPushButton::clicked, this, &TfrmMain::btSetDisabledClick);
    connect(btFindHome, &QPushButton::clicked, this, &TfrmMain::btFindHomeClick);

    connect(btSetSyringeCfg, &QPushButton::clicked, this, &TfrmMain::btSetSyringeCfgClick);

    connect(btFlowProfileStart, &QPushButton::clicked, this, &TfrmMain::btFlowProfileStartClick);
    connect(btFlowProfileEnd, &QPushButton::clicked, this, &TfrmMain::btFlowProfileEndClick);

    // Every real change of a box, by the user or from code, writes the whole word.
    for (QCheckBox* box : {cbDigOut1, cbDigOut2, cbDigOut3, cbDigOut4, cbDigOut5})
        connect(box, &QCheckBox::toggled, this, &TfrmMain::cbDigitalOutputClick);

    connect(btCommReadObjDict, &QPushButton::clicked, this, &TfrmMain::btCommReadObjDictClick);
    connect(btCommWriteObjDict, &QPushButton::clicked, this, &TfrmMain::btCommWriteObjDictClick);
}

int32_t TfrmMain::selectedDosingUnit() const
{
    return cbDosingUnitList->currentIndex();
}

// ---------------------------------------------------------------------------------------------
// Connection, dosing unit selection and units of measure; the live status poll; the valve.

namespace {

// Sizes of the two texts of a unit of measure: the short one for captions, the long one for lists.
constexpr int32_t kShortUnitTextSize = 16;
constexpr int32_t kLongUnitTextSize = 64;

// The most dosing units, volume units or flow units the window takes from the library. A modular
// pump system has a few dosing units, and its units of measure are a handful; a thousand is far
// beyond any real system, yet filling a list with that many entries is quick. A larger count is
// refused like a failed one: filling the lists with billions of entries would hang the window and
// exhaust the memory.
constexpr int32_t kMaxCount = 1000;

// The wait between setting a valve mode and reading it back.
constexpr std::chrono::milliseconds kValveSettleTime{100};

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// A unit-of-measure text of the library, whole on one line.
QString unitText(const char* buffer, size_t size)
{
    return oneLineText(libraryText(buffer, size));
}

// A yes/no/failure answer of the library as the valve fields show it.
QString onOffErrorText(int32_t answer)
{
    if (answer > 0)
        return QStringLiteral("on");
    if (answer == 0)
        return QStringLiteral("off");
    return QStringLiteral("error");
}

// On/off as the library takes it: one byte, 1 for a checked box.
uint8_t onOff(const QCheckBox* box)
{
    return box->isChecked() ? 1 : 0;
}

// Adds an entry to a list without selecting it, even when the list was empty.
void addEntry(QComboBox* list, const QString& text)
{
    const int selected = list->currentIndex();
    list->addItem(text);
    list->setCurrentIndex(selected);
}

// Captions are built by concatenation: a library text is never used as a format.
QString caption(const QString& head, const QString& unit)
{
    return head + QStringLiteral(" (") + unit + QStringLiteral(")");
}

}  // namespace

void TfrmMain::btOpenClick()
{
    if (DeviceHandle != 0)
        return;

    if (ReportFailure(KVL_OpenDevice(1, &DeviceHandle)))
        return;

    const int32_t dosingUnits = KVL_GetNumberOfDosingUnits(DeviceHandle);
    if (ReportedNegative(dosingUnits))
        return;
    if (!countAccepted("KVL_GetNumberOfDosingUnits", dosingUnits))
        return;
    cbDosingUnitList->clear();
    cbDosingUnitList->clearEditText();
    for (int32_t i = 0; i < dosingUnits; ++i)
        addEntry(cbDosingUnitList, QStringLiteral("Dosing Unit ") + qtext(numtext::formatInt(int64_t{i} + 1)));
    if (dosingUnits > 0)
        cbDosingUnitList->setCurrentIndex(0);

    if (!fillUnitList(cbVolumeUnits, "KVL_GetNumberOfVolumeUnits", KVL_GetNumberOfVolumeUnits, KVL_GetVolumeUnitString))
        return;
    if (!fillUnitList(cbFlowRateUnits, "KVL_GetNumberOfFlowUnits", KVL_GetNumberOfFlowUnits, KVL_GetFlowUnitString))
        return;

    // A failure inside the refresh is reported there and does not keep the connection from
    // counting as made.
    RefreshDosingUnit();
    StatusBar->showMessage(QStringLiteral("Connected"));
    tmrGuiUpdate->start();
}

// Fills a list of units of measure with the long texts of the library's units, in the library's
// order, without selecting one. A failed count or text is reported and ends the filling: false.
bool TfrmMain::fillUnitList(QComboBox* list, const char* countName, UnitCount count, UnitText text)
{
    const int32_t units = count(DeviceHandle);
    if (ReportedNegative(units))
        return false;
    if (!countAccepted(countName, units))
        return false;
    list->clear();
    for (int32_t i = 0; i < units; ++i) {
        char shortText[kShortUnitTextSize] = {};
        char longText[kLongUnitTextSize] = {};
        if (ReportFailure(text(DeviceHandle, i, shortText, kShortUnitTextSize, longText, kLongUnitTextSize)))
            return false;
        addEntry(list, unitText(longText, sizeof longText));
    }
    return true;
}

// A count above kMaxCount is refused with one line in the log, as a failed count is reported.
bool TfrmMain::countAccepted(const char* function, int32_t count)
{
    if (count <= kMaxCount)
        return true;
    rteStatusMessages->insertLineAtTop(QStringLiteral("Error: ") + QString::fromLatin1(function) +
                                       QStringLiteral(" reported ") + qtext(numtext::formatInt(count)) +
                                       QStringLiteral(", more than the ") + qtext(numtext::formatInt(kMaxCount)) +
                                       QStringLiteral(" the window accepts"));
    return false;
}

void TfrmMain::btCloseClick()
{
    tmrGuiUpdate->stop();
    if (ReportFailure(KVL_CloseDevice(DeviceHandle)))
        return;
    DeviceHandle = 0;
    StatusBar->showMessage(QString::fromLatin1(layout::kNotConnected));
}

void TfrmMain::cbDosingUnitListChange()
{
    RefreshDosingUnit();
}

// Reads the chosen unit's settings into the window. The list selections and the syringe geometry
// are written as soon as they are read; the levels, the maximum flow and the limits are held and
// written together near the end, so a failed read leaves all five fields as they were.
void TfrmMain::RefreshDosingUnit()
{
    const int32_t activeVolume = KVL_GetActiveVolumeUnit(DeviceHandle, selectedDosingUnit());
    if (ReportedNegative(activeVolume))
        return;
    cbVolumeUnits->setCurrentIndex(activeVolume);

    const int32_t activeFlow = KVL_GetActiveFlowUnit(DeviceHandle, selectedDosingUnit());
    if (ReportedNegative(activeFlow))
        return;
    cbFlowRateUnits->setCurrentIndex(activeFlow);

    double innerDiameter = 0;
    double pistonStroke = 0;
    if (ReportedNegative(KVL_GetSyringeParam(DeviceHandle, selectedDosingUnit(), &innerDiameter, &pistonStroke)))
        return;
    setFieldText(edSyringeLen, qtext(numtext::formatFloat(innerDiameter, DecimalSeparator)));
    setFieldText(edSyringeVol, qtext(numtext::formatFloat(pistonStroke, DecimalSeparator)));

    double levelMin = 0;
    if (ReportedNegative(KVL_GetSyringeLevelMin(DeviceHandle, selectedDosingUnit(), &levelMin)))
        return;
    double levelMax = 0;
    if (ReportedNegative(KVL_GetSyringeLevelMax(DeviceHandle, selectedDosingUnit(), &levelMax)))
        return;
    double flowMax = 0;
    if (ReportedNegative(KVL_GetFlowRateMax(DeviceHandle, selectedDosingUnit(), &flowMax)))
        return;
    double limitMin = 0;
    double limitMax = 0;
    if (ReportedNegative(KVL_GetSyringeLimits(DeviceHandle, selectedDosingUnit(), &limitMin, &limitMax)))
        return;

    // The valve and pressure boxes: each real change runs the Valve Automatic action at once, which
    // sends the automatic state still shown for the previous unit to this one. A failed query
    // leaves the controls as they are and is not reported.
    const int32_t valveInstalled = KVL_IsValveInstalled(DeviceHandle, selectedDosingUnit());
    if (valveInstalled >= 0) {
        const bool installed = valveInstalled > 0;
        cbValveInstalled->setChecked(installed);
        cbValveAutomatic->setEnabled(installed);
        cbInvertedValve->setEnabled(installed);
        edValveAutomatic->setEnabled(installed);
        edInvertedValve->setEnabled(installed);
        cbValveSwitch->setEnabled(installed);
        edValveState->setEnabled(installed);
    }
    const int32_t highPressure = KVL_IsHighPressureModule(DeviceHandle, selectedDosingUnit());
    if (highPressure >= 0) {
        cbHighPressure->setChecked(highPressure > 0);
        edPressure->setVisible(highPressure > 0);
    }

    // The unit's valve modes and position; a failed query is not 0 and checks its box. Each flip
    // sends the state just set back to the library.
    if (cbValveInstalled->isChecked()) {
        cbValveAutomatic->setChecked(KVL_IsValveAutomaticOn(DeviceHandle, selectedDosingUnit()) != 0);
        cbInvertedValve->setChecked(KVL_IsInvertedValveSwitchingOn(DeviceHandle, selectedDosingUnit()) != 0);
        cbValveSwitch->setChecked(KVL_IsValveSwitchedToOutput(DeviceHandle, selectedDosingUnit()) != 0);
    }

    setFieldText(edFlowrateMax, qtext(numtext::formatFloat(flowMax, DecimalSeparator)));
    setFieldText(edSyringeLevelMax, qtext(numtext::formatFloat(levelMax, DecimalSeparator)));
    setFieldText(edSyringeLevelMin, qtext(numtext::formatFloat(levelMin, DecimalSeparator)));
    setFieldText(edLimitMin, qtext(numtext::formatFloat(limitMin, DecimalSeparator)));
    setFieldText(edLimitMax, qtext(numtext::formatFloat(limitMax, DecimalSeparator)));

    UpdateFlowUnitLabels();
    UpdateVolumeUnitLabels();
}

void TfrmMain::cbVolumeUnitsChange()
{
    setActiveUnit(KVL_SetActiveVolumeUnit, cbVolumeUnits, &TfrmMain::UpdateVolumeUnitLabels);
}

void TfrmMain::cbFlowRateUnitsChange()
{
    setActiveUnit(KVL_SetActiveFlowUnit, cbFlowRateUnits, &TfrmMain::UpdateFlowUnitLabels);
}

// Makes the list's entry the selected dosing unit's active unit; on success the captions follow it.
void TfrmMain::setActiveUnit(SetActiveUnit set, const QComboBox* list, void (TfrmMain::*updateLabels)())
{
    if (ReportFailure(set(DeviceHandle, selectedDosingUnit(), list->currentIndex())))
        return;
    (this->*updateLabels)();
}

// The captions follow the selected dosing unit's active unit: its short text, read when the
// active unit's read succeeded (else reported, the captions kept). The text's read is not checked:
// when it fails the buffer stays empty and the captions show "()".
void TfrmMain::updateUnitLabels(ActiveUnit active, UnitText text, std::string& shown, const UnitCaptions& captions)
{
    const int32_t index = active(DeviceHandle, selectedDosingUnit());
    if (ReportedNegative(index))
        return;
    char shortText[kShortUnitTextSize] = {};
    char longText[kLongUnitTextSize] = {};
    text(DeviceHandle, index, shortText, kShortUnitTextSize, longText, kLongUnitTextSize);
    const QString unit = unitText(shortText, sizeof shortText);
    shown = unit.toStdString();
    captions.value->setLabelText(caption(captions.valueHead, unit));
    setCaption(captions.field, caption(captions.fieldHead, unit));
    captions.maximum->setLabelText(caption(captions.maximumHead, unit));
}

void TfrmMain::UpdateFlowUnitLabels()
{
    updateUnitLabels(KVL_GetActiveFlowUnit, KVL_GetFlowUnitString, flowUnit_,
                     {edFlowRateIs, QString::fromLatin1(layout::kFlowRateIsCaption), lblFlowRate,
                      QString::fromLatin1(layout::kFlowRateCaption), edFlowrateMax, QStringLiteral("Maximum Flowrate")});
}

void TfrmMain::UpdateVolumeUnitLabels()
{
    updateUnitLabels(KVL_GetActiveVolumeUnit, KVL_GetVolumeUnitString, volumeUnit_,
                     {edSyringeLevelIs, QString::fromLatin1(layout::kSyringeLevelIsCaption), lblVolume,
                      QString::fromLatin1(layout::kVolumeCaption), edSyringeLevelMax,
                      QString::fromLatin1(layout::kSyringeLevelMaxCaption)});
}

// One poll tick: the reads (ui/poll.h) of the selected unit's live values and of unit 0's state
// flags and flow profile progress, each shown as it comes back. The valve position is shown while
// the reads run: unchecking the box because the read failed switches the valve away from the
// output, and that answer is shown before the failed read is reported.
void TfrmMain::tmrGuiUpdateTimer()
{
    const PollNeeds needs{cbValveInstalled->isChecked(), !edPressure->isHidden()};
    PollValues values = readPoll(DeviceHandle, selectedDosingUnit(), needs, [this](int32_t state) {
        ShowValveState(state);
        cbValveSwitch->setChecked(state > 0);
        if (state < 0)
            ReportError(state);
    });

    setFieldText(edCurrentIs, qtext(numtext::formatInt(values.current)));
    if (const std::optional<int> bar = levelBarPosition(pbSyringeLevel->minimum(), pbSyringeLevel->maximum(),
                                                        values.level, values.levelMax))
        pbSyringeLevel->setValue(*bar);
    setFieldText(edSyringeLevelIs, qtext(numtext::formatFixed6(values.level)));
    setFieldText(edFlowRateIs, qtext(numtext::formatFixed6(values.flow)));

    // A failed query is not 0 and checks its box.
    cbDosingFinished->setChecked(values.dosingFinished != 0);
    cbCalFinished->setChecked(values.calibrationFinished != 0);
    cbOperational->setChecked(values.operational != 0);
    cbFault->setChecked(values.faultState != 0);

    setFieldText(edActiveValue, qtext(numtext::formatInt(values.activeValueIndex)));
    setFieldText(edRunningCycle, qtext(numtext::formatInt(values.runningCycle)));
    if (values.pressure)
        setFieldText(edPressure, qtext(numtext::formatFloat(static_cast<double>(*values.pressure), DecimalSeparator)));
    setFieldText(edAnalogInput1, qtext(numtext::formatMillivolts(values.analogInput1)));
    setFieldText(edAnalogInput2, qtext(numtext::formatMillivolts(values.analogInput2)));
    setFieldText(edDigitalInputs, qtext(numtext::formatHexWord(values.digitalInputs)));

    // The values just read, with the unit texts the captions show, go to the recorder and the
    // chart; nothing more is asked of the library.
    values.volumeUnit = volumeUnit_;
    values.flowUnit = flowUnit_;
    emit pollValuesRead(values);
}

void TfrmMain::ShowValveState(int32_t state)
{
    setFieldText(edValveState, onOffErrorText(state));
}

// Raised by "Valve Automatic", "Is Valve Installed" and "High Pressure Module" alike: it always
// sends the state of "Valve Automatic". The box is never set back; the field shows the answer.
void TfrmMain::cbValveAutomaticClick()
{
    KVL_SetValveAutomatic(DeviceHandle, selectedDosingUnit(), onOff(cbValveAutomatic));
    std::this_thread::sleep_for(kValveSettleTime);
    setFieldText(edValveAutomatic, onOffErrorText(KVL_IsValveAutomaticOn(DeviceHandle, selectedDosingUnit())));
}

void TfrmMain::cbInvertedValveClick()
{
    KVL_SetInvertedValveSwitching(DeviceHandle, selectedDosingUnit(), onOff(cbInvertedValve));
    std::this_thread::sleep_for(kValveSettleTime);
    setFieldText(edInvertedValve, onOffErrorText(KVL_IsInvertedValveSwitchingOn(DeviceHandle, selectedDosingUnit())));
}

void TfrmMain::cbValveSwitchClick()
{
    const int32_t state = KVL_SwitchValve(DeviceHandle, selectedDosingUnit(), onOff(cbValveSwitch));
    ShowValveState(state);
    if (state < 0)
        ReportError(state);
}

// ---------------------------------------------------------------------------------------------
// Command actions: dosing, drive state and homing, syringe configuration, the flow profile, the
// digital outputs and the object dictionary access. Each action reads the selected dosing unit
// just before its library call; none of them checks for an open connection, so the library's
// answer decides and a failure is reported.

namespace {

// The float in an edit field by the window's grammar, empty when the text is not a number.
std::optional<double> floatOf(const QLineEdit* edit, char separator)
{
    return numtext::parseFloat(edit->text().toStdString(), separator);
}

void setFloatText(QLineEdit* edit, double value, char separator)
{
    setFieldText(edit, QString::fromStdString(numtext::formatFloat(value, separator)));
}

// One row of the fixed flow profile of dosing unit 0.
struct FlowProfileRow {
    double flow;
    int32_t second;
    int32_t third;
    int32_t fourth;
};

constexpr FlowProfileRow kFlowProfile[] = {
    {0.3, 2, 10, 0},
    {-0.3, 2, 5, 1},
    {0.3, 2, 10, 0},
    {0.1, 2, 5, 255},
};

constexpr int32_t kFlowProfileUnit = 0;

// The object dictionary entry the communication group addresses. The index text that is not an
// integer throws numtext::ConvertError, which the application shows.
struct ObjDictAddress {
    int32_t index;
    int32_t subindex;
    int32_t size;
};

ObjDictAddress objDictAddress(const QLineEdit* indexEdit, const QComboBox* subIndexList,
                              const QComboBox* bytesList)
{
    ObjDictAddress address{};
    address.index = numtext::toInt32(indexEdit->text().toStdString());
    address.subindex = numtext::toInt32(subIndexList->currentText().toStdString());
    // 1, 2 or 4 bytes from the list position, computed in floating point and truncated.
    address.size = static_cast<int32_t>(std::pow(2.0, bytesList->currentIndex()));
    return address;
}

}  // namespace

// ---- Dosing ----------------------------------------------------------------------------------
// Dose, Generate Flow and Set Level end silently on a text that is not a number and on any
// exception; after success the fields show what the library settled on, flow first.

void TfrmMain::btDoseClick()
{
    runVolumeAndFlowCommand(KVL_DoseVolume);
}

void TfrmMain::btFlowClick()
{
    try {
        const std::optional<double> flowText = floatOf(edFlow, DecimalSeparator);
        if (!flowText)
            return;
        double flow = *flowText;
        if (ReportFailure(KVL_GenerateFlow(DeviceHandle, selectedDosingUnit(), &flow)))
            return;
        setFloatText(edFlow, flow, DecimalSeparator);
    } catch (...) {
    }
}

void TfrmMain::btSetLevelClick()
{
    runVolumeAndFlowCommand(KVL_SetSyringeLevel);
}

// Dose and Set Level: the volume (or target level) from edVol, then the flow from edFlow, in this
// order; after success the flow, then the volume or level, as the library left them.
void TfrmMain::runVolumeAndFlowCommand(int32_t(KVL_API* command)(uint32_t, int32_t, double*, double*))
{
    try {
        const std::optional<double> volumeText = floatOf(edVol, DecimalSeparator);
        if (!volumeText)
            return;
        const std::optional<double> flowText = floatOf(edFlow, DecimalSeparator);
        if (!flowText)
            return;
        double volume = *volumeText;
        double flow = *flowText;
        if (ReportFailure(command(DeviceHandle, selectedDosingUnit(), &volume, &flow)))
            return;
        setFloatText(edFlow, flow, DecimalSeparator);
        setFloatText(edVol, volume, DecimalSeparator);
    } catch (...) {
    }
}

void TfrmMain::btStopClick()
{
    ReportFailure(KVL_Stop(DeviceHandle, selectedDosingUnit()));
}

void TfrmMain::btStopAllClick()
{
    ReportFailure(KVL_StopAllUnits(DeviceHandle));
}

// Empty and Refill run at the unit's maximum flow. The read's result is not examined; the flow
// starts at 0 so that a failed read sends 0 rather than an undefined value.
void TfrmMain::btEmptyClick()
{
    double flow = 0.0;
    KVL_GetFlowRateMax(DeviceHandle, selectedDosingUnit(), &flow);
    ReportFailure(KVL_EmptySyringe(DeviceHandle, selectedDosingUnit(), &flow));
}

void TfrmMain::btRefillClick()
{
    double flow = 0.0;
    KVL_GetFlowRateMax(DeviceHandle, selectedDosingUnit(), &flow);
    ReportFailure(KVL_RefillSyringe(DeviceHandle, selectedDosingUnit(), &flow));
}

// ---- Drive state and homing ------------------------------------------------------------------

void TfrmMain::btCalibrateClick()
{
    ReportFailure(KVL_Calibrate(DeviceHandle, selectedDosingUnit()));
}

void TfrmMain::btClearFaultClick()
{
    ReportFailure(KVL_ClearFault(DeviceHandle, selectedDosingUnit()));
}

void TfrmMain::btSetOperationalClick()
{
    ReportFailure(KVL_SetOperational(DeviceHandle, selectedDosingUnit()));
}

void TfrmMain::btSetDisabledClick()
{
    ReportFailure(KVL_SetDisabled(DeviceHandle, selectedDosingUnit()));
}

void TfrmMain::btFindHomeClick()
{
    const int32_t method = HomingMethodSpinEdit->value();
    ReportFailure(KVL_FindHome(DeviceHandle, selectedDosingUnit(), method));
}

// ---- Syringe configuration -------------------------------------------------------------------

// Sends the geometry, then the limits, each refusal reported on its own; a text that is not a
// number, or any exception, ends the sending silently. The refresh afterwards shows what the
// library holds, the typed fields included.
void TfrmMain::btSetSyringeCfgClick()
{
    const auto sendConfiguration = [this] {
        const std::optional<double> innerDiameter = floatOf(edSyringeLen, DecimalSeparator);
        if (!innerDiameter)
            return;
        const std::optional<double> pistonStroke = floatOf(edSyringeVol, DecimalSeparator);
        if (!pistonStroke)
            return;
        const std::optional<double> limitMin = floatOf(edLimitMin, DecimalSeparator);
        if (!limitMin)
            return;
        const std::optional<double> limitMax = floatOf(edLimitMax, DecimalSeparator);
        if (!limitMax)
            return;

        ReportFailure(KVL_SetSyringeParam(DeviceHandle, selectedDosingUnit(), *innerDiameter, *pistonStroke));
        ReportFailure(KVL_SetSyringeLimits(DeviceHandle, selectedDosingUnit(), *limitMin, *limitMax));
    };
    try {
        sendConfiguration();
    } catch (...) {
    }
    RefreshDosingUnit();
}

// ---- Flow profile ----------------------------------------------------------------------------
// Always on dosing unit 0; no result is examined: the poll shows whether the profile runs.

void TfrmMain::btFlowProfileStartClick()
{
    KVL_ClearFlowProfile(DeviceHandle, kFlowProfileUnit);
    for (const FlowProfileRow& row : kFlowProfile)
        KVL_AddFlowProfileValue(DeviceHandle, kFlowProfileUnit, row.flow, row.second, row.third, row.fourth);
    KVL_StartFlowProfile(DeviceHandle, kFlowProfileUnit, 0, 2);
}

void TfrmMain::btFlowProfileEndClick()
{
    KVL_StopAllUnits(DeviceHandle);
}

// ---- Digital outputs -------------------------------------------------------------------------

// The whole output word, A in bit 15 down to E in bit 11, to the selected unit; not examined.
void TfrmMain::cbDigitalOutputClick()
{
    struct OutputBit {
        const QCheckBox* box;
        uint32_t bit;
    };
    const OutputBit bits[] = {
        {cbDigOut1, 0x8000}, {cbDigOut2, 0x4000}, {cbDigOut3, 0x2000}, {cbDigOut4, 0x1000}, {cbDigOut5, 0x0800},
    };
    uint32_t word = 0;
    for (const OutputBit& b : bits) {
        if (b.box->isChecked())
            word += b.bit;
    }
    KVL_WriteDigOutputs(DeviceHandle, selectedDosingUnit(), word);
}

// ---- Object dictionary -----------------------------------------------------------------------

void TfrmMain::btCommReadObjDictClick()
{
    const ObjDictAddress address = objDictAddress(edCommIndex, cbCommSubIndex, cbCommBytes);
    int32_t value = 0;  // shown as 0 when the library leaves it unwritten
    const int32_t r = KVL_ReadObjDicEntryInt(DeviceHandle, selectedDosingUnit(), &value,
                                             static_cast<uint8_t>(address.size), address.index, address.subindex);
    setFieldText(edCommValue, QString::fromStdString(numtext::formatHex8(value)));
    ReportFailure(r);
}

void TfrmMain::btCommWriteObjDictClick()
{
    const ObjDictAddress address = objDictAddress(edCommIndex, cbCommSubIndex, cbCommBytes);
    // A value text that is not an integer writes 0; only the low 32 bits go to the library.
    const int64_t value = numtext::parseInt64(edCommValue->text().toStdString()).value_or(0);
    const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(value));
    ReportFailure(KVL_WriteObjDicEntryInt(DeviceHandle, selectedDosingUnit(), low32, static_cast<uint8_t>(address.size),
                                          address.index, static_cast<uint8_t>(address.subindex)));
}
