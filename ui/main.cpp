#include "tfrmmain.h"

#include "caption.h"
#include "homingspinedit.h"
#include "labellededit.h"
#include "layout.h"
#include "linetext.h"
#include "livetools.h"
#include "statuslog.h"

#include "numtext/numtext.h"
#include "platform/desktop.h"
#include "pump/kolvane_dll.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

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

// One poll tick: live values of the selected unit, state flags and flow profile progress of unit 0.
// Every out variable starts at 0, so a read that fails and writes nothing shows 0.
void TfrmMain::tmrGuiUpdateTimer()
{
    double levelMax = 0;
    KVL_GetSyringeLevelMax(DeviceHandle, selectedDosingUnit(), &levelMax);
    double level = 0;
    KVL_GetSyringeLevelIs(DeviceHandle, selectedDosingUnit(), &level);
    int16_t current = 0;
    KVL_GetCurrentIs(DeviceHandle, selectedDosingUnit(), &current);
    setFieldText(edCurrentIs, qtext(numtext::formatInt(current)));

    // The bar: (bar maximum x level) / levelMax, the product first, in extended precision and
    // truncated toward zero (0.7 of 1 gives 69), then held within the bar's range. With a maximum
    // level of 0, or a quotient that is not a finite number, the bar keeps its position.
    if (levelMax != 0) {
        const long double position = static_cast<long double>(pbSyringeLevel->maximum()) * level / levelMax;
        if (std::isfinite(position)) {
            const long double clamped = std::clamp(position, static_cast<long double>(pbSyringeLevel->minimum()),
                                                   static_cast<long double>(pbSyringeLevel->maximum()));
            pbSyringeLevel->setValue(static_cast<int>(clamped));
        }
    }

    // The valve position; unchecking the box because the read failed switches the valve away from
    // the output, and that answer is shown before the failed read is reported.
    if (cbValveInstalled->isChecked()) {
        const int32_t state = KVL_IsValveSwitchedToOutput(DeviceHandle, selectedDosingUnit());
        ShowValveState(state);
        cbValveSwitch->setChecked(state > 0);
        if (state < 0)
            ReportError(state);
    }

    setFieldText(edSyringeLevelIs, qtext(numtext::formatFixed6(level)));
    double flow = 0;
    KVL_GetFlowRateIs(DeviceHandle, selectedDosingUnit(), &flow);
    setFieldText(edFlowRateIs, qtext(numtext::formatFixed6(flow)));

    // A failed query is not 0 and checks its box.
    const int32_t dosingFinished = KVL_IsDosingFinished(DeviceHandle, 0);
    cbDosingFinished->setChecked(dosingFinished != 0);
    const int32_t calibrationFinished = KVL_IsCalibrationFinished(DeviceHandle, 0);
    cbCalFinished->setChecked(calibrationFinished != 0);
    const int32_t operational = KVL_IsOperational(DeviceHandle, 0);
    cbOperational->setChecked(operational != 0);
    const int32_t faultState = KVL_IsInFaultState(DeviceHandle, 0);
    cbFault->setChecked(faultState != 0);

    int32_t runningCycle = 0;
    int32_t activeValueIndex = 0;
    KVL_GetFlowProfileState(DeviceHandle, 0, &runningCycle, &activeValueIndex);
    setFieldText(edActiveValue, qtext(numtext::formatInt(activeValueIndex)));
    setFieldText(edRunningCycle, qtext(numtext::formatInt(runningCycle)));

    std::optional<float> pressureRead;
    if (!edPressure->isHidden()) {
        float pressure = 0;
        KVL_GetPressureIs(DeviceHandle, selectedDosingUnit(), &pressure);
        setFieldText(edPressure, qtext(numtext::formatFloat(static_cast<double>(pressure), DecimalSeparator)));
        pressureRead = pressure;
    }

    // Both channels go through one variable: a failed read of channel 1 shows channel 0's value.
    int16_t millivolts = 0;
    KVL_ReadAnalogInput(DeviceHandle, selectedDosingUnit(), 0, &millivolts);
    setFieldText(edAnalogInput1, qtext(numtext::formatMillivolts(millivolts)));
    const int16_t analogInput1 = millivolts;
    KVL_ReadAnalogInput(DeviceHandle, selectedDosingUnit(), 1, &millivolts);
    setFieldText(edAnalogInput2, qtext(numtext::formatMillivolts(millivolts)));

    uint16_t inputs = 0;
    KVL_ReadDigInputs(DeviceHandle, selectedDosingUnit(), &inputs);
    setFieldText(edDigitalInputs, qtext(numtext::formatHexWord(inputs)));

    // The values just read, with the unit texts the captions show, go to the recorder and the
    // chart; nothing more is asked of the library.
    lastPoll_.dosingUnit = selectedDosingUnit();
    lastPoll_.level = level;
    lastPoll_.flow = flow;
    lastPoll_.current = current;
    lastPoll_.pressure = pressureRead;
    lastPoll_.analogInput1 = analogInput1;
    lastPoll_.analogInput2 = millivolts;
    lastPoll_.digitalInputs = inputs;
    lastPoll_.dosingFinished = dosingFinished;
    lastPoll_.calibrationFinished = calibrationFinished;
    lastPoll_.operational = operational;
    lastPoll_.faultState = faultState;
    lastPoll_.runningCycle = runningCycle;
    lastPoll_.activeValueIndex = activeValueIndex;
    lastPoll_.volumeUnit = volumeUnit_;
    lastPoll_.flowUnit = flowUnit_;
    emit pollValuesRead(lastPoll_);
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
