/*
 * Gathers one tick's readings into a plain struct and, separately, scales a level to a bar
 * position without calling the library. The two functions share no state; a levelMax that readPoll
 * leaves at 0 yields no position.
 */
#include "ui/poll.h"

#include "pump/kolvane_dll.h"

#include <algorithm>
#include <cmath>

PollValues readPoll(uint32_t handle, int32_t unit, const PollNeeds& needs,
                    const std::function<void(int32_t)>& valvePosition)
{
    PollValues values;
    values.dosingUnit = unit;
    KVL_GetSyringeLevelMax(handle, unit, &values.levelMax);
    KVL_GetSyringeLevelIs(handle, unit, &values.level);
    KVL_GetCurrentIs(handle, unit, &values.current);
    if (needs.valveInstalled) {
        const int32_t position = KVL_IsValveSwitchedToOutput(handle, unit);
        values.valvePosition = position;
        // Runs synchronously and must hold a callable whenever valveInstalled is set: an empty
        // std::function throws here, abandoning the remaining reads.
        valvePosition(position);
    }
    KVL_GetFlowRateIs(handle, unit, &values.flow);

    values.dosingFinished = KVL_IsDosingFinished(handle, 0);
    values.calibrationFinished = KVL_IsCalibrationFinished(handle, 0);
    values.operational = KVL_IsOperational(handle, 0);
    values.faultState = KVL_IsInFaultState(handle, 0);
    KVL_GetFlowProfileState(handle, 0, &values.runningCycle, &values.activeValueIndex);

    if (needs.pressureShown) {
        // An empty optional has no float to write into, hence the local; a failed read that writes
        // nothing stores 0, not empty.
        float pressure = 0;
        KVL_GetPressureIs(handle, unit, &pressure);
        values.pressure = pressure;
    }
    int16_t millivolts = 0;
    KVL_ReadAnalogInput(handle, unit, 0, &millivolts);
    values.analogInput1 = millivolts;
    KVL_ReadAnalogInput(handle, unit, 1, &millivolts);
    values.analogInput2 = millivolts;
    KVL_ReadDigInputs(handle, unit, &values.digitalInputs);
    return values;
}

std::optional<int> levelBarPosition(int barMinimum, int barMaximum, double level, double levelMax)
{
    if (levelMax == 0)
        return std::nullopt;
    const long double position = static_cast<long double>(barMaximum) * level / levelMax;
    // NaN would pass through the clamp unchanged.
    if (!std::isfinite(position))
        return std::nullopt;
    // Clamped before the cast, since converting a value beyond int's range is undefined. On a 0 to
    // 100 bar, level 12.5 of 10 gives 125, held at 100.
    return static_cast<int>(
        std::clamp(position, static_cast<long double>(barMinimum), static_cast<long double>(barMaximum)));
}
