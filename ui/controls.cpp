// The window's layout: one table of every control (name, kind, parent, rectangle, tab order,
// caption or initial content, settings) and one small factory per kind of widget.
#include "tfrmmain.h"

#include "layout.h"

#include "caption.h"
#include "homingspinedit.h"
#include "labellededit.h"
#include "statuslog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStringList>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <algorithm>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using layout::kClientSize;

// Settings of a control beyond its kind.
enum Setting : unsigned {
    None = 0,
    ReadOnly = 1u << 0,     // edit: read-only, in the button face colour
    Disabled = 1u << 1,
    Checked = 1u << 2,      // check box
    Editable = 1u << 3,     // drop-down list with editable text (otherwise choice only)
    LabelLeft = 1u << 4,    // labelled edit: the caption sits to the left of the field
    Wraps = 1u << 5,        // button: the caption wraps at the button's width
    Alert = 1u << 6,        // button: red, bold caption
};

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

// The window's font: Tahoma at 11 pixels (8 points at 96 dpi). The metric-compatible Tahoma of the
// Wine fonts is registered once when it is there; otherwise the nearest sans-serif stands in. Only
// the regular face is registered: Wine's bold face is hardly heavier than the regular one, and
// without it a bold caption is emboldened from the regular face and reads as bold.
QFont windowFont()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("Tahoma") : families.first();
    }();
    QFont font(family);
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Breaks a caption between words so that every line fits the given width.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (const QString& word : words) {
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= width)
            lines.last() += QLatin1Char(' ') + word;
        else
            lines.append(word);
    }
    return lines.join(QLatin1Char('\n'));
}

// The look of two kinds of control, over the platform's style: a group box's frame runs through
// the middle of its caption, so that controls placed just below the caption stay clear of the
// frame; a drop-down list's arrow is narrow, so that a short entry ("0x00") fits a narrow list.
class WindowStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        if (control == CC_GroupBox) {
            const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            const QFontMetrics metrics = option->fontMetrics;
            const int captionHeight = metrics.height();
            switch (sub) {
            case SC_GroupBoxLabel:
                return QRect(kCaptionIndent, 0, box ? metrics.horizontalAdvance(box->text) + 2 * kCaptionPadding : 0,
                             captionHeight);
            case SC_GroupBoxFrame:
                return option->rect.adjusted(0, captionHeight / 2, 0, 0);
            case SC_GroupBoxContents:
                return option->rect.adjusted(2, captionHeight + 2, -2, -2);
            default:
                break;
            }
        }
        if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
            const QRect base = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
            const QRect arrow(option->rect.right() - kArrowWidth, base.top(), kArrowWidth, base.height());
            if (sub == SC_ComboBoxArrow)
                return arrow;
            const QRect field = QProxyStyle::subControlRect(control, option, SC_ComboBoxEditField, widget);
            return QRect(field.left(), field.top(), arrow.left() - field.left(), field.height());
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The frame: an etched line, dark over light.
        const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget).adjusted(0, 0, -2, -2);
        painter->save();
        painter->setBrush(Qt::NoBrush);
        painter->setPen(box->palette.color(QPalette::Light));
        painter->drawRect(frame.translated(1, 1));
        painter->setPen(box->palette.color(QPalette::Mid));
        painter->drawRect(frame);
        painter->restore();
        if (!box->text.isEmpty()) {
            const QRect caption = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
            painter->fillRect(caption, box->palette.window());
            proxy()->drawItemText(painter, caption.adjusted(kCaptionPadding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                  box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
        }
    }

private:
    static constexpr int kCaptionIndent = 6;
    static constexpr int kCaptionPadding = 2;
    static constexpr int kArrowWidth = 14;
};

QStyle* windowStyle()
{
    // One for the whole program, never destroyed: every window's group boxes and lists use it.
    static QStyle* const style = new WindowStyle;
    return style;
}

void paintReadOnly(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    widget->setPalette(palette);
}

// One factory per kind of control: creates the widget in its parent with its caption or initial
// content and its settings. The caller names it and places it.
template <class W>
W* makeControl(const Control& c, QWidget* parent);

template <>
QPushButton* makeControl(const Control& c, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    QString caption = QString::fromUtf8(c.text);
    if (c.settings & Alert) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Qt::red);
        button->setPalette(palette);
    }
    if (c.settings & Wraps) {
        // The caption's room: the button less its frame and margins.
        caption = wrapped(caption, QFontMetrics(button->font()), c.rect.width() - 8);
    }
    button->setText(caption);
    button->setAutoDefault(false);
    return button;
}

template <>
QCheckBox* makeControl(const Control& c, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromUtf8(c.text), parent);
    box->setChecked((c.settings & Checked) != 0);
    return box;
}

template <>
QLineEdit* makeControl(const Control& c, QWidget* parent)
{
    auto* edit = new QLineEdit(QString::fromUtf8(c.text), parent);
    if (c.settings & ReadOnly) {
        edit->setReadOnly(true);
        paintReadOnly(edit);
    }
    return edit;
}

template <>
LabelledEdit* makeControl(const Control& c, QWidget* parent)
{
    auto* edit = new LabelledEdit(parent, (c.settings & LabelLeft) ? LabelledEdit::LabelPosition::Left
                                                                  : LabelledEdit::LabelPosition::Above);
    if (c.settings & ReadOnly) {
        edit->setReadOnly(true);
        paintReadOnly(edit);
    }
    return edit;
}

template <>
QLabel* makeControl(const Control& c, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(c.text), parent);
    label->setTextFormat(Qt::PlainText);  // some captions carry the library's unit texts
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

template <>
QGroupBox* makeControl(const Control& c, QWidget* parent)
{
    auto* group = new QGroupBox(QString::fromUtf8(c.text), parent);
    group->setStyle(windowStyle());
    return group;
}

template <>
QComboBox* makeControl(const Control& c, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setStyle(windowStyle());
    if (c.settings & Editable) {
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert);
    }
    const QString entries = QString::fromUtf8(c.text);
    if (!entries.isEmpty()) {
        list->addItems(entries.split(QLatin1Char('|')));
        list->setCurrentIndex(0);
    }
    return list;
}

template <>
QProgressBar* makeControl(const Control& c, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setOrientation(Qt::Vertical);
    bar->setRange(0, 100);
    bar->setValue(QString::fromUtf8(c.text).toInt());
    bar->setTextVisible(false);
    return bar;
}

template <>
StatusLog* makeControl(const Control&, QWidget* parent)
{
    return new StatusLog(parent);
}

template <>
HomingSpinEdit* makeControl(const Control& c, QWidget* parent)
{
    auto* spin = new HomingSpinEdit(parent);   // with the homing methods' range
    spin->setValue(QString::fromUtf8(c.text).toInt());
    // The hint is kept with the box but not shown: hints are off in this window.
    spin->setProperty("hint", QStringLiteral("Enter a valid homing method"));
    return spin;
}

template <>
QStatusBar* makeControl(const Control& c, QWidget* parent)
{
    auto* bar = new QStatusBar(parent);
    bar->setSizeGripEnabled(false);
    bar->showMessage(QString::fromUtf8(c.text));
    return bar;
}

template <>
QFrame* makeControl(const Control&, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

}  // namespace

void TfrmMain::buildLayout()
{
    setWindowTitle(QStringLiteral("Kolvane DLL Test"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(windowFont());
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
                W* w = makeControl<W>(c, parent);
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
