// The simulated drive's life cycle as a CiA 402 drive, on a manual clock: power-up, the power
// state machine, the reference run, homing, faults with their causes and the lost connection.
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/dosing_unit.h"
#include "sim/errors.h"
#include "sim/pump_system.h"
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace kvlsim;
using namespace kvlsim::testing;

namespace {

class DriveTest : public ::testing::Test {
protected:
    ManualClock clock;

    static int32_t read(DosingUnit& u, int32_t index, int32_t subindex, uint8_t size)
    {
        int32_t v = -1;
        EXPECT_EQ(u.readObject(index, subindex, size, v), kOk) << std::hex << index << " sub " << subindex;
        return v;
    }
    static int32_t statusword(DosingUnit& u) { return read(u, 0x6041, 0, 2); }
    static int32_t errorCode(DosingUnit& u) { return read(u, 0x603F, 0, 2); }
    static void raise(DosingUnit& u, uint16_t code) { ASSERT_EQ(u.writeObject(0x2F01, 0, 2, code), kOk); }
    static void controlword(DosingUnit& u, uint16_t w) { ASSERT_EQ(u.writeObject(0x6040, 0, 2, w), kOk); }
};

TEST_F(DriveTest, AUnitPowersUpSwitchOnDisabledAndUncalibrated)
{
    DosingUnit u(poweredUp(0), clock);
    EXPECT_EQ(u.driveState(), DriveState::SwitchOnDisabled);
    EXPECT_EQ(statusword(u), 0x0440);  // switch on disabled, standing
    EXPECT_EQ(u.isOperational(), 0);
    EXPECT_EQ(u.isCalibrationFinished(), 0);
    EXPECT_EQ(u.isInFaultState(), 0);
    EXPECT_EQ(u.currentIs(), 0);
    double volume = 1, flow = 1;
    EXPECT_EQ(u.doseVolume(volume, flow), kErrDisabled);
    EXPECT_EQ(u.calibrate(), kErrDisabled);
    ASSERT_EQ(u.setOperational(), kOk);
    EXPECT_EQ(statusword(u), 0x0437);  // operation enabled
    EXPECT_EQ(read(u, 0x6040, 0, 2), 0x000F);
    EXPECT_EQ(u.doseVolume(volume, flow), kErrNotCalibrated);
}

// The power state machine as one table: from each state, a controlword or a library call, and the
// state it leads to with the statusword's state bits (masked with 0x7F).
TEST_F(DriveTest, TheStateMachineAsOneTable)
{
    enum class Call { None, SetOperational, SetDisabled, ClearFault };
    enum From { SOD, RTSO, SO, OE, QSA, FAULT };
    constexpr int32_t kSod = 0x40, kRtso = 0x31, kSo = 0x33, kOe = 0x37, kQsa = 0x17, kFault = 0x08;
    struct Row {
        From from;
        std::optional<uint16_t> word;  // a controlword, or
        Call call;                     // a library call
        int32_t result;
        int32_t status;  // the state bits after it
    };
    const Row rows[] = {
        {SOD, 0x06, Call::None, kOk, kRtso},       {SOD, 0x07, Call::None, kOk, kSod},
        {SOD, 0x0F, Call::None, kOk, kSod},        {SOD, 0x00, Call::None, kOk, kSod},
        {RTSO, 0x07, Call::None, kOk, kSo},        {RTSO, 0x0F, Call::None, kOk, kOe},
        {RTSO, 0x00, Call::None, kOk, kSod},       {RTSO, 0x02, Call::None, kOk, kSod},
        {SO, 0x0F, Call::None, kOk, kOe},          {SO, 0x06, Call::None, kOk, kRtso},
        {SO, 0x00, Call::None, kOk, kSod},         {SO, 0x02, Call::None, kOk, kSod},
        {OE, 0x07, Call::None, kOk, kSo},          {OE, 0x06, Call::None, kOk, kRtso},
        {OE, 0x00, Call::None, kOk, kSod},         {OE, 0x02, Call::None, kOk, kQsa},
        {QSA, 0x0F, Call::None, kOk, kOe},         {QSA, 0x00, Call::None, kOk, kSod},
        {QSA, 0x06, Call::None, kOk, kQsa},        {FAULT, 0x80, Call::None, kOk, kSod},
        {FAULT, 0x0F, Call::None, kOk, kFault},    {FAULT, 0x06, Call::None, kOk, kFault},
        {SOD, {}, Call::SetOperational, kOk, kOe}, {RTSO, {}, Call::SetOperational, kOk, kOe},
        {SO, {}, Call::SetOperational, kOk, kOe},  {QSA, {}, Call::SetOperational, kOk, kOe},
        {OE, {}, Call::SetOperational, kOk, kOe},  {FAULT, {}, Call::SetOperational, kErrFault, kFault},
        {OE, {}, Call::SetDisabled, kOk, kSod},    {QSA, {}, Call::SetDisabled, kOk, kSod},
        {SO, {}, Call::SetDisabled, kOk, kSod},    {FAULT, {}, Call::SetDisabled, kOk, kFault},
        {FAULT, {}, Call::ClearFault, kOk, kSod},  {OE, {}, Call::ClearFault, kOk, kOe},
        {SOD, {}, Call::ClearFault, kOk, kSod},
    };
    const std::vector<uint16_t> paths[] = {{}, {0x06}, {0x06, 0x07}, {0x06, 0x07, 0x0F}, {0x06, 0x07, 0x0F, 0x02}, {}};
    for (const Row& r : rows) {
        DosingUnit u(poweredUp(0), clock);
        for (uint16_t w : paths[r.from])
            controlword(u, w);
        if (r.from == FAULT)
            raise(u, 0x1000);
        int32_t result = kOk;
        if (r.word)
            result = u.writeObject(0x6040, 0, 2, *r.word);
        else if (r.call == Call::SetOperational)
            result = u.setOperational();
        else if (r.call == Call::SetDisabled)
            result = u.setDisabled();
        else
            result = u.clearFault();
        const std::string what = "from " + std::to_string(r.from) + " by " +
                                 (r.word ? "controlword " + std::to_string(*r.word) : "call " + std::to_string(int(r.call)));
        EXPECT_EQ(result, r.result) << what;
        EXPECT_EQ(statusword(u) & 0x7F, r.status) << what;
        EXPECT_EQ(u.isOperational(), r.status == kOe ? 1 : 0) << what;
        EXPECT_EQ(u.isInFaultState(), r.status == kFault ? 1 : 0) << what;
    }
}

TEST_F(DriveTest, FaultResetTakesARisingEdgeOfBit7)
{
    DosingUnit u(poweredUp(0), clock);
    raise(u, 0x4310);
    controlword(u, 0x0080);
    EXPECT_EQ(u.driveState(), DriveState::SwitchOnDisabled);
    EXPECT_EQ(read(u, 0x6040, 0, 2), 0x0080);
    raise(u, 0x4310);
    controlword(u, 0x0080);  // bit 7 still set: no edge
    EXPECT_EQ(u.driveState(), DriveState::Fault);
    controlword(u, 0x0000);
    controlword(u, 0x0080);
    EXPECT_EQ(u.driveState(), DriveState::SwitchOnDisabled);
}

// Calibrate is a reference run at the homing speed to the switch at the empty end.
TEST_F(DriveTest, CalibrateIsAReferenceRunToTheEmptyEnd)
{
    DosingUnit u(poweredUp(0), clock);  // full: the piston at 60 mm
    ASSERT_EQ(u.setOperational(), kOk);
    ASSERT_EQ(u.calibrate(), kOk);
    EXPECT_EQ(u.isCalibrationFinished(), 0);
    EXPECT_EQ(read(u, 0x6061, 0, 1), 6);
    double volume = 1, flow = 1;
    EXPECT_EQ(u.doseVolume(volume, flow), kErrCalibrating);
    clock.advance(12);  // at 2.5 mm/s after its ramp of 0.25 s
    EXPECT_NEAR(u.positionMm(), 60 - 2.5 * (12 - rampLag(2.5)), 1e-9);
    clock.advance(12 + 2 * rampLag(2.5) - 1e-6);  // 60 mm at 2.5 mm/s, and the ramps
    EXPECT_EQ(u.isCalibrationFinished(), 0);
    clock.advance(2e-6);
    EXPECT_EQ(u.isCalibrationFinished(), 1);
    EXPECT_EQ(u.positionMm(), 0.0);
    EXPECT_EQ(statusword(u) & 0x1400, 0x1400);  // target reached, homing attained
    EXPECT_EQ(u.doseVolume(volume, flow), kErrBeyondLimit);  // nothing left to dose
    ASSERT_EQ(u.refillSyringe(flow), kOk);

    // Stop, Stop All Units and Disabled abandon a reference run: the unit stays uncalibrated.
    using Abandon = int32_t (DosingUnit::*)();
    for (Abandon abandon : {&DosingUnit::stop, &DosingUnit::quickStopMotion, &DosingUnit::setDisabled}) {
        DosingUnit w(poweredUp(0), clock);
        ASSERT_EQ(w.setOperational(), kOk);
        ASSERT_EQ(w.calibrate(), kOk);
        clock.advance(1);
        ASSERT_EQ((w.*abandon)(), kOk);
        clock.advance(100);
        EXPECT_EQ(w.isCalibrationFinished(), 0);
        EXPECT_GT(w.positionMm(), 55.0);
        EXPECT_EQ(statusword(w) & 0x1000, 0);
        ASSERT_EQ(w.setOperational(), kOk);
        EXPECT_EQ(w.doseVolume(volume, flow), kErrNotCalibrated);
    }
}

// Homing ignores the software limits: it drives to the end switches and the encoder's index
// pulses, one per mm.
TEST_F(DriveTest, HomingMethodsFindTheirSwitchesAndPulses)
{
    struct Case {
        int32_t method;
        double home;     // mm
        double seconds;  // until it stands there
    };
    // From 30.4 mm: switch search at 2.5 mm/s, zero search at 0.5 mm/s, ramps of 10 mm/s².
    const double fast = 2 * rampLag(2.5), slow = 2 * rampLag(0.5);
    const Case cases[] = {
        {1, 1.0, 30.4 / 2.5 + fast + 1.0 / 0.5 + slow},  {2, 59.0, 29.6 / 2.5 + fast + 1.0 / 0.5 + slow},
        {17, 0.0, 30.4 / 2.5 + fast},                     {18, 60.0, 29.6 / 2.5 + fast},
        {33, 30.0, 0.4 / 0.5 + slow},                     {34, 31.0, 0.6 / 0.5 + slow},
        {35, 30.4, 0.0},                                  {37, 30.4, 0.0},
    };
    UnitConfig c = readyUnit(0);
    c.startPosition = 30.4;
    c.limitMin = 5;
    c.limitMax = 50;
    for (const Case& k : cases) {
        DosingUnit u(c, clock);
        ASSERT_EQ(u.findHome(k.method), kOk) << k.method;
        EXPECT_EQ(read(u, 0x6098, 0, 1), k.method);
        if (k.seconds > 0) {
            clock.advance(k.seconds - 1e-6);
            EXPECT_EQ(u.isDosingFinished(), 0) << k.method;
            EXPECT_EQ(statusword(u) & 0x1000, 0) << k.method;
        }
        clock.advance(2e-6);
        EXPECT_EQ(u.isDosingFinished(), 1) << k.method;
        EXPECT_NEAR(u.positionMm(), k.home, 1e-9) << k.method;
        EXPECT_EQ(statusword(u) & 0x3400, 0x1400) << k.method;  // target reached, attained, no error
    }

    // A homing abandoned by Stop: neither attained nor in error, as an interrupted homing shows.
    DosingUnit u(c, clock);
    ASSERT_EQ(u.findHome(17), kOk);
    clock.advance(1);
    ASSERT_EQ(u.stop(), kOk);
    clock.advance(1);
    EXPECT_EQ(statusword(u) & 0x3400, 0x0400);
    // No index pulse below the lower end: a homing error.
    c.startPosition = 0;
    DosingUnit low(c, clock);
    ASSERT_EQ(low.findHome(33), kOk);
    EXPECT_EQ(statusword(low) & 0x3000, 0x2000);
}

TEST_F(DriveTest, AStrokeShorterThanThePistonsPositionIsRefused)
{
    DosingUnit u(readyUnit(0), clock);  // at 60 mm
    EXPECT_EQ(u.setSyringeParam(14.57, 50), kErrStrokeShort);
    EXPECT_EQ(u.positionMm(), 60.0);
    EXPECT_EQ(u.setSyringeParam(14.57, 60), kOk);
}

// Every fault has a CiA 402 error code: the active one in 0x603F, its class in the error
// register, and the history in the pre-defined error field, newest first.
TEST_F(DriveTest, FaultsCarryTheirCause)
{
    struct Case {
        uint16_t code;
        int32_t errorRegister;
    };
    const Case cases[] = {
        {0x1000, 0x01}, {0x2310, 0x03}, {0x3210, 0x05}, {0x4310, 0x09},
        {0x8130, 0x11}, {0x8611, 0x21}, {0xFF10, 0x81}, {0x5530, 0x01},
    };
    DosingUnit u(readyUnit(0), clock);
    for (const Case& c : cases) {
        raise(u, c.code);
        EXPECT_EQ(u.isInFaultState(), 1) << std::hex << c.code;
        EXPECT_EQ(errorCode(u), c.code);
        EXPECT_EQ(read(u, 0x1001, 0, 1), c.errorRegister) << std::hex << c.code;
        EXPECT_EQ(read(u, 0x2F01, 0, 2), c.code);
        EXPECT_EQ(read(u, 0x1003, 1, 4), c.code);
        ASSERT_EQ(u.clearFault(), kOk);
        EXPECT_EQ(u.driveState(), DriveState::SwitchOnDisabled);
        EXPECT_EQ(errorCode(u), 0);
        EXPECT_EQ(read(u, 0x1001, 0, 1), 0);
    }
    EXPECT_EQ(read(u, 0x1003, 0, 1), 8);
    EXPECT_EQ(read(u, 0x1003, 8, 4), 0x1000);  // the oldest of the eight
    raise(u, 0x4210);
    EXPECT_EQ(read(u, 0x1003, 0, 1), 8);  // at most eight: the oldest goes
    EXPECT_EQ(read(u, 0x1003, 1, 4), 0x4210);
    EXPECT_EQ(read(u, 0x1003, 8, 4), 0x2310);
    int32_t v = 0;
    EXPECT_EQ(u.readObject(0x1003, 9, 4, v), kErrSubindexUnknown);
    EXPECT_EQ(u.writeObject(0x1003, 0, 1, 1), kErrObjectValue);
    EXPECT_EQ(u.writeObject(0x2F01, 0, 2, 0), kErrObjectValue);
    ASSERT_EQ(u.writeObject(0x1003, 0, 1, 0), kOk);
    EXPECT_EQ(read(u, 0x1003, 0, 1), 0);
    EXPECT_EQ(u.readObject(0x1003, 1, 4, v), kErrSubindexUnknown);
    EXPECT_EQ(errorCode(u), 0x4210);  // clearing the history leaves the active fault
}

// A fault stops a moving piston on the quick-stop ramp (fault reaction active), then switches the
// power off (fault).
TEST_F(DriveTest, AFaultStopsOnTheQuickStopRamp)
{
    DosingUnit u(readyUnit(0), clock);
    double flow = 1000;  // full speed, 5 mm/s
    ASSERT_EQ(u.generateFlow(flow), kOk);
    clock.advance(2);
    const double at = u.positionMm();
    raise(u, 0x8611);
    EXPECT_EQ(statusword(u) & 0x7F, 0x1F);  // fault reaction active
    EXPECT_EQ(u.isInFaultState(), 1);
    EXPECT_EQ(u.isDosingFinished(), 0);
    EXPECT_GT(u.currentIs(), 0);
    clock.advance(0.1 + 1e-9);  // 5 mm/s on 50 mm/s²
    EXPECT_EQ(statusword(u) & 0x7F, 0x08);
    EXPECT_EQ(u.isDosingFinished(), 1);
    EXPECT_EQ(u.currentIs(), 0);
    EXPECT_NEAR(u.positionMm(), at - 25.0 / 100.0, 1e-9);

    // A fault during a reference run is a homing error; the unit stays uncalibrated.
    DosingUnit w(readyUnit(0), clock);
    ASSERT_EQ(w.calibrate(), kOk);
    clock.advance(1);
    raise(w, 0x4310);
    clock.advance(1);
    EXPECT_EQ(w.isCalibrationFinished(), 0);
    EXPECT_EQ(statusword(w) & 0x3000, 0x2000);
}

TEST_F(DriveTest, IdentityCurrentAndModesAsDrivesReportThem)
{
    DosingUnit a(readyUnit(0), clock), b(readyUnit(1), clock);
    EXPECT_EQ(read(a, 0x1018, 4, 4), static_cast<int32_t>(kFirstSerial));
    EXPECT_EQ(read(b, 0x1018, 4, 4), static_cast<int32_t>(kFirstSerial + 1));
    ASSERT_EQ(a.setSyringeParam(20.0, 60.0), kOk);
    EXPECT_EQ(read(a, 0x1018, 4, 4), static_cast<int32_t>(kFirstSerial));  // not the syringe's

    EXPECT_EQ(read(a, 0x6075, 0, 4), 800);
    double flow = 1000;
    ASSERT_EQ(a.generateFlow(flow), kOk);
    clock.advance(1);
    EXPECT_EQ(a.currentIs(), 500);            // mA
    EXPECT_EQ(read(a, 0x6078, 0, 2), 625);    // per mille of 800 mA
    EXPECT_EQ(read(a, 0x6061, 0, 1), 3);      // profile velocity
    ASSERT_EQ(a.writeObject(0x6060, 0, 1, 6), kOk);
    EXPECT_EQ(read(a, 0x6061, 0, 1), 3);      // the running motion keeps its mode
    EXPECT_EQ(read(a, 0x6060, 0, 1), 6);
    double volume = -1;
    ASSERT_EQ(a.doseVolume(volume, flow), kOk);
    EXPECT_EQ(read(a, 0x6061, 0, 1), 1);      // profile position
    clock.advance(100);
    EXPECT_EQ(read(a, 0x6061, 0, 1), 1);
    ASSERT_EQ(a.findHome(35), kOk);
    EXPECT_EQ(read(a, 0x6061, 0, 1), 6);      // homing
}

// ---- the connection ----

class LinkTest : public ::testing::Test {
protected:
    ManualClock clock;
    PumpSystem system{clock};
    uint32_t handle = 0;

    int32_t status(int unit)
    {
        int32_t v = 0;
        EXPECT_EQ(system.unit(unit).readObject(0x6041, 0, 2, v), kOk);
        return v;
    }
};

// The commonest field fault: the connection is lost. Every call answers -36; the units that were
// enabled fault with a heartbeat error once the consumer time (0x1016, 500 ms) has passed; a new
// connection finds them as they are.
TEST_F(LinkTest, ALostConnectionAnswersEveryCallAndFaultsTheEnabledUnits)
{
    ASSERT_EQ(system.open(1, handle, parseConfig("start = ready\nunit.1.operational = no\n")), kOk);
    EXPECT_EQ(status(0) & kSwRemote, kSwRemote);
    ASSERT_EQ(system.unit(0).writeObject(0x2F02, 0, 4, 1000), kOk);
    clock.advance(0.999);
    EXPECT_EQ(system.check(kvl::Fn::KVL_Stop, handle, 0), kOk);
    clock.advance(0.001);
    EXPECT_EQ(system.check(kvl::Fn::KVL_Stop, handle, 0), kErrLinkLost);
    EXPECT_EQ(system.check(kvl::Fn::KVL_GetNumberOfDosingUnits, handle), kErrLinkLost);
    EXPECT_EQ(status(0) & kSwRemote, 0);
    EXPECT_EQ(system.unit(0).isInFaultState(), 0);  // the drive waits out its consumer time
    clock.advance(0.5);
    EXPECT_EQ(system.unit(0).isInFaultState(), 1);
    EXPECT_EQ(system.unit(1).isInFaultState(), 0);  // not enabled: nothing to guard
    ASSERT_EQ(system.close(handle), kOk);

    clock.advance(10);
    ASSERT_EQ(system.open(1, handle, parseConfig("start = ready\nunit.1.operational = no\n")), kOk);
    EXPECT_EQ(system.check(kvl::Fn::KVL_Stop, handle, 0), kOk);
    EXPECT_EQ(system.unit(0).isInFaultState(), 1);
    int32_t code = 0, reg = 0;
    ASSERT_EQ(system.unit(0).readObject(0x603F, 0, 2, code), kOk);
    ASSERT_EQ(system.unit(0).readObject(0x1001, 0, 1, reg), kOk);
    EXPECT_EQ(code, kEmcyHeartbeat);
    EXPECT_EQ(reg, 0x11);
    EXPECT_EQ(status(0) & kSwRemote, kSwRemote);
}

TEST_F(LinkTest, TheConfigurationCutsTheLinkAfterEachOpen)
{
    ASSERT_EQ(system.open(1, handle, parseConfig("start = ready\nlink_lost_after_ms = 300\n")), kOk);
    clock.advance(0.3);
    EXPECT_EQ(system.check(kvl::Fn::KVL_Stop, handle, 0), kErrLinkLost);
    // Reconnected within the consumer time: the drives never missed the heartbeat.
    ASSERT_EQ(system.close(handle), kOk);
    clock.advance(0.1);
    ASSERT_EQ(system.open(1, handle, parseConfig("start = ready\n")), kOk);
    clock.advance(10);
    EXPECT_EQ(system.unit(0).isInFaultState(), 0);
    EXPECT_EQ(system.check(kvl::Fn::KVL_Stop, handle, 0), kOk);
}

TEST(Config, TheStartKeyAndTheUnitsOwnKeys)
{
    ConfigResult r = parseConfig(
        "start = ready\nunit.1.calibrated = no\nunit.2.fault_code = 0x8611\nunit.0.serial = 0x1234\n"
        "unit.2.outlet_blocked = yes\nunit.2.pressure_limit = 50\n");
    ASSERT_EQ(r.code, kOk) << r.message;
    const auto& u = r.config.units;
    EXPECT_TRUE(u[0].calibrated && u[0].operational);
    EXPECT_FALSE(u[1].calibrated);
    EXPECT_TRUE(u[1].operational);
    EXPECT_TRUE(u[2].fault);
    EXPECT_EQ(u[2].faultCode, 0x8611);
    EXPECT_EQ(u[0].serial, 0x1234u);
    EXPECT_EQ(u[1].serial, kFirstSerial + 1);
    EXPECT_TRUE(u[2].outletBlocked);
    EXPECT_EQ(u[2].pressureLimit, 50.0);

    const ConfigResult none = parseConfig("");
    for (const UnitConfig& c : none.config.units)
        EXPECT_FALSE(c.calibrated || c.operational || c.fault);
    ManualClock clock;
    DosingUnit faulted(r.config.units[2], clock);
    int32_t code = 0;
    ASSERT_EQ(faulted.readObject(0x603F, 0, 2, code), kOk);
    EXPECT_EQ(code, 0x8611);
}

}  // namespace
