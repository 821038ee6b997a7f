// Result codes of the pump library: 0 is success, every failure a negative code with one text.
#pragma once

#include <cstdint>
#include <string>

namespace kvlsim {

enum Error : int32_t {
    kOk = 0,
    kErrInvalidHandle = -1,
    kErrAlreadyOpen = -2,
    kErrOpenMode = -3,
    kErrNullPointer = -4,
    kErrBufferSize = -5,
    kErrBufferTooSmall = -6,
    kErrUnitIndex = -7,
    kErrMeasureUnitIndex = -8,
    kErrNotFinite = -9,
    kErrValueRange = -10,
    kErrGeometry = -11,
    kErrLimits = -12,
    kErrFlowZero = -13,
    kErrBeyondLimit = -14,
    kErrFault = -15,
    kErrDisabled = -16,
    kErrCalibrating = -17,
    kErrNotCalibrated = -18,
    kErrNoValve = -19,
    kErrValveMoving = -20,
    kErrNoPressureModule = -21,
    kErrAnalogChannel = -22,
    kErrHomingMethod = -23,
    kErrProfileEmpty = -24,
    kErrProfileFull = -25,
    kErrProfileRow = -26,
    kErrObjectUnknown = -27,
    kErrSubindexUnknown = -28,
    kErrObjectSize = -29,
    kErrObjectReadOnly = -30,
    kErrObjectValue = -31,
    kErrConfigOpen = -32,
    kErrConfigSyntax = -33,
    kErrMoving = -34,
    kErrDigitalOutputs = -35,
    kErrLinkLost = -36,
    kErrStrokeShort = -37,
    kErrInternal = -99,
};

// The text of a result code; an unknown code gets a text naming it.
std::string errorText(int32_t code);

// Copies text into buffer (size bytes including the terminating zero), cut at a UTF-8 character
// boundary when it does not fit. Returns kOk, kErrBufferTooSmall when cut, kErrBufferSize when
// size < 1 (nothing written) or kErrNullPointer.
int32_t copyText(const std::string& text, char* buffer, int32_t size);

}  // namespace kvlsim
