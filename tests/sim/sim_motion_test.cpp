// The simulated actuators in real time, on a manual clock: trapezoidal motion, the valve's
// switching time and the pressure of a line with a resistance and a compliance.
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/dosing_unit.h"
#include "sim/errors.h"
#include "sim/motion.h"
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kvlsim;
using namespace kvlsim::testing;

namespace {

// Each plan against its closed-form answer: where it ends and when, standing.
TEST(MotionPlan, ProfilesEndAtTheirTargetAtTheClosedFormTime)
{
    struct Case {
        const char* what;
        double p, v, target, speed, a, d;
        bool stopOnly;
        double end;    // s
        double after;  // s, the first slowing down over
        double peak;   // mm/s, the highest speed after it
        double notBefore = 0;  // s, the piston stands until then (a valve switching)
    };
    const Case cases[] = {
        // 10 mm at 2 mm/s: 0.5 s up and down (0.5 mm each), 9 mm cruising
        {"trapezoid", 0, 0, 10, 2, 4, 4, false, 0.5 + 4.5 + 0.5, 0, 2},
        // up in 1 s (1 mm), down in 0.25 s (0.25 mm), 8.75 mm cruising
        {"asymmetric ramps", 0, 0, 10, 2, 2, 8, false, 1 + 4.375 + 0.25, 0, 2},
        // too short to reach the speed: the peak where both ramps meet, √2 mm/s
        {"triangle", 0, 0, 0.5, 2, 4, 4, false, 2 * std::sqrt(2.0) / 4, 0, std::sqrt(2.0)},
        // unequal ramps: the peak √(2 · 0.5 · 2 · 8 / (2 + 8)) = √1.6 mm/s, up on 2, down on 8 mm/s²
        {"triangle, asymmetric ramps", 0, 0, 0.5, 2, 2, 8, false, std::sqrt(1.6) / 2 + std::sqrt(1.6) / 8, 0,
         std::sqrt(1.6)},
        // already faster than the new speed: slow down to it (1 mm), cruise, stop (0.125 mm)
        {"slower command while moving", 0, 3, 10, 1, 4, 4, false, 0.5 + 8.875 + 0.25, 0.5, 1},
        // moving away: stop (0.5 mm out), then 1.5 mm back as a trapezoid
        {"reversal", 0, 2, -1, 2, 4, 4, false, 0.5 + 0.5 + 0.25 + 0.5, 0.5, 2},
        // the same, the return waiting for 0.9 s after the command (the valve turning): the wait
        // counts from the command, so the piston stands 0.4 s after its stop
        {"reversal after a wait", 0, 2, -1, 2, 4, 4, false, 0.9 + 0.5 + 0.25 + 0.5, 0.5, 2, 0.9},
        // cannot stop in time: overshoot to 0.5 mm, come back 0.25 mm on a triangle
        {"overshoot", 0, 2, 0.25, 2, 4, 4, false, 0.5 + 0.5, 0.5, 1},
        {"halt", 3, 2, 0, 0, 0, 4, true, 0.5, 0, 2},
        {"quick stop", 3, -2, 0, 0, 0, 50, true, 0.04, 0, 2},
    };
    for (const Case& c : cases) {
        const MotionPlan plan = c.stopOnly ? planStop(10, c.p, c.v, c.d)
                                           : planMove(10, c.p, c.v, c.target, c.speed, c.a, c.d, 10 + c.notBefore);
        const double target = c.stopOnly ? c.p + c.v * std::abs(c.v) / (2 * c.d) : c.target;
        EXPECT_NEAR(plan.end(), 10 + c.end, 1e-12) << c.what;
        EXPECT_EQ(plan.endPosition(), target) << c.what;
        EXPECT_NEAR(plan.position(plan.end() - 1e-9), target, 1e-8) << c.what;  // arrives, no jump
        EXPECT_EQ(plan.velocity(plan.end()), 0.0) << c.what;
        EXPECT_EQ(plan.velocity(10), c.v) << c.what;  // starts with the velocity it has
        double peak = 0;
        for (double t = 10 + c.after; t < plan.end(); t += 1e-3)
            peak = std::max(peak, std::abs(plan.velocity(t)));
        EXPECT_NEAR(peak, c.peak, 1e-2) << c.what;
    }
}

class RealTimeTest : public ::testing::Test {
protected:
    ManualClock clock;

    static int32_t read(DosingUnit& u, int32_t index, int32_t subindex, uint8_t size)
    {
        int32_t v = -1;
        EXPECT_EQ(u.readObject(index, subindex, size, v), kOk) << std::hex << index;
        return v;
    }
    static double pressure(DosingUnit& u)
    {
        float bar = 0;
        EXPECT_EQ(u.pressureIs(bar), kOk);
        return bar;
    }
};

// A new command while moving starts from the present position and velocity: the flow turns
// through zero instead of jumping.
TEST_F(RealTimeTest, ANewCommandWhileMovingTakesThePresentVelocity)
{
    DosingUnit u(readyUnit(0), clock);
    double volume = 5, flow = 1000;  // full speed, 5 mm/s
    ASSERT_EQ(u.doseVolume(volume, flow), kOk);
    clock.advance(2);
    const double before = u.flowRateIs();
    ASSERT_EQ(u.refillSyringe(flow), kOk);
    EXPECT_EQ(u.flowRateIs(), before);
    clock.advance(0.25);  // half way down on 10 mm/s²
    EXPECT_NEAR(u.flowRateIs(), before / 2, 1e-9);
    clock.advance(0.5);
    EXPECT_LT(u.flowRateIs(), 0.0);  // aspirating now
    clock.advance(100);
    EXPECT_DOUBLE_EQ(u.levelIs(), u.levelMax());
}

// The valve needs its switching time; a motion waits for it, and the reported position is the
// commanded one at once (so that a poll handing it back does not fight the switch).
TEST_F(RealTimeTest, AMotionWaitsForTheValve)
{
    struct Case {
        const char* what;
        bool automatic;
    };
    for (const Case& c : {Case{"automatic mode turns it", true}, Case{"a manual switch in progress", false}}) {
        ManualClock local;
        DosingUnit u(readyUnit(0), local);
        if (c.automatic)
            ASSERT_EQ(u.setValveAutomatic(1), kOk);
        else
            ASSERT_EQ(u.switchValve(1), 1);
        const double start = u.positionMm();
        double volume = 1, flow = 10;
        ASSERT_EQ(u.doseVolume(volume, flow), kOk);
        EXPECT_EQ(u.isValveSwitchedToOutput(), 1) << c.what;
        EXPECT_EQ(u.digitalInputs() & 0x0001, 0) << c.what;  // still at the reservoir
        EXPECT_EQ(read(u, 0x2100, 0, 1) & 0x02, 0) << c.what;
        local.advance(0.4 - 1e-6);
        EXPECT_EQ(u.positionMm(), start) << c.what;
        EXPECT_EQ(u.isDosingFinished(), 0) << c.what;
        EXPECT_EQ(u.switchValve(0), kErrValveMoving) << c.what;
        local.advance(2e-6);
        EXPECT_EQ(u.digitalInputs() & 0x0001, 1) << c.what;
        local.advance(0.1);
        EXPECT_LT(u.positionMm(), start) << c.what;
        const double v = 10.0 / 60.0 * 1000.0 / area(14.57);
        local.set(0.4 + 1.0 / 10.0 * 60.0 + 2 * rampLag(v) + 1e-6);
        EXPECT_EQ(u.isDosingFinished(), 1) << c.what;
    }
}

// In automatic mode a reversal first stops the piston (0.5 s from full speed), then turns the valve
// (0.4 s), then aspirates: the refill starts 0.9 s after the command, not later.
TEST_F(RealTimeTest, AReversalTurnsTheValveOnceThePistonStands)
{
    DosingUnit u(readyUnit(0), clock);
    ASSERT_EQ(u.setValveAutomatic(1), kOk);
    double volume = 5, flow = 1000;  // full speed, 5 mm/s
    ASSERT_EQ(u.doseVolume(volume, flow), kOk);
    clock.advance(2);
    ASSERT_GT(u.flowRateIs(), 0.0);
    ASSERT_EQ(u.refillSyringe(flow), kOk);
    clock.advance(0.5);
    const double stood = u.positionMm();
    EXPECT_EQ(u.flowRateIs(), 0.0);
    EXPECT_EQ(u.digitalInputs() & 0x0001, 1);  // still at the output
    clock.advance(0.4 - 1e-6);
    EXPECT_EQ(u.positionMm(), stood);
    clock.advance(2e-6);
    EXPECT_EQ(u.digitalInputs() & 0x0001, 0);  // at the reservoir now
    clock.advance(0.1);
    EXPECT_LT(u.flowRateIs(), 0.0);  // aspirating
}

// A switch reversed before the valve arrived: the valve never left its port, so it is back at once
// and a motion waits for nothing.
TEST_F(RealTimeTest, ASwitchReversedHalfWayIsBackAtOnce)
{
    DosingUnit u(readyUnit(0), clock);
    ASSERT_EQ(u.switchValve(1), 1);
    clock.advance(0.2);  // half way through its 0.4 s
    ASSERT_EQ(u.switchValve(0), 0);
    EXPECT_EQ(u.digitalInputs() & 0x0001, 0);
    const double start = u.positionMm();
    double volume = 1, flow = 10;
    ASSERT_EQ(u.doseVolume(volume, flow), kOk);
    clock.advance(0.01);
    EXPECT_LT(u.positionMm(), start);  // moving already
    clock.advance(0.4);
    EXPECT_EQ(u.digitalInputs() & 0x0001, 0);  // and the valve never reached the output
}

// The pressure relaxes towards its steady value with the line's time constant (0.5 s).
TEST_F(RealTimeTest, ThePressureRelaxesWithTheTimeConstant)
{
    DosingUnit u(readyUnit(1), clock);  // high-pressure unit, 2 mm/s
    double flow = u.flowRateMax() / 2;
    ASSERT_EQ(u.generateFlow(flow), kOk);
    EXPECT_FLOAT_EQ(pressure(u), 1.0f);  // nothing yet at the start
    clock.advance(10);
    EXPECT_NEAR(pressure(u), 76.0, 1e-4);
    EXPECT_EQ(read(u, 0x6041, 0, 2) & kSwWarning, 0);
    ASSERT_EQ(u.setDisabled(), kOk);  // stops at once: the line relaxes from 76 bar
    for (double tau : {0.25, 0.5, 1.0, 2.0}) {
        clock.advance(tau - (tau == 0.25 ? 0 : tau / 2));
        EXPECT_NEAR(pressure(u), 1.0 + 75.0 * std::exp(-tau / 0.5), 1e-4) << tau;
    }
}

// A blocked outlet: the pressure rises by the volume pushed over the compliance until the limit
// trips the drive (over-pressure 0xFF10, quick-stop path); then it relaxes.
TEST_F(RealTimeTest, ABlockedOutletTripsTheDriveAtThePressureLimit)
{
    UnitConfig c = readyUnit(1);
    c.outletBlocked = true;
    DosingUnit u(c, clock);
    double volume = 0.5, flow = 1;  // ml, ml/min
    ASSERT_EQ(u.doseVolume(volume, flow), kOk);
    const double v = 1.0 / 60.0 * 1000.0 / area(4.61);           // mm/s
    const double push = (100.0 - 1.0) * 2.0 / area(4.61);       // mm until 100 bar at 2 µl/bar
    const double trip = push / v + rampLag(v);
    clock.advance(trip / 2);
    EXPECT_NEAR(pressure(u), 1.0 + area(4.61) * v * (trip / 2 - rampLag(v)) / 2.0, 1e-3);
    clock.set(trip - 1e-6);
    EXPECT_EQ(u.isInFaultState(), 0);
    EXPECT_EQ(read(u, 0x6041, 0, 2) & kSwWarning, kSwWarning);  // above 80 bar
    clock.set(trip + 1e-6);
    EXPECT_EQ(u.isInFaultState(), 1);
    EXPECT_EQ(read(u, 0x603F, 0, 2), kEmcyOverPressure);
    EXPECT_EQ(read(u, 0x1003, 1, 4), kEmcyOverPressure);
    EXPECT_EQ(read(u, 0x1001, 0, 1), 0x81);
    EXPECT_NEAR(pressure(u), 100.0, 0.01);
    clock.advance(v / 50.0);  // the quick stop pushes a little more
    EXPECT_EQ(u.driveState(), DriveState::Fault);
    const double stood = pressure(u);
    EXPECT_GT(stood, 100.0);
    clock.advance(0.5);
    EXPECT_NEAR(pressure(u), 1.0 + (stood - 1.0) * std::exp(-1.0), 1e-3);
    clock.advance(10);
    EXPECT_NEAR(pressure(u), 1.0, 1e-3);

    // Through the test object, while moving: the trip comes as the pressure builds from there.
    DosingUnit w(readyUnit(1), clock);
    ASSERT_EQ(w.doseVolume(volume, flow), kOk);
    clock.advance(5);
    ASSERT_EQ(w.writeObject(0x2F03, 0, 1, 1), kOk);
    clock.advance(push / v);
    EXPECT_EQ(w.isInFaultState(), 1);
    EXPECT_EQ(read(w, 0x603F, 0, 2), kEmcyOverPressure);
}

// Without a high-pressure module the piston cannot push against a blocked outlet: after 1 s of
// motion the drive gives up with a following error.
TEST_F(RealTimeTest, ABlockedOutletWithoutPressureModuleIsAFollowingError)
{
    UnitConfig c = readyUnit(0);
    c.outletBlocked = true;
    DosingUnit u(c, clock);
    double volume = 1, flow = 10;
    ASSERT_EQ(u.doseVolume(volume, flow), kOk);
    clock.advance(1 - 1e-6);
    EXPECT_EQ(u.isInFaultState(), 0);
    clock.advance(2e-6);
    EXPECT_EQ(u.isInFaultState(), 1);
    EXPECT_EQ(read(u, 0x603F, 0, 2), kEmcyFollowingError);
    EXPECT_EQ(read(u, 0x6041, 0, 2) & 0x2000, 0x2000);  // following error
    // Aspirating does not push against the outlet.
    c.startPosition = 30;
    DosingUnit w(c, clock);
    ASSERT_EQ(w.refillSyringe(flow), kOk);
    clock.advance(5);
    EXPECT_EQ(w.isInFaultState(), 0);
}

}  // namespace
