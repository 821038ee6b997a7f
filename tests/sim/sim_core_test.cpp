// The simulated pump system's core, driven by a manual clock.
#include "pump/result_codes.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/dosing_unit.h"
#include "sim/drive_limits.h"
#include "sim/errors.h"
#include "sim/measure_units.h"
#include "sim/pump_system.h"
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kvlsim;
using namespace kvlsim::testing;
using kvl::Fn;

namespace {

// Stand for values that no quantity may take; they let the tests reach the finiteness checks,
// which come before the range checks.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds on the ready make-up: enabled, calibrated and with a full syringe, so a unit accepts
// motion without any preparation.
UnitConfig defaultUnit(int i) { return readyUnit(i); }

// The three default units, calibrated and enabled; motion on the default ramps of 10 mm/s².
class UnitTest : public ::testing::Test {
protected:
    // Declared before the units because members are built in order and each unit is given this
    // clock. Time passes only when a test moves it, which makes positions at a given moment exact
    // and repeatable.
    ManualClock clock;
    DosingUnit withValve{defaultUnit(0), clock};     // ml, ml/min, 10 ml, 50 ml/min
    DosingUnit highPressure{defaultUnit(1), clock};  // 1 ml, 2 ml/min
    DosingUnit bare{defaultUnit(2), clock};
};

// ---- defaults and derived values ----

TEST_F(UnitTest, ReadyUnitsDoseAtOnce)
{
    // Volume unit 0 is ml and flow unit 1 is ml/min, so the expected numbers in the tests below
    // are in these units unless a test changes them.
    for (DosingUnit* u : {&withValve, &highPressure, &bare}) {
        EXPECT_EQ(u->volumeUnit(), 0);
        EXPECT_EQ(u->flowUnit(), 1);
        EXPECT_EQ(u->isOperational(), 1);
        EXPECT_EQ(u->isCalibrationFinished(), 1);
        EXPECT_EQ(u->isInFaultState(), 0);
        EXPECT_EQ(u->isDosingFinished(), 1);
        EXPECT_DOUBLE_EQ(u->levelIs(), u->levelMax());  // filled
    }
    EXPECT_TRUE(withValve.hasValve());
    EXPECT_FALSE(withValve.hasHighPressure());
    EXPECT_TRUE(highPressure.hasValve());
    EXPECT_TRUE(highPressure.hasHighPressure());
    EXPECT_FALSE(bare.hasValve());
    EXPECT_FALSE(bare.hasHighPressure());
}

TEST_F(UnitTest, LevelsAndMaximumFlowFollowGeometryLimitsAndSpeed)
{
    // One mm³ is one µl, so the area in mm² is also the volume in µl per mm of stroke. Here it is
    // about 166.73: 60 mm hold 10.004 ml, and 5 mm/s give 50.02 ml/min, both within the tolerances
    // below.
    const double a = area(14.57);  // mm² = µl per mm
    EXPECT_DOUBLE_EQ(withValve.levelMax(), a * 60.0 / 1000.0);
    EXPECT_DOUBLE_EQ(withValve.levelMin(), 0.0);
    EXPECT_DOUBLE_EQ(withValve.flowRateMax(), a * 5.0 * 60.0 / 1000.0);
    EXPECT_NEAR(withValve.levelMax(), 10.0, 0.01);
    EXPECT_NEAR(withValve.flowRateMax(), 50.0, 0.05);

    // The limits are in mm. The piston still stands at 60 mm, outside the new range, and the call
    // is accepted all the same: only the reported levels change.
    ASSERT_EQ(withValve.setSyringeLimits(5.0, 40.0), kOk);
    EXPECT_DOUBLE_EQ(withValve.levelMin(), a * 5.0 / 1000.0);
    EXPECT_DOUBLE_EQ(withValve.levelMax(), a * 40.0 / 1000.0);

    // A shorter syringe pulls the upper limit in with it, but cannot move the piston.
    EXPECT_EQ(withValve.setSyringeParam(10.0, 30.0), kErrStrokeShort);
    // The piston must first go below 30 mm to fit the shorter stroke. From 60 to 25 mm takes 7 s
    // at 5 mm/s plus half a second for the ramps, so the 100 s below are ample. The flow of 1000
    // is lowered to the maximum.
    double level = 25.0 * a / 1000.0, flow = 1000;  // 25 mm
    ASSERT_EQ(withValve.setSyringeLevel(level, flow), kOk);
    clock.advance(100);
    ASSERT_EQ(withValve.setSyringeParam(10.0, 30.0), kOk);
    double d = 0, s = 0, lo = 0, hi = 0;
    withValve.syringeParam(d, s);
    withValve.syringeLimits(lo, hi);
    EXPECT_EQ(d, 10.0);
    EXPECT_EQ(s, 30.0);
    EXPECT_EQ(lo, 5.0);
    // The upper limit was set to 40 mm and came down with the stroke; the lower limit of 5 mm
    // still fits and stays.
    EXPECT_EQ(hi, 30.0);
    EXPECT_DOUBLE_EQ(withValve.levelMax(), area(10.0) * 30.0 / 1000.0);
}

TEST_F(UnitTest, QuantitiesCrossInTheActiveUnits)
{
    // Taken before any unit changes, as the ml values that the converted readings are measured
    // against. Changing a unit changes how a quantity is expressed, not where the piston stands.
    const double levelMl = withValve.levelMax();
    const double flowMlMin = withValve.flowRateMax();
    ASSERT_EQ(withValve.setVolumeUnit(1), kOk);  // µl
    ASSERT_EQ(withValve.setFlowUnit(4), kOk);    // µl/min
    EXPECT_DOUBLE_EQ(withValve.levelMax(), levelMl * 1000.0);
    EXPECT_DOUBLE_EQ(withValve.flowRateMax(), flowMlMin * 1000.0);
    ASSERT_EQ(withValve.setFlowUnit(2), kOk);  // ml/h
    EXPECT_DOUBLE_EQ(withValve.flowRateMax(), flowMlMin * 60.0);
    ASSERT_EQ(withValve.setVolumeUnit(2), kOk);  // nl
    EXPECT_DOUBLE_EQ(withValve.levelMax(), levelMl * 1e6);

    // Dose 100 µl at 600 µl/min: after 5 s, 50 µl are out, less what the start's ramp lost.
    ASSERT_EQ(withValve.setVolumeUnit(1), kOk);
    ASSERT_EQ(withValve.setFlowUnit(4), kOk);
    // 600 µl/min is 10 µl/s, or about 0.06 mm/s. Getting up to that speed at 10 mm/s² costs the
    // travel of 0.003 s at full speed, so about 49.97 µl are out after 5 s.
    double volume = 100, flow = 600;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    clock.advance(5);
    EXPECT_NEAR(withValve.levelIs(), levelMl * 1000.0 - 10.0 * (5 - rampLag(10.0 / area(14.57))), 1e-9);
    EXPECT_NEAR(withValve.flowRateIs(), 600.0, 1e-9);

    // One past the last volume unit and one below the first flow unit. A refused index leaves the
    // active unit in place, as the last check shows.
    EXPECT_EQ(withValve.setVolumeUnit(3), kErrMeasureUnitIndex);
    EXPECT_EQ(withValve.setFlowUnit(-1), kErrMeasureUnitIndex);
    EXPECT_EQ(withValve.volumeUnit(), 1);
}

TEST(MeasureUnits, TextsAndCounts)
{
    EXPECT_EQ(volumeUnitCount(), 3);
    EXPECT_EQ(flowUnitCount(), 6);
    EXPECT_STREQ(volumeUnit(0)->shortText, "ml");
    EXPECT_STREQ(volumeUnit(1)->shortText, "\xC2\xB5l");
    EXPECT_STREQ(flowUnit(1)->shortText, "ml/min");
    // An index outside the table gives a null pointer, so a caller must check it before reading a
    // text.
    EXPECT_EQ(volumeUnit(3), nullptr);
    EXPECT_EQ(flowUnit(-1), nullptr);
}

// ---- motion ----

TEST_F(UnitTest, DoseMovesTheLevelAtTheCommandedRateAndStandsAtTheTarget)
{
    const double start = withValve.levelIs();
    // About 0.05 mm/s. A start from rest at acceleration a runs v / 2a behind a motion at full
    // speed from the beginning, and the stop at the end adds as much again. At 10 mm/s² each is
    // about 0.0025 s here.
    const double v = 0.5 / 60.0 * 1000.0 / area(14.57);  // 0.5 ml/min in mm/s
    double volume = 1.0, flow = 0.5;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    // Both arguments are passed by reference and written back as the values used; within the
    // limits they come back unchanged.
    EXPECT_EQ(volume, 1.0);
    EXPECT_EQ(flow, 0.5);
    EXPECT_EQ(withValve.isDosingFinished(), 0);
    clock.advance(60);
    EXPECT_NEAR(withValve.levelIs(), start - 0.5 * (60 - rampLag(v)) / 60, 1e-9);
    EXPECT_NEAR(withValve.flowRateIs(), 0.5, 1e-9);
    // It stands at the target v / a later than volume / flow.
    clock.advance(60 + 2 * rampLag(v) - 1e-6);
    // 1 ml at 0.5 ml/min takes 120 s, and the two ramps add 0.005 s. The clock is now one
    // microsecond before that end, and the next step goes one microsecond past it.
    EXPECT_EQ(withValve.isDosingFinished(), 0);
    clock.advance(2e-6);
    EXPECT_NEAR(withValve.levelIs(), start - 1.0, 1e-9);
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    EXPECT_EQ(withValve.flowRateIs(), 0.0);
    // Needed beside the comparison with 0.0 because negative zero compares equal to it and would
    // still print with a minus sign.
    EXPECT_FALSE(std::signbit(withValve.flowRateIs())) << "a unit at rest shows 0.000000, not -0.000000";
    clock.advance(1000);
    EXPECT_NEAR(withValve.levelIs(), start - 1.0, 1e-9);

    // A negative volume aspirates.
    volume = -0.5;
    // The sign of the volume gives the direction: a positive one lowers the level and reads as
    // positive flow, a negative one raises the level and reads as negative flow.
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    clock.advance(30);
    EXPECT_NEAR(withValve.levelIs(), start - 1.0 + 0.5 * (30 - rampLag(v)) / 60, 1e-9);
    EXPECT_NEAR(withValve.flowRateIs(), -0.5, 1e-9);
}

TEST_F(UnitTest, AFlowBeyondTheMaximumIsClampedAndWrittenBack)
{
    // Read first, because it is the value that an excessive flow must come back as.
    const double max = withValve.flowRateMax();
    double volume = 1.0, flow = 1000.0;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    EXPECT_DOUBLE_EQ(flow, max);
    EXPECT_EQ(volume, 1.0);
    clock.advance(0.5);  // full speed after 5 mm/s ÷ 10 mm/s²
    EXPECT_NEAR(withValve.flowRateIs(), max, 1e-9);

    // The sign is the only thing that tells continuous flow its direction, so the clamp limits the
    // size and keeps the minus. Each command here replaces the motion already under way.
    flow = -1000.0;  // continuous flow keeps its direction
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    EXPECT_DOUBLE_EQ(flow, -max);

    flow = -0.25;  // dose and level moves take the flow's magnitude
    volume = 0.1;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    EXPECT_EQ(flow, 0.25);
    flow = 1e6;
    // The target fixes the direction of this move, so the flow is needed only for its speed; it is
    // lowered to the maximum as in a dose.
    ASSERT_EQ(withValve.emptySyringe(flow), kOk);
    EXPECT_DOUBLE_EQ(flow, max);
}

TEST_F(UnitTest, ContinuousFlowStandsAtTheLimitWithoutFault)
{
    // Each ramp loses a quarter second, so the piston stands after 12.5 s. The checks at 12.4 s
    // and 12.6 s lie on either side of that moment.
    double flow = withValve.flowRateMax();  // 60 mm at 5 mm/s: 12 s, and 0.5 s for the ramps
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    clock.advance(12.4);
    EXPECT_EQ(withValve.isDosingFinished(), 0);
    clock.advance(0.2);
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    EXPECT_DOUBLE_EQ(withValve.levelIs(), withValve.levelMin());
    EXPECT_EQ(withValve.isInFaultState(), 0);
    EXPECT_EQ(withValve.digitalInputs() & 0x0002, 0x0002);  // lower limit reached

    // Starts from the empty syringe, so the motion has the full stroke ahead of it and ends at the
    // upper limit.
    flow = -withValve.flowRateMax();
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    clock.advance(6.25);  // 30 mm: 6 s at full speed and a quarter second lost to the ramp
    EXPECT_NEAR(withValve.levelIs(), withValve.levelMax() / 2, 1e-9);
    clock.advance(100);
    EXPECT_DOUBLE_EQ(withValve.levelIs(), withValve.levelMax());
    EXPECT_EQ(withValve.digitalInputs() & 0x0004, 0x0004);
}

TEST_F(UnitTest, EmptyRefillAndSetLevelDriveToTheirTargets)
{
    double flow = 10.0;
    // The flow variable is reused for the moves that follow. At 10 ml/min it lies below the
    // maximum, so each call writes the same value back.
    ASSERT_EQ(withValve.emptySyringe(flow), kOk);
    clock.advance(100);
    EXPECT_DOUBLE_EQ(withValve.levelIs(), withValve.levelMin());
    ASSERT_EQ(withValve.refillSyringe(flow), kOk);
    clock.advance(100);
    EXPECT_DOUBLE_EQ(withValve.levelIs(), withValve.levelMax());

    double level = 5.0;
    ASSERT_EQ(withValve.setSyringeLevel(level, flow), kOk);
    const double v = 10.0 / 60.0 * 1000.0 / area(14.57);
    // From 10.004 ml down to 5 ml at 10 ml/min takes 30.02 s. The speed is almost 1 mm/s, so the
    // two ramps add 0.1 s, about 30.12 s in all. The checks lie a hundredth of a second before and
    // after.
    const double seconds = (withValve.levelMax() - 5.0) / 10.0 * 60.0 + 2 * rampLag(v);
    clock.advance(seconds - 0.01);
    EXPECT_EQ(withValve.isDosingFinished(), 0);
    clock.advance(0.02);
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    EXPECT_NEAR(withValve.levelIs(), 5.0, 1e-12);

    // A level a rounding error above the maximum is taken as the maximum and written back.
    level = withValve.levelMax() * (1 + 1e-13);
    ASSERT_EQ(withValve.setSyringeLevel(level, flow), kOk);
    // The excess is about 1e-12 ml, hundreds of times what this comparison allows, so it passes
    // only if the level was really written back.
    EXPECT_DOUBLE_EQ(level, withValve.levelMax());
}

TEST_F(UnitTest, StopHaltsOnTheRampDisableAtOnce)
{
    // About 0.1 mm/s, so the stop takes 0.01 s and the piston travels another v² / 2a, or 0.0005
    // mm, which is about 0.083 µl.
    const double v = 1.0 / 60.0 * 1000.0 / area(14.57);  // 1 ml/min
    double volume = 2.0, flow = 1.0;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    clock.advance(30);
    const double atStop = withValve.levelIs();
    EXPECT_NEAR(atStop, withValve.levelMax() - (30 - rampLag(v)) / 60, 1e-9);
    ASSERT_EQ(withValve.stop(), kOk);
    // A stop is accepted before the piston stands, so whoever needs it at rest has to wait for
    // this answer to turn 1.
    EXPECT_EQ(withValve.isDosingFinished(), 0);  // still slowing down
    clock.advance(v / 10.0 + 1e-9);
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    const double stopped = withValve.levelIs();
    EXPECT_NEAR(stopped, atStop - v * v / 20.0 * area(14.57) / 1000.0, 1e-12);
    clock.advance(60);
    // Compared exactly: once the ramp has ended, the level no longer depends on the time.
    EXPECT_EQ(withValve.levelIs(), stopped);
    EXPECT_EQ(withValve.flowRateIs(), 0.0);

    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    clock.advance(30);
    // Disabling has no ramp, so the level read just before it must still hold a minute later, to
    // the last bit.
    const double atDisable = withValve.levelIs();
    ASSERT_EQ(withValve.setDisabled(), kOk);
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    clock.advance(60);
    EXPECT_EQ(withValve.levelIs(), atDisable);
    EXPECT_EQ(withValve.isOperational(), 0);
    EXPECT_EQ(withValve.currentIs(), 0);
    // Disabled is a state and not a fault: the command is refused with its own code, and enabling
    // the unit is enough to have it accepted again.
    EXPECT_EQ(withValve.doseVolume(volume, flow), kErrDisabled);
    ASSERT_EQ(withValve.setOperational(), kOk);
    EXPECT_EQ(withValve.doseVolume(volume, flow), kOk);
}

// A drive refuses a target beyond its software limits and stays healthy; the statusword shows the
// internal limit until the next accepted motion command.
TEST_F(UnitTest, ATargetBeyondALimitIsRefusedWithoutFault)
{
    const double start = withValve.levelIs();
    // The full syringe holds about 10 ml, so 20 ml would take the piston below its lower limit.
    double volume = 20.0, flow = 1.0;
    EXPECT_EQ(withValve.doseVolume(volume, flow), kErrBeyondLimit);
    EXPECT_EQ(volume, 20.0);  // nothing written back on failure
    EXPECT_EQ(withValve.isInFaultState(), 0);
    EXPECT_EQ(withValve.isOperational(), 1);
    EXPECT_EQ(withValve.levelIs(), start);
    EXPECT_EQ(withValve.statusword() & kSwInternalLimit, kSwInternalLimit);

    volume = 1.0;
    flow = 10.0;
    ASSERT_EQ(withValve.doseVolume(volume, flow), kOk);
    // The accepted dose clears the bit that the refused one had set.
    EXPECT_EQ(withValve.statusword() & kSwInternalLimit, 0);
    // 1 ml at 10 ml/min runs for about 6 s, so the dose is still under way when this target is
    // refused. A refusal must neither stop the motion nor change its target.
    double level = -1.0;  // below the lower limit: refused, and the dose goes on
    EXPECT_EQ(withValve.setSyringeLevel(level, flow), kErrBeyondLimit);
    EXPECT_EQ(withValve.statusword() & kSwInternalLimit, kSwInternalLimit);
    EXPECT_EQ(withValve.isDosingFinished(), 0);
    clock.advance(100);
    EXPECT_NEAR(withValve.levelIs(), start - 1.0, 1e-9);
    EXPECT_EQ(withValve.isInFaultState(), 0);
}

// Each call with a bad argument or in a refusing state answers its own code.
TEST_F(UnitTest, ErrorPaths)
{
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t expected;
    };
    // Named variables, because the motion calls take references and write back to them. The cases
    // share them, which works because a refused call writes nothing: each case still finds the
    // value given here.
    double one = 1.0, zero = 0.0, nan = kNan, inf = kInf;
    // Most cases lie just outside what is allowed. Outputs are bits 11 to 15: 0x0400 is bit 10,
    // and 0x18000 adds bit 16 to the allowed bit 15. Limits of 0 to 61 mm exceed the 60 mm stroke
    // by one. In a profile row, time unit 4, duration 0 and valve 2 are each refused alone, beside
    // otherwise valid values.
    const std::vector<Case> cases = {
        {"dose NaN volume", [&] { return withValve.doseVolume(nan, one); }, kErrNotFinite},
        {"dose infinite flow", [&] { return withValve.doseVolume(one, inf); }, kErrNotFinite},
        {"dose zero flow", [&] { return withValve.doseVolume(one, zero); }, kErrFlowZero},
        {"flow NaN", [&] { return withValve.generateFlow(nan); }, kErrNotFinite},
        {"flow zero", [&] { return withValve.generateFlow(zero); }, kErrFlowZero},
        {"level NaN", [&] { return withValve.setSyringeLevel(nan, one); }, kErrNotFinite},
        {"level zero flow", [&] { return withValve.setSyringeLevel(one, zero); }, kErrFlowZero},
        {"empty zero flow", [&] { return withValve.emptySyringe(zero); }, kErrFlowZero},
        {"refill infinite flow", [&] { return withValve.refillSyringe(inf); }, kErrNotFinite},
        {"diameter NaN", [&] { return withValve.setSyringeParam(kNan, 60); }, kErrNotFinite},
        {"diameter too small", [&] { return withValve.setSyringeParam(0.05, 60); }, kErrGeometry},
        {"stroke too long", [&] { return withValve.setSyringeParam(10, 201); }, kErrGeometry},
        {"limits infinite", [&] { return withValve.setSyringeLimits(0, kInf); }, kErrNotFinite},
        {"limits reversed", [&] { return withValve.setSyringeLimits(40, 30); }, kErrLimits},
        {"limits equal", [&] { return withValve.setSyringeLimits(30, 30); }, kErrLimits},
        {"limit below 0", [&] { return withValve.setSyringeLimits(-1, 30); }, kErrLimits},
        {"limit beyond stroke", [&] { return withValve.setSyringeLimits(0, 61); }, kErrLimits},
        {"analog channel 2", [&] { int16_t mv; return withValve.analogInput(2, mv); }, kErrAnalogChannel},
        {"analog channel -1", [&] { int16_t mv; return withValve.analogInput(-1, mv); }, kErrAnalogChannel},
        {"outputs outside 11..15", [&] { return withValve.writeDigitalOutputs(0x0400); }, kErrDigitalOutputs},
        {"outputs beyond 16 bits", [&] { return withValve.writeDigitalOutputs(0x18000); }, kErrDigitalOutputs},
        {"pressure without module", [&] { float p; return withValve.pressureIs(p); }, kErrNoPressureModule},
        {"valve automatic 2", [&] { return withValve.setValveAutomatic(2); }, kErrValueRange},
        {"inverted 7", [&] { return withValve.setInvertedValveSwitching(7); }, kErrValueRange},
        {"switch valve 2", [&] { return withValve.switchValve(2); }, kErrValueRange},
        {"homing method 3", [&] { return withValve.findHome(3); }, kErrHomingMethod},
        {"profile empty", [&] { return withValve.startFlowProfile(0, 1); }, kErrProfileEmpty},
        {"profile row time unit", [&] { return withValve.addFlowProfileValue(1, 4, 1, 0); }, kErrProfileRow},
        {"profile row duration 0", [&] { return withValve.addFlowProfileValue(1, 2, 0, 0); }, kErrProfileRow},
        {"profile row valve 2", [&] { return withValve.addFlowProfileValue(1, 2, 1, 2); }, kErrProfileRow},
        {"profile row NaN", [&] { return withValve.addFlowProfileValue(kNan, 2, 1, 0); }, kErrNotFinite},
    };
    // The calls run here, one after the other on the same unit, so a case that changed the unit's
    // state could disturb the ones after it. The checks after the loop look for such a change.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    // Nothing of that moved the unit or changed its settings.
    EXPECT_EQ(withValve.isDosingFinished(), 1);
    EXPECT_EQ(withValve.isInFaultState(), 0);
    EXPECT_DOUBLE_EQ(withValve.levelIs(), withValve.levelMax());
    double lo = 0, hi = 0;
    withValve.syringeLimits(lo, hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 60.0);
}

TEST_F(UnitTest, SettingsRefusedWhileMoving)
{
    // Geometry, limits and speed all determine where a running motion ends and how fast it goes,
    // so they may change only at rest. The object dictionary write reaches the same check as the
    // direct calls.
    double flow = 1.0;
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    EXPECT_EQ(withValve.setSyringeParam(10, 50), kErrMoving);
    EXPECT_EQ(withValve.setSyringeLimits(1, 50), kErrMoving);
    EXPECT_EQ(withValve.writeObject(0x607F, 0, 4, 1000), kErrMoving);
}

TEST_F(UnitTest, ProfileRowsAreLimitedTo256)
{
    // Fills rows 0 to 255. Valve value 255 leaves the valve where it is, so these rows ask nothing
    // of it.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(withValve.addFlowProfileValue(0.1, 0, 1, 255), kOk);
    EXPECT_EQ(withValve.addFlowProfileValue(0.1, 0, 1, 255), kErrProfileFull);
    // Row 256 is one past the last, though the profile is full. A negative cycle count is refused
    // as well; 0 is valid and means endless.
    EXPECT_EQ(withValve.startFlowProfile(256, 1), kErrValueRange);
    EXPECT_EQ(withValve.startFlowProfile(0, -1), kErrValueRange);
    ASSERT_EQ(withValve.clearFlowProfile(), kOk);
    // After clearing, row 0 no longer exists, and the answer is that the profile is empty rather
    // than that the row is out of range.
    EXPECT_EQ(withValve.startFlowProfile(0, 1), kErrProfileEmpty);
}

// ---- drive state ----

TEST_F(UnitTest, UnitsCanStartInFaultDisabledOrUncalibrated)
{
    // All three obstacles are set at once to show the order in which motion is refused: fault
    // first, then disabled, then not calibrated. Removing one brings up the next.
    UnitConfig c = defaultUnit(2);
    c.fault = true;
    c.operational = false;
    c.calibrated = false;
    // A separate unit is built because the starting state comes from the configuration given to
    // the constructor.
    DosingUnit u(c, clock);
    EXPECT_EQ(u.isInFaultState(), 1);
    EXPECT_EQ(u.isOperational(), 0);
    EXPECT_EQ(u.isCalibrationFinished(), 0);
    double flow = 1;
    EXPECT_EQ(u.generateFlow(flow), kErrFault);
    // Clearing the fault doesn't enable the drive: the next command is still refused, now because
    // the unit is disabled.
    ASSERT_EQ(u.clearFault(), kOk);
    EXPECT_EQ(u.generateFlow(flow), kErrDisabled);
    ASSERT_EQ(u.setOperational(), kOk);
    EXPECT_EQ(u.generateFlow(flow), kErrNotCalibrated);
}

// The geometry is accepted up to the ends of its ranges and refused just beyond them.
TEST_F(UnitTest, GeometryIsAcceptedExactlyWithinItsRanges)
{
    // Directions for nextafter, which gives the neighbouring double. A bound tested with the wrong
    // comparison, or with a tolerance, would fail on such a value.
    const double below = -kInf, above = kInf;
    struct Case {
        double innerDiameter;
        double pistonStroke;
        int32_t expected;
    };
    const Case cases[] = {
        {kInnerDiameterRange.min, 60, kOk},
        {kInnerDiameterRange.max, 60, kOk},
        {std::nextafter(kInnerDiameterRange.min, below), 60, kErrGeometry},
        {std::nextafter(kInnerDiameterRange.max, above), 60, kErrGeometry},
        {10, kPistonStrokeRange.min, kOk},
        {10, kPistonStrokeRange.max, kOk},
        {10, std::nextafter(kPistonStrokeRange.min, below), kErrGeometry},
        {10, std::nextafter(kPistonStrokeRange.max, above), kErrGeometry},
    };
    UnitConfig empty = defaultUnit(0);
    empty.startPosition = 0;  // so that the shortest stroke leaves the piston where it is
    for (const Case& c : cases) {
        // A new unit for each case, so that an accepted geometry can't influence the case after
        // it.
        DosingUnit u(empty, clock);
        EXPECT_EQ(u.setSyringeParam(c.innerDiameter, c.pistonStroke), c.expected)
            << c.innerDiameter << " x " << c.pistonStroke;
    }
    // The drive speed through the object dictionary, in µm/s.
    for (double speed : {kDriveSpeedRange.min, kDriveSpeedRange.max}) {
        // The entry holds whole µm/s and the range is in mm/s. Rounding matters because the
        // product may fall just short of a whole number, which a plain cast would cut to one less.
        EXPECT_EQ(bare.writeObject(0x607F, 0, 4, static_cast<int32_t>(std::lround(speed * 1000))), kOk) << speed;
        // One µm/s outside the range: below its minimum or above its maximum, depending on which
        // end is being tried.
        EXPECT_EQ(bare.writeObject(0x607F, 0, 4, static_cast<int32_t>(std::lround(speed * 1000)) +
                                                     (speed == kDriveSpeedRange.min ? -1 : 1)),
                  kErrObjectValue)
            << speed;
    }
}

// ---- flow profile ----

class ProfileTest : public UnitTest {
protected:
    // The four rows and start that the test window always sends.
    void loadWindowProfile(DosingUnit& u)
    {
        // Rows are appended, so without clearing, a second load would follow the first. A row
        // gives the flow, the time unit (2 for seconds), the duration and the valve: 0 for the
        // output, 1 for the reservoir, 255 for no change. Together the four rows last 30 s.
        ASSERT_EQ(u.clearFlowProfile(), kOk);
        ASSERT_EQ(u.addFlowProfileValue(0.3, 2, 10, 0), kOk);
        ASSERT_EQ(u.addFlowProfileValue(-0.3, 2, 5, 1), kOk);
        ASSERT_EQ(u.addFlowProfileValue(0.3, 2, 10, 0), kOk);
        ASSERT_EQ(u.addFlowProfileValue(0.1, 2, 5, 255), kOk);
    }
    struct State {
        int32_t cycle;
        int32_t index;
    };
    State state(DosingUnit& u)
    {
        // Neither a running nor an idle profile reports -1, so a value that was not written shows
        // up.
        State s{-1, -1};
        u.flowProfileState(s.cycle, s.index);
        return s;
    }
};

TEST_F(ProfileTest, TheWindowsProfileRunsTwoCyclesOfThirtySecondsAndEnds)
{
    DosingUnit& u = withValve;
    const double start = u.levelIs();
    loadWindowProfile(u);
    // Starts at row 0 for two cycles. Cycles are counted from 1 and rows from 0; both read 0 once
    // the profile has ended.
    ASSERT_EQ(u.startFlowProfile(0, 2), kOk);
    // The time counts from the start of the profile. The rows end at 10, 15, 25 and 30 s, so 42 s
    // is 12 s into the second cycle and falls in row 1. The expected valve is what the query
    // answers, 1 for the output, which is the reverse of the row's own numbering.
    struct Sample {
        double at;
        int32_t cycle;
        int32_t index;
        double flow;
        int32_t valve;
    };
    // Valve: rows 1 and 3 to the output, row 2 to the reservoir, row 4 unchanged.
    const Sample samples[] = {
        {1, 1, 0, 0.3, 1},   {12, 1, 1, 0.3 * -1, 0}, {16, 1, 2, 0.3, 1},  {26, 1, 3, 0.1, 1},
        {31, 2, 0, 0.3, 1},  {42, 2, 1, -0.3, 0},     {59, 2, 3, 0.1, 1},
    };
    double now = 0;
    for (const Sample& s : samples) {
        // The clock takes a step and not a moment, so the time of the sample before is subtracted.
        clock.advance(s.at - now);
        now = s.at;
        const State st = state(u);
        EXPECT_EQ(st.cycle, s.cycle) << "at " << s.at;
        EXPECT_EQ(st.index, s.index) << "at " << s.at;
        EXPECT_NEAR(u.flowRateIs(), s.flow, 1e-9) << "at " << s.at;
        EXPECT_EQ(u.isValveSwitchedToOutput(), s.valve) << "at " << s.at;
        EXPECT_EQ(u.isDosingFinished(), 0);
    }
    // After one cycle: out 0.05, in 0.025, out 0.05, out 1/120 ml.
    const double perCycle = 0.05 - 0.025 + 0.05 + 0.1 * 5 / 60;
    // The last sample was at 59 s, so this step is -29 s and takes the clock back to the end of
    // the first cycle. The step of 31 s after it leads to 61 s, past the end at 60 s.
    clock.advance(30 - now);
    EXPECT_NEAR(u.levelIs(), start - perCycle, 1e-9);
    clock.advance(31);
    EXPECT_EQ(u.isDosingFinished(), 1);
    // The profile clears its cycle and row when it ends, so an idle unit doesn't appear to be in
    // its last row.
    const State st = state(u);
    EXPECT_EQ(st.cycle, 0);
    EXPECT_EQ(st.index, 0);
    EXPECT_EQ(u.flowRateIs(), 0.0);
    EXPECT_NEAR(u.levelIs(), start - 2 * perCycle, 1e-9);
}

TEST_F(ProfileTest, AutomaticValveModeFollowsTheDirection)
{
    // With this mode on, the direction of flow decides the valve. Both rows name the port that
    // does not suit their direction, so following the rows would give the opposite answers.
    ASSERT_EQ(withValve.setValveAutomatic(1), kOk);
    ASSERT_EQ(withValve.clearFlowProfile(), kOk);
    ASSERT_EQ(withValve.addFlowProfileValue(-0.3, 2, 10, 0), kOk);  // aspirate: reservoir, whatever the row says
    ASSERT_EQ(withValve.addFlowProfileValue(0.3, 2, 10, 1), kOk);
    // Makes room first, since a full syringe couldn't take the aspirating first row. It also
    // leaves the valve at the output, so the later change to the reservoir must come from the
    // profile.
    double level = 5, flow = 100;
    ASSERT_EQ(withValve.setSyringeLevel(level, flow), kOk);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 1);  // dispensing
    clock.advance(100);
    ASSERT_EQ(withValve.startFlowProfile(0, 1), kOk);
    clock.advance(1);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);
    // Now 11 s into the profile, one second into the second row, which dispenses.
    clock.advance(10);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 1);
}

TEST_F(ProfileTest, StartAtALaterRowAndRunUntilStopped)
{
    loadWindowProfile(withValve);
    ASSERT_EQ(withValve.startFlowProfile(2, 0), kOk);  // rows 2 and 3, cycles of 15 s, endless
    clock.advance(1);
    EXPECT_EQ(state(withValve).index, 2);
    // Exactly 15 s after the start. The moment where two cycles meet belongs to the new one: cycle
    // 2, and again at row 2, because each cycle returns to the starting row and not to row 0.
    clock.advance(14);
    EXPECT_EQ(state(withValve).cycle, 2);
    EXPECT_EQ(state(withValve).index, 2);
    // At 26 s, 11 s into the second cycle, past the 10 s of row 2. The index is the row's place in
    // the whole profile.
    clock.advance(11);
    EXPECT_EQ(state(withValve).index, 3);
    ASSERT_EQ(withValve.stop(), kOk);
    // The profile is over as soon as the stop is accepted, although the piston still needs its
    // ramp.
    EXPECT_EQ(state(withValve).cycle, 0);
    clock.advance(0.1);  // the stop's ramp
    EXPECT_EQ(withValve.isDosingFinished(), 1);
}

TEST_F(ProfileTest, AnEndlessBalancedProfileCostsNothingAfterLongRunning)
{
    ASSERT_EQ(withValve.clearFlowProfile(), kOk);
    // Each row moves 1 ml, first out and then back in, so the syringe is exactly full again after
    // every 20 s. Touching the upper limit there must not count as reaching it and end the
    // profile.
    ASSERT_EQ(withValve.addFlowProfileValue(6.0, 2, 10, 255), kOk);
    ASSERT_EQ(withValve.addFlowProfileValue(-6.0, 2, 10, 255), kOk);
    ASSERT_EQ(withValve.startFlowProfile(0, 0), kOk);
    clock.advance(5);
    const double early = withValve.levelIs();
    // The step is a whole number of cycles, so the level must equal the one at 5 s. Errors added
    // up cycle by cycle would show here, and so would the time taken if each cycle were stepped
    // through.
    clock.advance(1e6);  // 50000 cycles later, same phase
    EXPECT_NEAR(withValve.levelIs(), early, 1e-6);
    EXPECT_EQ(state(withValve).cycle, 50001);
    EXPECT_EQ(withValve.isDosingFinished(), 0);
}

TEST_F(ProfileTest, AProfileEndsWhereItReachesASyringeLimit)
{
    UnitConfig c = defaultUnit(0);
    c.startPosition = 0.05;  // about 8.3 µl left
    DosingUnit u(c, clock);
    const double left = u.levelIs();
    loadWindowProfile(u);
    ASSERT_EQ(u.startFlowProfile(0, 2), kOk);
    // 0.3 ml/min is 5 µl/s, so 8.3 µl last about 1.67 s, well inside the first row's 10 s. The
    // checks lie a hundredth of a second on either side.
    const double emptyAfter = left / 0.3 * 60;
    clock.advance(emptyAfter - 0.01);
    EXPECT_EQ(u.isDosingFinished(), 0);
    clock.advance(0.02);
    EXPECT_EQ(u.isDosingFinished(), 1);
    EXPECT_EQ(state(u).cycle, 0);
    EXPECT_DOUBLE_EQ(u.levelIs(), u.levelMin());
    EXPECT_EQ(u.isInFaultState(), 0);

    // A net-dispensing endless profile ends in a later cycle, also at the limit.
    DosingUnit w(defaultUnit(0), clock);
    ASSERT_EQ(w.addFlowProfileValue(50.0, 2, 1, 255), kOk);   // out 0.833 ml
    ASSERT_EQ(w.addFlowProfileValue(-25.0, 2, 1, 255), kOk);  // in 0.417 ml
    ASSERT_EQ(w.startFlowProfile(0, 0), kOk);
    clock.advance(100);
    EXPECT_EQ(w.isDosingFinished(), 1);
    EXPECT_NEAR(w.levelIs(), w.levelMin(), 1e-12);
}

// ---- valve ----

TEST_F(UnitTest, AUnitWithoutValveRefusesEveryValveCall)
{
    // Even the questions answer with the error code, so a caller must not read a result other than
    // 0 as yes. Turning a mode off is refused just like turning it on.
    EXPECT_EQ(bare.isValveAutomaticOn(), kErrNoValve);
    EXPECT_EQ(bare.isInvertedValveSwitchingOn(), kErrNoValve);
    EXPECT_EQ(bare.isValveSwitchedToOutput(), kErrNoValve);
    EXPECT_EQ(bare.setValveAutomatic(0), kErrNoValve);
    EXPECT_EQ(bare.setInvertedValveSwitching(1), kErrNoValve);
    EXPECT_EQ(bare.switchValve(0), kErrNoValve);
    EXPECT_EQ(bare.digitalInputs() & 0x0001, 0);
}

TEST_F(UnitTest, ASwitchToThePresentPositionIsAlwaysGranted)
{
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);
    // Returns the position as 0 or 1 and an error as a negative number, so success is not simply
    // 0.
    EXPECT_EQ(withValve.switchValve(1), 1);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 1);
    // Gives the valve time to arrive before the piston is asked to move.
    clock.advance(1);
    double flow = 1;
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    EXPECT_EQ(withValve.switchValve(1), 1);              // where it is: granted while moving
    EXPECT_EQ(withValve.switchValve(0), kErrValveMoving);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 1);
    clock.advance(1);
    ASSERT_EQ(withValve.stop(), kOk);
    // From 1 ml/min the ramp lasts about 0.01 s, and no time has passed since the stop, so the
    // piston still counts as moving.
    EXPECT_EQ(withValve.switchValve(0), kErrValveMoving);  // until the piston stands
    clock.advance(1);
    EXPECT_EQ(withValve.switchValve(0), 0);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);
}

TEST_F(UnitTest, AutomaticAndInvertedValveModes)
{
    ASSERT_EQ(withValve.setValveAutomatic(1), kOk);
    EXPECT_EQ(withValve.isValveAutomaticOn(), 1);
    double flow = -1;  // aspirating: to the reservoir
    // Switching by hand is still granted at rest while the automatic mode is on; the next motion
    // then sets the valve by its own direction.
    ASSERT_EQ(withValve.switchValve(1), 1);
    double level = 5, fast = 100;
    ASSERT_EQ(withValve.setSyringeLevel(level, fast), kOk);  // dispensing: to the output
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 1);
    clock.advance(100);
    // Aspirating moves the valve to the reservoir. The syringe was brought to 5 ml before this so
    // that there is room to draw in.
    ASSERT_EQ(withValve.generateFlow(flow), kOk);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);
    ASSERT_EQ(withValve.stop(), kOk);
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);  // stays where the motion left it
    ASSERT_EQ(withValve.setValveAutomatic(0), kOk);
    EXPECT_EQ(withValve.isValveAutomaticOn(), 0);
    clock.advance(1);  // the valve arrives

    // Inverted switching drives the other port: the valve's position input shows it.
    EXPECT_EQ(withValve.digitalInputs() & 0x0001, 0);
    ASSERT_EQ(withValve.setInvertedValveSwitching(1), kOk);
    EXPECT_EQ(withValve.isInvertedValveSwitchingOn(), 1);
    // The logical position still says reservoir, while the input bit has changed. Inversion swaps
    // which port a position stands for, not the position that was asked for.
    EXPECT_EQ(withValve.isValveSwitchedToOutput(), 0);
    EXPECT_EQ(withValve.digitalInputs() & 0x0001, 1);
}

// ---- readings ----

TEST_F(UnitTest, LiveReadings)
{
    EXPECT_EQ(highPressure.currentIs(), 120);  // holding
    float bar = 0;
    ASSERT_EQ(highPressure.pressureIs(bar), kOk);
    EXPECT_FLOAT_EQ(bar, 1.0f);
    // Half the maximum flow adds half of the moving current, 190, to the 120 for holding. The
    // pressure rises likewise, from 1 bar at rest by 75 bar.
    double flow = highPressure.flowRateMax() / 2;
    ASSERT_EQ(highPressure.generateFlow(flow), kOk);
    clock.advance(10);  // at speed, the pressure settled
    EXPECT_EQ(highPressure.currentIs(), 310);  // 120 + 380 / 2
    ASSERT_EQ(highPressure.pressureIs(bar), kOk);
    EXPECT_FLOAT_EQ(bar, 76.0f);
    flow = -highPressure.flowRateMax() / 2;  // aspirating draws the line below ambient
    ASSERT_EQ(highPressure.generateFlow(flow), kOk);
    // Shorter than the 10 s of dispensing before it, so the syringe is not full again and the unit
    // is still aspirating when the pressure is read. The tolerance leaves room for what remains of
    // the settling.
    clock.advance(8);
    ASSERT_EQ(highPressure.pressureIs(bar), kOk);
    EXPECT_NEAR(bar, 0.55, 1e-4);

    int16_t mv = 0;
    // Channel 0 swings once in 10 s, and 100 s is a whole number of swings, so the reading is at
    // its middle of 2500. A quarter swing later it is at its peak, 500 higher.
    clock.set(100.0);
    ASSERT_EQ(bare.analogInput(0, mv), kOk);
    EXPECT_EQ(mv, 2500);
    clock.advance(2.5);  // a quarter of the 10 s swing
    ASSERT_EQ(bare.analogInput(0, mv), kOk);
    EXPECT_EQ(mv, 3000);
    ASSERT_EQ(bare.analogInput(1, mv), kOk);
    EXPECT_EQ(mv, 10000);  // full syringe

    EXPECT_EQ(bare.digitalInputs(), 0x0004);  // at the upper limit
    // Outputs 11 to 15 can be read back in the same bits of the input word. The limit bit 0x0004
    // stays beside them, since the piston hasn't moved.
    ASSERT_EQ(bare.writeDigitalOutputs(0x8000), kOk);
    EXPECT_EQ(bare.digitalInputs(), 0x8004);
    ASSERT_EQ(bare.writeDigitalOutputs(0xF800), kOk);
    EXPECT_EQ(bare.digitalInputs(), 0xF804);
    ASSERT_EQ(bare.writeDigitalOutputs(0), kOk);
    EXPECT_EQ(bare.digitalInputs(), 0x0004);
}

// ---- object dictionary ----

TEST_F(UnitTest, ObjectDictionaryReads)
{
    struct Case {
        int32_t index;
        int32_t subindex;
        uint8_t size;
        int32_t value;
    };
    // Positions are in µm and speeds in µm/s: 60 mm reads 60000 and 5 mm/s reads 5000. Statusword
    // 0x0437 is operation enabled, 0x0037, with the target reached bit 0x0400. In 0x60FD the upper
    // half repeats the digital inputs, here 0x0004 for the upper limit.
    const Case cases[] = {
        {0x1000, 0, 4, 0x00020192}, {0x1001, 0, 1, 0},          {0x1018, 0, 1, 4},
        {0x1018, 2, 4, 0x00010001}, {0x2100, 0, 1, 0x01},       {0x2101, 0, 1, 0},
        {0x6041, 0, 2, 0x0437},     {0x6061, 0, 1, 1},          {0x6064, 0, 4, 60000},
        {0x606C, 0, 4, 0},          {0x6078, 0, 2, 150},        {0x607D, 0, 1, 2},
        {0x607D, 1, 4, 0},          {0x607D, 2, 4, 60000},      {0x607F, 0, 4, 5000},
        {0x6098, 0, 1, 2},          {0x6099, 1, 4, 2500},       {0x60FD, 0, 4, 0x00040002},
        {0x60FE, 1, 4, 0},          {0x6502, 0, 4, 0x25},
    };
    for (const Case& c : cases) {
        // None of the entries holds this value, so a read that answers success without writing
        // would be noticed.
        int32_t v = -12345;
        EXPECT_EQ(withValve.readObject(c.index, c.subindex, c.size, v), kOk) << std::hex << c.index;
        EXPECT_EQ(v, c.value) << std::hex << c.index << " sub " << c.subindex;
    }
    double flow = -withValve.flowRateMax();
    ASSERT_EQ(withValve.emptySyringe(flow), kOk);
    // The ramp covers 1.25 mm and the half second at 5 mm/s another 2.5 mm, so 3.75 mm are gone
    // and 60000 becomes 56250.
    clock.advance(1);  // half a second up to speed, half a second at it
    int32_t v = 0;
    ASSERT_EQ(withValve.readObject(0x6064, 0, 4, v), kOk);
    EXPECT_EQ(v, 56250);
    ASSERT_EQ(withValve.readObject(0x606C, 0, 4, v), kOk);
    // Negative because the position falls. The drive's velocity follows the piston, whereas flow
    // is positive when dispensing.
    EXPECT_EQ(v, -5000);
    ASSERT_EQ(withValve.readObject(0x6041, 0, 2, v), kOk);
    EXPECT_EQ(v, 0x0037);  // target not reached
}

TEST_F(UnitTest, ObjectDictionaryRefusals)
{
    int32_t v = 77;
    EXPECT_EQ(withValve.readObject(0x1234, 0, 4, v), kErrObjectUnknown);
    EXPECT_EQ(withValve.readObject(-1, 0, 4, v), kErrObjectUnknown);
    // The index is looked up first, then the subindex, then the size: an existing object with an
    // unknown subindex gets a code of its own.
    EXPECT_EQ(withValve.readObject(0x1018, 5, 4, v), kErrSubindexUnknown);
    EXPECT_EQ(withValve.readObject(0x1000, 300, 4, v), kErrSubindexUnknown);
    EXPECT_EQ(withValve.readObject(0x1000, 0, 2, v), kErrObjectSize);
    // The size must match the entry exactly. Both a size of another valid width and one that fits
    // no integer type are refused.
    EXPECT_EQ(withValve.readObject(0x1000, 0, 3, v), kErrObjectSize);
    EXPECT_EQ(v, 77);  // untouched by every failed read
    EXPECT_EQ(withValve.writeObject(0x1234, 0, 4, 1), kErrObjectUnknown);
    EXPECT_EQ(withValve.writeObject(0x6040, 1, 2, 1), kErrSubindexUnknown);
    EXPECT_EQ(withValve.writeObject(0x6040, 0, 4, 1), kErrObjectSize);
    EXPECT_EQ(withValve.writeObject(0x1000, 0, 4, 1), kErrObjectReadOnly);
    EXPECT_EQ(withValve.writeObject(0x6041, 0, 2, 1), kErrObjectReadOnly);
    EXPECT_EQ(withValve.writeObject(0x1017, 0, 2, 70000), kErrObjectValue);
    EXPECT_EQ(withValve.writeObject(0x6060, 0, 1, 200), kErrObjectValue);
    EXPECT_EQ(withValve.writeObject(0x6060, 0, 1, 2), kErrObjectValue);
    // Some entries pass the value to the same checks as the direct calls and answer with their
    // codes: here the homing method, and below an upper limit of 61 mm against a stroke of 60 mm.
    EXPECT_EQ(withValve.writeObject(0x6098, 0, 1, 5), kErrHomingMethod);
    EXPECT_EQ(withValve.writeObject(0x607D, 2, 4, 61000), kErrLimits);
    // The outputs lie in the upper half of this entry, so bit 16 stands for output bit 0, which is
    // outside the allowed bits 11 to 15.
    EXPECT_EQ(withValve.writeObject(0x60FE, 1, 4, 0x00010000), kErrObjectValue);
}

// Each range tried at its edges: a 16-bit entry takes 65535, not 65536 (which would reach the
// controlword as 0, Disable voltage); a homing speed takes 1 µm/s, not 0 (a reference run that never
// moves and never ends).
TEST_F(UnitTest, ObjectDictionaryValuesAtTheirBoundaries)
{
    struct Case {
        int32_t index, subindex;
        uint8_t size;
        int32_t value, result;
    };
    // Written in this order on one unit, so an accepted value stays for the cases after it.
    // 0x1000F cut to 16 bits would be 0x000F, a valid controlword, so it must be refused and not
    // shortened.
    const Case cases[] = {
        {0x1017, 0, 2, 65535, kOk},           {0x1017, 0, 2, 65536, kErrObjectValue},
        {0x1017, 0, 2, 0, kOk},               {0x1017, 0, 2, -1, kErrObjectValue},
        {0x6040, 0, 2, 65536, kErrObjectValue}, {0x6040, 0, 2, 0x1000F, kErrObjectValue},
        {0x6099, 1, 4, 0, kErrObjectValue},   {0x6099, 1, 4, 1, kOk},
        {0x6099, 1, 4, 50000, kOk},           {0x6099, 1, 4, 50001, kErrObjectValue},
        {0x6099, 2, 4, 0, kErrObjectValue},   {0x6099, 2, 4, 1, kOk},
        {0x6099, 2, 4, 50000, kOk},           {0x6099, 2, 4, 50001, kErrObjectValue},
        {0x2F01, 0, 2, 65536, kErrObjectValue},
    };
    for (const Case& c : cases) {
        // The value before the write is read for each case, because a refused write must leave
        // exactly that value, whatever an earlier case put there.
        int32_t before = 0, after = 0;
        ASSERT_EQ(withValve.readObject(c.index, c.subindex, c.size, before), kOk);
        EXPECT_EQ(withValve.writeObject(c.index, c.subindex, c.size, c.value), c.result)
            << std::hex << c.index << " sub " << c.subindex << std::dec << " = " << c.value;
        ASSERT_EQ(withValve.readObject(c.index, c.subindex, c.size, after), kOk);
        EXPECT_EQ(after, c.result == kOk ? c.value : before) << std::hex << c.index << std::dec << " = " << c.value;
    }
    EXPECT_EQ(withValve.isOperational(), 1);  // no refused controlword reached the drive
    EXPECT_EQ(withValve.isInFaultState(), 0);
}

TEST_F(UnitTest, ObjectDictionaryWritesReachTheDrive)
{
    ASSERT_EQ(withValve.writeObject(0x6040, 0, 2, 0x0006), kOk);  // shutdown
    EXPECT_EQ(withValve.isOperational(), 0);
    int32_t v = 0;
    ASSERT_EQ(withValve.readObject(0x6041, 0, 2, v), kOk);
    // The state is 0x0031, ready to switch on; 0x0400 is added because the piston stands at its
    // target.
    EXPECT_EQ(v, 0x0431);  // ready to switch on
    // A single controlword takes the drive from ready to switch on through to operation enabled,
    // without a separate step for switched on.
    ASSERT_EQ(withValve.writeObject(0x6040, 0, 2, 0x000F), kOk);  // switch on and enable operation
    EXPECT_EQ(withValve.isOperational(), 1);

    ASSERT_EQ(withValve.writeObject(0x607D, 2, 4, 30000), kOk);
    double lo = 0, hi = 0;
    withValve.syringeLimits(lo, hi);
    EXPECT_EQ(hi, 30.0);
    const double maxFlow = withValve.flowRateMax();
    // 1000 µm/s is 1 mm/s, a fifth of the default 5 mm/s, and the maximum flow falls in the same
    // proportion.
    ASSERT_EQ(withValve.writeObject(0x607F, 0, 4, 1000), kOk);
    EXPECT_DOUBLE_EQ(withValve.flowRateMax(), maxFlow / 5);
    // Bit 31 is output bit 15 in the upper half of the entry. The cast is needed because the entry
    // takes a signed number, and this bit is its sign.
    ASSERT_EQ(withValve.writeObject(0x60FE, 1, 4, static_cast<int32_t>(0x80000000u)), kOk);
    EXPECT_EQ(withValve.digitalInputs() & 0x8000, 0x8000);
    ASSERT_EQ(withValve.writeObject(0x6098, 0, 1, 35), kOk);
    ASSERT_EQ(withValve.readObject(0x6098, 0, 1, v), kOk);
    EXPECT_EQ(v, 35);
    ASSERT_EQ(withValve.writeObject(0x6060, 0, 1, 6), kOk);
    // The mode is written to 0x6060 and read back from 0x6061, the entry that displays it.
    ASSERT_EQ(withValve.readObject(0x6061, 0, 1, v), kOk);
    EXPECT_EQ(v, 6);
}

// ---- configuration ----

TEST(Config, AFileChangesTheMakeUpAndInjectsFaults)
{
    // The text also covers the loose forms the parser takes: a full-line comment, a comment after
    // a value, spaces before a key and a carriage return at the end of a line. The fourth unit
    // goes beyond the three defaults.
    const char* text =
        "# two units\n"
        "units = 4\n"
        "unit.0.valve = no\n"
        "unit.1.inner_diameter = 10.5   # mm\n"
        "unit.1.piston_stroke = 40\n"
        "unit.1.limit_min = 2\n"
        "unit.1.speed = 0.5\n"
        "unit.1.volume_unit = 1\n"
        "unit.1.flow_unit = 4\n"
        "unit.1.start_position = 10\n"
        "unit.3.fault = yes\n"
        "unit.3.calibrated = no\n"
        "unit.3.operational = no\n"
        "unit.3.high_pressure = yes\n"
        "inject.KVL_DoseVolume = -15\n"
        "  inject.KVL_GetPressureIs.1 = -21\r\n";
    ConfigResult r = parseConfig(text);
    ASSERT_EQ(r.code, kOk) << r.message;
    const auto& u = r.config.units;
    ASSERT_EQ(u.size(), 4u);
    EXPECT_FALSE(u[0].valve);
    EXPECT_EQ(u[1].innerDiameter, 10.5);
    EXPECT_EQ(u[1].pistonStroke, 40.0);
    EXPECT_EQ(u[1].limitMin, 2.0);
    EXPECT_EQ(u[1].limitMax, 40.0);  // follows the stroke
    EXPECT_EQ(u[1].speed, 0.5);
    EXPECT_EQ(u[1].volumeUnit, 1);
    EXPECT_EQ(u[1].flowUnit, 4);
    EXPECT_EQ(u[1].startPosition, 10.0);
    EXPECT_TRUE(u[1].highPressure);  // untouched default
    // Naming keys of other units must not disturb this one, so the whole configuration is
    // compared.
    EXPECT_EQ(u[2], SystemConfig::defaults().units[2]);
    EXPECT_TRUE(u[3].fault);
    EXPECT_FALSE(u[3].calibrated);
    EXPECT_FALSE(u[3].operational);
    EXPECT_TRUE(u[3].highPressure);
    ASSERT_EQ(r.config.injections.size(), 2u);
    // The fields are the function, the unit and the result. Unit -1 stands for a line without a
    // unit number, which applies to all units.
    EXPECT_EQ(r.config.injections[0], (Injection{kvl::Fn::KVL_DoseVolume, -1, -15}));
    EXPECT_EQ(r.config.injections[1], (Injection{kvl::Fn::KVL_GetPressureIs, 1, -21}));

    EXPECT_EQ(parseConfig("").config.units, SystemConfig::defaults().units);
    // No units at all is a valid make-up.
    EXPECT_EQ(parseConfig("units = 0\n").config.units.size(), 0u);
}

TEST(Config, AMalformedFileNamesTheLine)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each expected text is the start of the message after its common opening. Repeated keys are
    // compared by meaning, so unit.01 repeats unit.1, though the message quotes the key as
    // written. An injection for all units and one for unit 0 are different keys and may stand
    // together. Checks between two keys, such as reversed limits, name the line of the later one.
    const Case cases[] = {
        {"units = 2\nvalve\n", "line 2: expected 'key = value'"},
        {"units = 17\n", "line 1: units must be"},
        {"units = two\n", "line 1: units must be"},
        {"\n\nunit.3.valve = yes\n", "line 3: unit 3 does not exist (units = 3)"},
        {"unit.0.valv = yes\n", "line 1: unknown key 'unit.N.valv'"},
        {"unit.0.valve = maybe\n", "line 1: valve must be yes or no"},
        {"unit.0.inner_diameter = 0\n", "line 1: inner_diameter must be a number"},
        {"unit.0.speed = 1,5\n", "line 1: speed must be a number"},
        {"unit.0.speed = nan\n", "line 1: speed must be a number"},
        {"unit.0.flow_unit = 6\n", "line 1: flow_unit must be an index from 0 to 5"},
        {"# a\nunit.0.limit_min = 30\nunit.0.limit_max = 20\n", "line 3: unit 0: limits must satisfy"},
        {"unit.2.piston_stroke = 20\nunit.2.start_position = 30\n", "line 2: unit 2: start_position beyond"},
        {"inject.KVL_Explode = -1\n", "line 1: unknown library function 'KVL_Explode'"},
        {"inject.KVL_Stop = 3\n", "line 1: the injected result must be a negative"},
        {"inject.KVL_Stop.x = -3\n", "line 1: bad unit index 'x'"},
        {"speed = 3\n", "line 1: unknown key 'speed'"},
        {"unit.0.valve =\n", "line 1: expected 'key = value'"},
        {"units = 0\nunits = 2\n", "line 2: 'units' is given twice (first on line 1)"},
        {"units = 2\n# again\nunits = 2\n", "line 3: 'units' is given twice (first on line 1)"},
        {"unit.0.speed = 1\nunit.1.speed = 2\nunit.0.speed = 2\n", "line 3: 'unit.0.speed' is given twice (first on line 1)"},
        {"unit.1.valve = yes\nunit.01.valve = no\n", "line 2: 'unit.01.valve' is given twice (first on line 1)"},
        {"inject.KVL_Stop = -3\ninject.KVL_Stop.0 = -4\ninject.KVL_Stop = -4\n",
         "line 3: 'inject.KVL_Stop' is given twice (first on line 1)"},
        {"inject.KVL_Stop.1 = -3\ninject.KVL_Stop.01 = -4\n", "line 2: 'inject.KVL_Stop.01' is given twice (first on line 1)"},
        {"start = maybe\n", "line 1: start must be ready or off"},
        {"start = ready\nstart = off\n", "line 2: 'start' is given twice (first on line 1)"},
        {"link_lost_after_ms = -1\n", "line 1: link_lost_after_ms must be a whole number from 0 to 86400000"},
        {"unit.0.fault_code = 0\n", "line 1: fault_code must be an error code from 1 to 0xFFFF"},
        {"unit.0.fault_code = 0x10000\n", "line 1: fault_code must be an error code"},
        {"unit.0.fault = no\nunit.0.fault_code = 0x8611\n", "line 2: unit 0: fault_code is given for a unit with fault = no"},
        {"unit.0.serial = -2\n", "line 1: serial must be a whole number"},
        {"unit.0.acceleration = 0\n", "line 1: acceleration must be a number"},
        {"unit.0.valve_switch_time = 11\n", "line 1: valve_switch_time must be a number"},
        {"unit.0.outlet_blocked = jammed\n", "line 1: outlet_blocked must be yes or no"},
    };
    for (const Case& c : cases) {
        ConfigResult r = parseConfig(c.text, "x.cfg");
        EXPECT_EQ(r.code, kErrConfigSyntax) << c.text;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and the message may go on after it.
        EXPECT_EQ(r.message.rfind(std::string("Simulator configuration ") + c.expected, 0), 0u) << r.message;
        EXPECT_TRUE(r.message.ends_with("; file x.cfg")) << r.message;  // the path last
    }
}

TEST(Config, TheReadmeExampleIsValid)
{
    std::ifstream in(KVL_SIM_README);
    ASSERT_TRUE(in) << KVL_SIM_README;
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start = readme.find("```\n# two units");
    ASSERT_NE(start, std::string::npos);
    // Searches from behind the opening fence, which would otherwise be found again as its own end.
    const size_t end = readme.find("```", start + 3);
    // Skips the three backquotes and the line break, and takes that same offset from the length,
    // so the parser gets just the lines between the fences.
    ConfigResult r = parseConfig(readme.substr(start + 4, end - start - 4));
    ASSERT_EQ(r.code, kOk) << r.message;
    ASSERT_EQ(r.config.units.size(), 2u);
    EXPECT_TRUE(r.config.units[1].fault);
    EXPECT_EQ(r.config.injections.size(), 2u);
}

std::string readme()
{
    std::ifstream in(KVL_SIM_README);
    EXPECT_TRUE(in) << KVL_SIM_README;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The README states the accepted values as the code holds them.
TEST(Readme, AcceptedValuesAreTheDrivesLimits)
{
    // Phrases in the README may be broken across lines at any space. Joining the lines lets one
    // plain search find them, wherever the text is wrapped.
    std::string text;  // the README with every line break and its indentation read as one space
    for (char c : readme()) {
        if (c == '\n')
            c = ' ';
        // Adds the character unless it would be a second space in a row: a line break and an
        // indentation of four become one space.
        if (!(c == ' ' && !text.empty() && text.back() == ' '))
            text += c;
    }
    const std::string dash = " \u2013 ";
    // Built from the range constants, so changing a limit in the code without changing the README
    // makes this fail. The drive speed is looked for twice, in mm/s as a configuration key and
    // times 1000 in µm/s as a dictionary entry.
    const std::string expected[] = {
        "inner diameter " + rangeText(kInnerDiameterRange, dash.c_str()) + " mm, piston stroke " +
            rangeText(kPistonStrokeRange, dash.c_str()) + " mm (else -11)",
        "| `unit.N.inner_diameter` | mm, " + rangeText(kInnerDiameterRange, dash.c_str()) + " |",
        "| `unit.N.piston_stroke` | mm, " + rangeText(kPistonStrokeRange, dash.c_str()) + " |",
        "| `unit.N.speed` | drive speed limit, mm/s, " + rangeText(kDriveSpeedRange, dash.c_str()) + " |",
        "drive speed limit, " + rangeText({kDriveSpeedRange.min * 1000, kDriveSpeedRange.max * 1000}, dash.c_str()) +
            " \u00b5m/s |",
    };
    for (const std::string& e : expected)
        EXPECT_NE(text.find(e), std::string::npos) << e;

    const std::string homing = "supported methods " + homingMethodList();
    EXPECT_NE(text.find(homing), std::string::npos) << homing;
    // For these ranges only the numbers are looked for, anywhere in the text, and not the key they
    // belong to.
    for (const Range& r : {kAccelerationRange, kValveSwitchTimeRange, kPressureTimeConstantRange, kComplianceRange,
                           kPressureLimitRange})
        EXPECT_NE(text.find(rangeText(r, dash.c_str())), std::string::npos) << rangeText(r, dash.c_str());
}

// The rows of the README's table that follows heading, each split at its bars (header and rule left out).
std::vector<std::vector<std::string>> readmeTable(const std::string& heading)
{
    const std::string text = readme();
    const size_t start = text.find(heading);
    EXPECT_NE(start, std::string::npos) << heading;
    std::vector<std::vector<std::string>> rows;
    // From here on the position is that of the line break before a row. The table ends at the
    // first line that doesn't begin with a bar, or at the end of the text.
    size_t pos = text.find("\n|", start);
    for (int n = 0; pos != std::string::npos && text.compare(pos, 2, "\n|") == 0; ++n) {
        const size_t end = text.find('\n', pos + 1);
        const std::string line = text.substr(pos + 1, end - pos - 1);
        pos = end;
        if (n < 2)
            continue;
        std::vector<std::string> cells;
        // Each cell lies between two neighbouring bars, and whatever follows the last bar is
        // dropped: \"| 0 | yes |\" gives 0 and yes.
        for (size_t bar = 0, next; (next = line.find('|', bar + 1)) != std::string::npos; bar = next) {
            std::string cell = line.substr(bar + 1, next - bar - 1);
            // A cell of spaces alone ends up empty: nothing is found, so this erases all of it,
            // and the next line then erases from position 0 of an empty string.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

double leadingNumber(const std::string& cell)
{
    // Reads as far as the number goes and ignores the rest, so a unit may follow it. A cell that
    // doesn't start with a number throws, which fails the test.
    return std::stod(cell);  // the README writes numbers with a period
}

// The default make-up as the README's table shows it, against the code's defaults, including the
// full level and the maximum flow the geometry gives (to the digits shown).
TEST(Readme, TheDefaultMakeUpIsTheCodes)
{
    const auto rows = readmeTable("## Default make-up");
    const auto units = SystemConfig::defaults().units;
    // Must hold before the loop, which takes the unit by the row's number.
    ASSERT_EQ(rows.size(), units.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const UnitConfig& u = units[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(row.size(), 9u);
        EXPECT_EQ(row[0], std::to_string(i));
        EXPECT_EQ(row[1], u.valve ? "yes" : "no");
        EXPECT_EQ(row[2], u.highPressure ? "yes" : "no");
        EXPECT_EQ(leadingNumber(row[3]), u.innerDiameter);
        EXPECT_EQ(leadingNumber(row[4]), u.pistonStroke);
        // The limits are compared as formatted text, so the dash and the unit must match too,
        // whereas the plain numbers are compared by value.
        EXPECT_EQ(row[5], rangeText({u.limitMin, u.limitMax}, " \u2013 ") + " mm");
        EXPECT_EQ(leadingNumber(row[6]), u.speed);
        const double area = std::numbers::pi * u.innerDiameter * u.innerDiameter / 4;  // µl per mm
        const double full = leadingNumber(row[7]), flow = leadingNumber(row[8]);
        // The README rounds these two, so they may differ by one part in ten thousand: for a level
        // near 10 ml that is about 0.001 ml. The level is taken from the upper limit and not from
        // the stroke.
        EXPECT_NEAR(full, area * u.limitMax / 1000, 1e-4 * full) << row[7];
        EXPECT_NEAR(flow, area * u.speed * 60 / 1000, 1e-4 * flow) << row[8];
    }
}

// The defaults and the make-up of further units that the README's table of keys states.
TEST(Readme, TheKeysDefaultsAreTheCodes)
{
    std::map<std::string, std::string> meaning;  // key -> its row's text
    for (const auto& row : readmeTable("Format: one `key = value` per line"))
        if (row.size() == 2)
            meaning[row[0]] = row[1];
    // Holds the defaults of the type itself, before any configuration or ready state is applied.
    const UnitConfig unit;
    const struct {
        const char* key;
        double value;
    } defaults[] = {
        {"`units`", static_cast<double>(SystemConfig::defaults().units.size())},
        {"`unit.N.acceleration`", unit.acceleration},
        {"`unit.N.quick_stop_deceleration`", unit.quickStopDeceleration},
        {"`unit.N.valve_switch_time`", unit.valveSwitchTime},
        {"`unit.N.pressure_time_constant`", unit.pressureTimeConstant},
        {"`unit.N.compliance`", unit.compliance},
        {"`unit.N.pressure_limit`", unit.pressureLimit},
    };
    for (const auto& d : defaults) {
        // A key missing from the table gives an empty text here, and the search for its default
        // then fails with the key's name.
        const std::string& text = meaning[d.key];
        const size_t at = text.find("(default ");
        ASSERT_NE(at, std::string::npos) << d.key << ": " << text;
        // Skips the nine characters of the opening bracket, the word and the space, so the number
        // comes first.
        EXPECT_EQ(leadingNumber(text.substr(at + 9)), d.value) << d.key << ": " << text;
    }
    // "units past the third are made like unit 2"
    ASSERT_NE(meaning["`units`"].find("units past the third are made like unit 2"), std::string::npos);
    const ConfigResult five = parseConfig("units = 5\n");
    ASSERT_EQ(five.code, kOk) << five.message;
    for (size_t i = 3; i < 5; ++i) {
        UnitConfig u = five.config.units[i];
        EXPECT_EQ(u.serial, kFirstSerial + i);
        // The serial number is the one thing that sets a further unit apart. It is made equal here
        // so that the whole configurations can be compared.
        u.serial = five.config.units[2].serial;
        EXPECT_EQ(u, five.config.units[2]) << i;
    }
}

// Every row of the README's result code table starts with the code's text.
TEST(Readme, ResultCodeTableShowsTheTexts)
{
    const std::string text = readme();
    const size_t start = text.find("## Result codes");
    ASSERT_NE(start, std::string::npos);
    std::set<int32_t> listed;
    size_t pos = text.find("\n| ", start);
    // The section ends at the next heading of this level. If there is none, the end is the largest
    // position, and the loop stops when no further row is found.
    const size_t end = text.find("\n## ", start + 1);
    for (; pos < end; pos = text.find("\n| ", pos + 1)) {
        const size_t lineEnd = text.find('\n', pos + 1);
        const std::string row = text.substr(pos + 3, lineEnd - pos - 3);  // "code | text |"
        const size_t bar = row.find(" | ");
        int32_t code = 0;
        if (bar == std::string::npos || std::sscanf(row.c_str(), "%d", &code) != 1)
            continue;  // the header and its rule
        // Leaves out the three characters of the bar before the text and the two at the end of the
        // row: \"-1 | abc |\" gives abc.
        const std::string shown = row.substr(bar + 3, row.size() - bar - 5);
        // The README may add an explanation after the text, so only the beginning has to match.
        EXPECT_EQ(shown.rfind(errorText(code), 0), 0u) << code << ": " << shown << " vs " << errorText(code);
        listed.insert(code);
    }
    // The opposite direction: the rows found were checked against the code, and now each code that
    // has a text of its own must have been among them. A code without one is recognised by the
    // general text.
    for (int32_t code = kvl::kSimulatorErrors.first; code <= 0; ++code) {
        if (errorText(code) != "Unknown error code " + std::to_string(code)) {
            EXPECT_TRUE(listed.count(code)) << code << " is missing from the table";
        }
    }
}

// Every code with a text of its own lies in the simulator's range, away from the codes of the call
// trace and the library host.
TEST(Errors, EveryCodeWithATextLiesInTheSimulatorsRange)
{
    for (int32_t code = -20000; code <= 20000; ++code) {
        // Success has a text too but is no error, so it is left out of the range check.
        if (code != kOk && errorText(code) != "Unknown error code " + std::to_string(code)) {
            EXPECT_TRUE(kvl::kSimulatorErrors.contains(code)) << code << ": " << errorText(code);
        }
    }
}

// The system's reason first, the path last: a long path cut to a caller's buffer keeps the reason.
TEST(Config, AFileThatCannotBeReadGivesTheSystemsReason)
{
    ConfigResult r = loadConfigFile("/nonexistent/kolvane-sim.cfg");
    EXPECT_EQ(r.code, kErrConfigOpen);
    EXPECT_EQ(r.message, "Simulator configuration file cannot be opened (No such file or directory): "
                         "/nonexistent/kolvane-sim.cfg");
    // A directory exists and can be opened, but reading it fails, which leads to the second
    // message under the same code.
    r = loadConfigFile("/");
    EXPECT_EQ(r.code, kErrConfigOpen);
    EXPECT_EQ(r.message, "Simulator configuration file cannot be read (Is a directory): /");
}

TEST(Config, EveryFunctionOfTheTableCanBeInjected)
{
    for (const kvl::Function& f : kvl::kFunctions) {
        const std::string name(f.name);
        ConfigResult r = parseConfig("inject." + name + " = -4\ninject." + name + ".2 = -5\n");
        ASSERT_EQ(r.code, kOk) << r.message;
        // The distance from the start of the table is the row's number, which is also the
        // function's number. This needs the loop variable to be a reference into the table; the
        // address of a copy would mean nothing.
        const auto fn = static_cast<Fn>(&f - kvl::kFunctions);
        EXPECT_EQ(r.config.injections, (std::vector<Injection>{{fn, -1, -4}, {fn, 2, -5}})) << name;
    }
    // Differs from a valid name only in one small letter, so names are compared with regard to
    // case.
    EXPECT_EQ(parseConfig("inject.KVL_stop = -1\n").code, kErrConfigSyntax);
}

// ---- the system: connection, persistence, injection, texts ----

class SystemTest : public ::testing::Test {
protected:
    ManualClock clock;
    // Declared after the clock it is given. These tests pass parsed configurations straight to the
    // system, so they depend on neither a file nor the environment.
    PumpSystem system{clock};
    uint32_t handle = 0;

    ConfigResult config(const char* text) { return parseConfig(text); }
};

TEST_F(SystemTest, HandlesOfOpenAndClose)
{
    EXPECT_EQ(system.check(Fn::KVL_Stop, 0, 0), kErrInvalidHandle);
    // A refused mode opens nothing and sets the handle to 0, so the valid open right after it
    // isn't refused as a second one.
    EXPECT_EQ(system.open(0, handle, config("")), kErrOpenMode);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(system.open(1, handle, config("")), kOk);
    EXPECT_NE(handle, 0u);
    uint32_t second = 99;
    EXPECT_EQ(system.open(1, second, config("")), kErrAlreadyOpen);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(system.check(Fn::KVL_Stop, handle, 0), kOk);
    EXPECT_EQ(system.check(Fn::KVL_Stop, handle, -1), kErrUnitIndex);
    EXPECT_EQ(system.check(Fn::KVL_Stop, handle, 3), kErrUnitIndex);
    EXPECT_EQ(system.check(Fn::KVL_Stop, 0, 0), kErrInvalidHandle);
    // A number close to the live handle is refused as well: only the exact value is accepted.
    EXPECT_EQ(system.check(Fn::KVL_Stop, handle + 1, 0), kErrInvalidHandle);
    ASSERT_EQ(system.close(handle), kOk);
    EXPECT_EQ(system.close(handle), kErrInvalidHandle);
    const uint32_t stale = handle;
    ASSERT_EQ(system.open(1, handle, config("")), kOk);
    // A new open gives a new number, so a caller still holding the old handle can't reach the
    // reopened device by chance.
    EXPECT_NE(handle, stale);
    EXPECT_EQ(system.check(Fn::KVL_Stop, stale, 0), kErrInvalidHandle);
}

TEST_F(SystemTest, StatePersistsAcrossCloseAndOpenUntilTheMakeUpChanges)
{
    ASSERT_EQ(system.open(1, handle, config("start = ready\n")), kOk);
    ASSERT_EQ(system.unit(2).setVolumeUnit(1), kOk);
    // 100 is in µl after the change of unit, while the flow is still in ml/min and is lowered to
    // the maximum. The dose is accepted at once because the make-up starts ready.
    double volume = 100, flow = 1000;
    ASSERT_EQ(system.unit(2).doseVolume(volume, flow), kOk);
    ASSERT_EQ(system.close(handle), kOk);
    clock.advance(100);  // the pump goes on without the PC
    // Only the injection differs from the first configuration. The make-up of the units is the
    // same, so they keep their state, and the dose has finished in the meantime.
    ASSERT_EQ(system.open(1, handle, config("start = ready\ninject.KVL_Stop = -5\n")), kOk);
    EXPECT_EQ(system.unit(2).volumeUnit(), 1);
    EXPECT_NEAR(system.unit(2).levelIs(), system.unit(2).levelMax() - 100, 1e-9);
    ASSERT_EQ(system.close(handle), kOk);
    // A different number of units is a different make-up, so the system builds its units anew.
    ASSERT_EQ(system.open(1, handle, config("units = 2\n")), kOk);
    EXPECT_EQ(system.unitCount(), 2);
    EXPECT_EQ(system.unit(1).volumeUnit(), 0);
}

TEST_F(SystemTest, InjectedFaultsAnswerForAllUnitsOrOne)
{
    ASSERT_EQ(system.open(1, handle,
                          config("inject.KVL_DoseVolume = -15\ninject.KVL_GetPressureIs.1 = -777\n"
                                 "inject.KVL_GetPressureIs.0 = -21\n")),
              kOk);
    EXPECT_EQ(system.check(Fn::KVL_DoseVolume, handle, 0), -15);
    EXPECT_EQ(system.check(Fn::KVL_DoseVolume, handle, 2), -15);
    EXPECT_EQ(system.check(Fn::KVL_GetPressureIs, handle, 1), -777);
    EXPECT_EQ(system.check(Fn::KVL_GetPressureIs, handle, 0), -21);
    // Answers success although unit 2 has no pressure module: this check covers the handle, the
    // unit index and injected results, and leaves the module to the unit itself.
    EXPECT_EQ(system.check(Fn::KVL_GetPressureIs, handle, 2), kOk);
    EXPECT_EQ(system.check(Fn::KVL_DoseVolume, handle, 5), kErrUnitIndex);  // the unit check comes first
    EXPECT_EQ(system.errorText(-777), "Unknown error code -777");
    ASSERT_EQ(system.close(handle), kOk);
    // The open is answered by an injection in the very configuration it is given, so a failing
    // connection can be simulated too. As with other failed opens, the handle becomes 0.
    EXPECT_EQ(system.open(1, handle, config("inject.KVL_OpenDevice = -3\n")), -3);
    EXPECT_EQ(handle, 0u);
}

TEST_F(SystemTest, AConfigurationErrorTextNamesTheLine)
{
    EXPECT_EQ(system.open(1, handle, parseConfig("units = 1\nunit.0.valve = perhaps\n", "p.cfg")),
              kErrConfigSyntax);
    EXPECT_EQ(handle, 0u);
    // The detailed message takes the place of the general text for this code until an open
    // succeeds; after that the general text is back.
    EXPECT_EQ(system.errorText(kErrConfigSyntax),
              "Simulator configuration line 2: valve must be yes or no; file p.cfg");
    ASSERT_EQ(system.open(1, handle, config("")), kOk);
    EXPECT_EQ(system.errorText(kErrConfigSyntax), errorText(kErrConfigSyntax));
}

// ---- error texts ----

TEST(ErrorTexts, EveryCodeHasItsOwnText)
{
    // Insertion reports whether the text was new. Codes without their own text pass as well,
    // because the number in the general text makes each one different.
    std::set<std::string> seen;
    for (int32_t code = -99; code <= 0; ++code) {
        const std::string t = errorText(code);
        EXPECT_FALSE(t.empty());
        EXPECT_TRUE(seen.insert(t).second) << code << " " << t;
    }
    EXPECT_EQ(errorText(-14), "Target beyond the syringe limits");
    EXPECT_EQ(errorText(-36), "No answer from the pump system: connection lost");
    EXPECT_EQ(errorText(-1000), "Unknown error code -1000");
    EXPECT_EQ(errorText(3), "Unknown error code 3");
}

TEST(ErrorTexts, CopyTextKeepsTheTerminatorAndWholeCharacters)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(copyText("abc", buf, 0), kErrBufferSize);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(copyText("abc", buf, -5), kErrBufferSize);
    EXPECT_EQ(copyText("abc", nullptr, 8), kErrNullPointer);
    EXPECT_EQ(copyText("abc", buf, 1), kErrBufferTooSmall);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[1], 'x');
    // Three bytes take two characters and the terminator. The cut text is still usable, and the
    // code tells the caller that something is missing.
    EXPECT_EQ(copyText("abc", buf, 3), kErrBufferTooSmall);
    EXPECT_STREQ(buf, "ab");
    // An exact fit: three characters and the terminator.
    EXPECT_EQ(copyText("abc", buf, 4), kOk);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(copyText("a\xC2\xB5l", buf, 3), kErrBufferTooSmall);  // µ does not fit whole
    EXPECT_STREQ(buf, "a");
    // Now both bytes of the character fit with the terminator, and only the last letter is
    // missing.
    EXPECT_EQ(copyText("a\xC2\xB5l", buf, 4), kErrBufferTooSmall);
    EXPECT_STREQ(buf, "a\xC2\xB5");
}

}  // namespace
