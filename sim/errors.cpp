/*
 * Turns result codes into texts and copies texts into caller buffers. The table of texts is built
 * on first use, and building it calls rangeText and homingMethodList, so those messages follow the
 * constants in the drive's limits. Lookup and copying are left to the shared kvl helpers, which
 * are given this library's table and codes.
 */
#include "sim/errors.h"

#include "sim/drive_limits.h"
#include "pump/kolvane_kit.h"
#include "pump/result_codes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace kvlsim {

// kvl::copyText answers with the numbers in kLibraryTextCodes, and copyText below returns them
// untranslated. If the two sets drifted apart, callers would get the wrong error, so the build
// stops instead.
static_assert(kvl::kLibraryTextCodes.nullBuffer == kErrNullPointer && kvl::kLibraryTextCodes.noRoom == kErrBufferSize &&
                  kvl::kLibraryTextCodes.cut == kErrBufferTooSmall,
              "the text copy answers the library's codes");

namespace {

// Every result code and its text, in one place; the texts naming accepted values take them from
// the drive's limits.
const std::vector<kvl::CodeText<std::string>>& errors()
{
    // A function-local static, because the texts are joined at run time: it is built once, on the
    // first call, even when threads race for it. Numbers written out in a text, such as the 256
    // rows, do not follow a constant and have to be changed by hand along with the rule they
    // describe.
    static const std::vector<kvl::CodeText<std::string>> table = {
        {kOk, "No error"},
        {kErrInvalidHandle, "Invalid device handle: the device is not open (handle 0 or closed)"},
        {kErrAlreadyOpen, "The device is already open"},
        {kErrOpenMode, "Unknown connection mode (use 1)"},
        {kErrNullPointer, "A required pointer argument is null"},
        {kErrBufferSize, "Text buffer size must be at least 1"},
        {kErrBufferTooSmall, "Text buffer too small: the text was cut"},
        {kErrUnitIndex, "Dosing unit index out of range"},
        {kErrMeasureUnitIndex, "Unit of measure index out of range"},
        {kErrNotFinite, "Argument is not a finite number"},
        {kErrValueRange, "Argument out of range"},
        {kErrGeometry, "Syringe geometry out of range (inner diameter " + rangeText(kInnerDiameterRange) +
                           " mm, piston stroke " + rangeText(kPistonStrokeRange) + " mm)"},
        {kErrLimits, "Syringe limits out of range (0 <= min < max <= piston stroke)"},
        {kErrFlowZero, "Flow rate must not be zero"},
        {kErrBeyondLimit, "Target beyond the syringe limits"},
        {kErrFault, "Dosing unit is in fault state: clear the fault first"},
        {kErrDisabled, "Dosing unit is disabled: set it operational first"},
        {kErrCalibrating, "Calibration in progress"},
        {kErrNotCalibrated, "Dosing unit is not calibrated: calibrate it first"},
        {kErrNoValve, "No valve installed on this dosing unit"},
        {kErrValveMoving, "The valve cannot switch while the syringe moves"},
        {kErrNoPressureModule, "No high-pressure module on this dosing unit"},
        {kErrAnalogChannel, "Analog input channel out of range (0 or 1)"},
        {kErrHomingMethod, "Homing method not supported (" + homingMethodList() + ")"},
        {kErrProfileEmpty, "Flow profile is empty"},
        {kErrProfileFull, "Flow profile is full (256 rows)"},
        {kErrProfileRow, "Invalid flow profile row (time unit 0 to 3, duration 1 to 1000000, valve 0, 1 or 255)"},
        {kErrObjectUnknown, "Object dictionary: object does not exist"},
        {kErrSubindexUnknown, "Object dictionary: subindex does not exist"},
        {kErrObjectSize, "Object dictionary: size does not match the entry"},
        {kErrObjectReadOnly, "Object dictionary: entry is read-only"},
        {kErrObjectValue, "Object dictionary: value out of range for the entry"},
        {kErrConfigOpen, "Simulator configuration file cannot be read"},
        {kErrConfigSyntax, "Simulator configuration file is malformed"},
        {kErrMoving, "Not allowed while the syringe moves: stop it first"},
        {kErrDigitalOutputs, "Digital output word sets bits other than the general-purpose outputs (bits 11 to 15)"},
        {kErrLinkLost, "No answer from the pump system: connection lost"},
        {kErrStrokeShort, "Piston stroke shorter than the piston's present position: move the piston first"},
        {kErrInternal, "Internal error in the pump library"},
    };
    return table;
}

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// 0.1 gives "0.1" and 50.0 gives "50".
std::string numberText(double v)
{
    // The longest shortest-form double takes 24 characters, so 32 always suffice and the error
    // field needs no check.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars adds no terminating zero; r.ptr marks the end of the text.
    return std::string(buf, r.ptr);
}

}  // namespace

// The separator is inserted as it stands, so it has to bring its own spaces and must not be null.
// The default turns kPistonStrokeRange into "1 to 200".
std::string rangeText(const Range& range, const char* separator)
{
    return numberText(range.min) + separator + numberText(range.max);
}

std::string homingMethodList()
{
    std::vector<int32_t> methods;
    for (const HomingMethod& h : kHomingMethods)
        methods.push_back(h.method);
    // Sorting here keeps the text ascending whatever the order of the rows in kHomingMethods.
    std::sort(methods.begin(), methods.end());
    std::string list;
    for (int32_t m : methods)
        list += (list.empty() ? "" : ", ") + std::to_string(m);
    return list;
}

std::string errorText(int32_t code)
{
    return kvl::codeText(errors(), code);
}

int32_t copyText(const std::string& text, char* buffer, int32_t size)
{
    return kvl::copyText(text, buffer, size, kvl::kLibraryTextCodes);
}

}  // namespace kvlsim
