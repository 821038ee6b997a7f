// The flow profile run's end: after its cycles, or where it first reaches a syringe limit, found
// from the cycle's net travel without stepping through the cycles.
#include "sim/flow_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

using kvlsim::ProfileCycle;
using kvlsim::profileEnd;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows of 1 s each at the given velocities (mm/s).
ProfileCycle cycleOf(std::initializer_list<double> velocities, double rowSeconds = 1.0)
{
    ProfileCycle c;
    double t = 0, x = 0;
    for (double v : velocities) {
        c.tStart.push_back(t);
        c.xStart.push_back(x);
        c.v.push_back(v);
        t += rowSeconds;
        x += v * rowSeconds;
    }
    c.tStart.push_back(t);
    c.xStart.push_back(x);
    return c;
}

TEST(ProfileEnd, CyclesOrTheFirstLimitReached)
{
    struct Case {
        const char* what;
        ProfileCycle cycle;
        double p0;
        double cycles;
        double t;  // expected end, s after the start
        double p;  // expected end position, mm
    };
    const Case cases[] = {
        {"no net travel: all its cycles", cycleOf({-1, -1, 1, 1}), 10, 3, 12, 10},
        {"no net travel, until stopped: never", cycleOf({-1, 1}), 10, kInf, kInf, 10},
        {"dispensing reaches the empty end within a row", cycleOf({-1, -1}), 5, 10, 5, 0},
        {"dispensing reaches the empty end at a cycle's end", cycleOf({-1, -1}), 4, 10, 4, 0},
        {"fewer cycles than the limit allows", cycleOf({-1, -1}), 5, 2, 4, 1},
        {"aspirating reaches the upper limit, until stopped", cycleOf({1, 1, 1}), 10, kInf, 10, 20},
        {"the first cycle leaves the limits at once", cycleOf({-1, -1, 1, 1}), 1, 5, 1, 0},
        {"a piston above the limits that does not move stays there", cycleOf({0}), 25, 3, 3, 25},
        {"a net travel that is not exact in binary", cycleOf({-0.1}), 1, kInf, 10, 0},
    };
    for (const Case& c : cases) {
        const kvlsim::ProfileEnd end = profileEnd(c.cycle, c.p0, c.cycles, 0.0, 20.0);
        if (std::isinf(c.t))
            EXPECT_EQ(end.t, c.t) << c.what;
        else
            EXPECT_NEAR(end.t, c.t, 1e-9) << c.what;
        EXPECT_NEAR(end.p, c.p, 1e-9) << c.what;
    }
}

}  // namespace
