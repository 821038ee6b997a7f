// What the simulator's core tests share: the default units, ready to dose or as they power up, and
// the time a trapezoidal move loses against volume ÷ flow.
#pragma once

#include "sim/config.h"

#include <numbers>

namespace kvlsim::testing {

// Unit i of the default make-up as it powers up: switch on disabled, not calibrated.
inline UnitConfig poweredUp(int i) { return SystemConfig::defaults().units[static_cast<size_t>(i)]; }

// Unit i calibrated and in operation enabled, as `start = ready` gives it.
inline UnitConfig readyUnit(int i)
{
    UnitConfig c = poweredUp(i);
    c.calibrated = true;
    c.operational = true;
    return c;
}

inline double area(double d) { return std::numbers::pi * d * d / 4.0; }

// A move that reaches speed v (mm/s) on ramps of a (mm/s²) up and down lags v / 2a seconds behind
// the ideal one while it cruises, and ends v / a later than distance / v.
inline double rampLag(double v, double a = 10.0) { return v / (2.0 * a); }

}  // namespace kvlsim::testing
