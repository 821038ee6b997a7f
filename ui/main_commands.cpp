// The window's command actions: dosing, drive state and homing, syringe configuration, the flow
// profile, the digital outputs and the object dictionary access. Each action reads the selected
// dosing unit just before its library call; none of them checks for an open connection, so the
// library's answer decides and a failure is reported.
#include "main.h"

#include "homingspinedit.h"
#include "labellededit.h"

#include "numtext/numtext.h"
#include "pump/kolvane_dll.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// The float in an edit field by the window's grammar, empty when the text is not a number.
std::optional<double> floatOf(const QLineEdit* edit, char separator)
{
    return numtext::parseFloat(edit->text().toStdString(), separator);
}

void setFloatText(QLineEdit* edit, double value, char separator)
{
    edit->setText(QString::fromStdString(numtext::formatFloat(value, separator)));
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

void TfrmMain::connectCommandActions()
{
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

// ---- Dosing ----------------------------------------------------------------------------------
// Dose, Generate Flow and Set Level end silently on a text that is not a number and on any
// exception; after success the fields show what the library settled on, flow first.

void TfrmMain::btDoseClick()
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
        const int32_t r = KVL_DoseVolume(DeviceHandle, selectedDosingUnit(), &volume, &flow);
        if (r != 0) {
            ReportError(r);
            return;
        }
        setFloatText(edFlow, flow, DecimalSeparator);
        setFloatText(edVol, volume, DecimalSeparator);
    } catch (...) {
    }
}

void TfrmMain::btFlowClick()
{
    try {
        const std::optional<double> flowText = floatOf(edFlow, DecimalSeparator);
        if (!flowText)
            return;
        double flow = *flowText;
        const int32_t r = KVL_GenerateFlow(DeviceHandle, selectedDosingUnit(), &flow);
        if (r != 0) {
            ReportError(r);
            return;
        }
        setFloatText(edFlow, flow, DecimalSeparator);
    } catch (...) {
    }
}

void TfrmMain::btSetLevelClick()
{
    try {
        const std::optional<double> levelText = floatOf(edVol, DecimalSeparator);
        if (!levelText)
            return;
        const std::optional<double> flowText = floatOf(edFlow, DecimalSeparator);
        if (!flowText)
            return;
        double level = *levelText;
        double flow = *flowText;
        const int32_t r = KVL_SetSyringeLevel(DeviceHandle, selectedDosingUnit(), &level, &flow);
        if (r != 0) {
            ReportError(r);
            return;
        }
        setFloatText(edFlow, flow, DecimalSeparator);
        setFloatText(edVol, level, DecimalSeparator);
    } catch (...) {
    }
}

void TfrmMain::btStopClick()
{
    const int32_t r = KVL_Stop(DeviceHandle, selectedDosingUnit());
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btStopAllClick()
{
    const int32_t r = KVL_StopAllUnits(DeviceHandle);
    if (r != 0)
        ReportError(r);
}

// Empty and Refill run at the unit's maximum flow. The read's result is not examined; the flow
// starts at 0 so that a failed read sends 0 rather than an undefined value.
void TfrmMain::btEmptyClick()
{
    double flow = 0.0;
    KVL_GetFlowRateMax(DeviceHandle, selectedDosingUnit(), &flow);
    const int32_t r = KVL_EmptySyringe(DeviceHandle, selectedDosingUnit(), &flow);
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btRefillClick()
{
    double flow = 0.0;
    KVL_GetFlowRateMax(DeviceHandle, selectedDosingUnit(), &flow);
    const int32_t r = KVL_RefillSyringe(DeviceHandle, selectedDosingUnit(), &flow);
    if (r != 0)
        ReportError(r);
}

// ---- Drive state and homing ------------------------------------------------------------------

void TfrmMain::btCalibrateClick()
{
    const int32_t r = KVL_Calibrate(DeviceHandle, selectedDosingUnit());
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btClearFaultClick()
{
    const int32_t r = KVL_ClearFault(DeviceHandle, selectedDosingUnit());
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btSetOperationalClick()
{
    const int32_t r = KVL_SetOperational(DeviceHandle, selectedDosingUnit());
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btSetDisabledClick()
{
    const int32_t r = KVL_SetDisabled(DeviceHandle, selectedDosingUnit());
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btFindHomeClick()
{
    const int32_t method = HomingMethodSpinEdit->value();
    const int32_t r = KVL_FindHome(DeviceHandle, selectedDosingUnit(), method);
    if (r != 0)
        ReportError(r);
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

        int32_t r = KVL_SetSyringeParam(DeviceHandle, selectedDosingUnit(), *innerDiameter, *pistonStroke);
        if (r != 0)
            ReportError(r);
        r = KVL_SetSyringeLimits(DeviceHandle, selectedDosingUnit(), *limitMin, *limitMax);
        if (r != 0)
            ReportError(r);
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
    edCommValue->setText(QString::fromStdString(numtext::formatHex8(value)));
    if (r != 0)
        ReportError(r);
}

void TfrmMain::btCommWriteObjDictClick()
{
    const ObjDictAddress address = objDictAddress(edCommIndex, cbCommSubIndex, cbCommBytes);
    // A value text that is not an integer writes 0; only the low 32 bits go to the library.
    const int64_t value = numtext::parseInt64(edCommValue->text().toStdString()).value_or(0);
    const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(value));
    const int32_t r = KVL_WriteObjDicEntryInt(DeviceHandle, selectedDosingUnit(), low32,
                                              static_cast<uint8_t>(address.size), address.index,
                                              static_cast<uint8_t>(address.subindex));
    if (r != 0)
        ReportError(r);
}
