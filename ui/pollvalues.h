// The values one poll tick read, as it read them, handed to whoever watches the live values (the
// recorder, the chart) at the end of the tick. Nothing in here is read from the library again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PollValues {
    int32_t dosingUnit = -1;             // the selected dosing unit the per-unit reads went to
    double levelMax = 0;                 // the maximum level, in the active volume unit
    double level = 0;                    // in the active volume unit
    double flow = 0;                     // in the active flow unit
    int16_t current = 0;                 // mA
    std::optional<float> pressure;       // bar; empty when the pressure field is hidden (no read made)
    int16_t analogInput1 = 0;            // mV
    int16_t analogInput2 = 0;            // mV
    uint16_t digitalInputs = 0;          // bit set
    // The four state flags of dosing unit 0 as the library answered: positive for yes, 0 for no,
    // negative for a failed query.
    int32_t dosingFinished = 0;
    int32_t calibrationFinished = 0;
    int32_t operational = 0;
    int32_t faultState = 0;
    // The valve position as the library answered (1 at the output, 0 away, negative for a failed
    // query); empty when the valve is not installed (no read made).
    std::optional<int32_t> valvePosition;
    int32_t runningCycle = 0;            // flow profile progress of dosing unit 0
    int32_t activeValueIndex = 0;
    // The short texts of the selected unit's active volume and flow units, as the captions show them.
    std::string volumeUnit;
    std::string flowUnit;
};
