// The reads of one poll tick: the library calls in their fixed order, and nothing of the window.
// The window passes what the tick needs to know of its controls, shows what the reads return, and
// shows the valve position while the tick runs, where its answer belongs.
#pragma once

#include "ui/pollvalues.h"

#include <cstdint>
#include <functional>
#include <optional>

// What the tick needs to know beyond the connection and the unit.
struct PollNeeds {
    bool valveInstalled = false;  // the valve position is read ("Is Valve Installed" checked)
    bool pressureShown = false;   // the pressure is read (its field is visible)
};

// One tick's reads, in this order: maximum level, level and current of the unit; its valve
// position when installed; its flow; the four state flags and the flow profile state of dosing
// unit 0; the unit's pressure when shown; analog channels 0 and 1 through one variable (a failed
// read of channel 1 keeps channel 0's value); the digital inputs. No result but the valve
// position's is examined: every out variable starts at 0, so a read that fails and writes nothing
// gives 0. The valve position goes to valvePosition as soon as it is read, before the flow is
// read, so that whatever showing it sets off (the valve switched to match) happens between the two.
// The unit texts are left empty: they are the window's.
PollValues readPoll(uint32_t handle, int32_t unit, const PollNeeds& needs,
                    const std::function<void(int32_t)>& valvePosition);

// The level bar's position: (bar maximum x level) / levelMax, the product first, in extended
// precision and truncated toward zero (0.7 of 1 gives 69), then held within the bar's range.
// Empty for a maximum level of 0 or a quotient that is not a finite number: the bar keeps its place.
std::optional<int> levelBarPosition(int barMinimum, int barMaximum, double level, double levelMax);
