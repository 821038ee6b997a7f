// The dosing unit's object dictionary: CANopen entries addressed by index and subindex, after the
// device profile for drives. Positions are in increments of 1 µm, speeds in µm/s, accelerations in
// µm/s², currents in mA.
#include "sim/dosing_unit.h"
#include "sim/drive_limits.h"
#include "sim/errors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace kvlsim {

// One entry: its address and size, how to read it and how to write it (nullptr: read-only), and
// whether it is there (nullptr: always; the error history's entries come and go with its count).
// A read gets the time of the call, with the unit settled to it.
struct DosingUnit::ObjectEntry {
    uint16_t index;
    uint8_t subindex;
    uint8_t size;  // bytes
    bool isSigned;
    int32_t (*read)(DosingUnit& u, double t);
    int32_t (*write)(DosingUnit& u, int32_t value);
    bool (*present)(const DosingUnit& u) = nullptr;
};

namespace {

int32_t roundToInt32(double v)
{
    return static_cast<int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// The value range a write of this entry accepts.
bool fits(const DosingUnit::ObjectEntry& e, int32_t value)
{
    switch (e.size) {
    case 1:
        return e.isSigned ? value >= -128 && value <= 127 : value >= 0 && value <= 255;
    case 2:
        return e.isSigned ? value >= -32768 && value <= 32767 : value >= 0 && value <= 65535;
    default:
        return true;  // a 32-bit pattern
    }
}

constexpr uint32_t kMaxRamp = 10000000;  // µm/s²

}  // namespace

int32_t DosingUnit::setBounded(uint32_t& field, int32_t value, uint32_t min, uint32_t max)
{
    const uint32_t u = static_cast<uint32_t>(value);
    if (u < min || u > max)
        return kErrObjectValue;
    field = u;
    return kOk;
}

int32_t DosingUnit::writeControlword(uint16_t word)
{
    const double t = settleNow();
    const bool resetEdge = (word & 0x80) && !(controlword_ & 0x80);
    controlword_ = word;
    if (resetEdge)
        apply(DriveCommand::FaultReset, t);
    else if (!(word & 0x80))
        apply(commandOfControlword(word), t);
    return kOk;  // a command that is no transition leaves the state as it is
}

void DosingUnit::cutLinkAfter(uint32_t ms)
{
    const double t = settleNow();
    linkCutMs_ = ms;
    if (link_)
        link_->lostAt = ms == 0 ? std::numeric_limits<double>::infinity() : t + ms / 1000.0;
}

const DosingUnit::ObjectEntry* DosingUnit::findObject(int32_t index, int32_t subindex, uint8_t size,
                                                      int32_t& error) const
{
    using U = DosingUnit;
#define KVL_HISTORY(k)                                                                                    \
    {0x1003, k, 4, false, [](U& u, double) -> int32_t { return u.history_[k - 1]; }, nullptr,          \
     [](const U& u) { return u.history_.size() >= k; }}
    static constexpr ObjectEntry kEntries[] = {
        // device type: drive profile, servo drive
        {0x1000, 0, 4, false, [](U&, double) -> int32_t { return 0x00020192; }, nullptr},
        // error register: generic while in fault, and the fault's class
        {0x1001, 0, 1, false, [](U& u, double) -> int32_t { return u.errorRegister(); }, nullptr},
        // pre-defined error field: the number of errors (write 0 to clear), then the codes newest first
        {0x1003, 0, 1, false, [](U& u, double) -> int32_t { return static_cast<int32_t>(u.history_.size()); },
         [](U& u, int32_t v) -> int32_t {
             if (v != 0)
                 return kErrObjectValue;
             u.history_.clear();
             return kOk;
         }},
        KVL_HISTORY(1), KVL_HISTORY(2), KVL_HISTORY(3), KVL_HISTORY(4),
        KVL_HISTORY(5), KVL_HISTORY(6), KVL_HISTORY(7), KVL_HISTORY(8),
        // consumer heartbeat time: the master's node (bits 16 - 23) and its time in ms (bits 0 - 15)
        {0x1016, 0, 1, false, [](U&, double) -> int32_t { return 1; }, nullptr},
        {0x1016, 1, 4, false, [](U& u, double) { return static_cast<int32_t>(u.consumerHeartbeat_); },
         [](U& u, int32_t v) { return setBounded(u.consumerHeartbeat_, v, 0, 0x007FFFFF); }},
        // producer heartbeat time, ms
        {0x1017, 0, 2, false, [](U& u, double) -> int32_t { return u.heartbeat_; },
         [](U& u, int32_t v) -> int32_t {
             u.heartbeat_ = static_cast<uint16_t>(v);
             return kOk;
         }},
        // identity: number of entries, vendor, product code, revision, serial number
        {0x1018, 0, 1, false, [](U&, double) -> int32_t { return 4; }, nullptr},
        {0x1018, 1, 4, false, [](U&, double) -> int32_t { return 0x00000A17; }, nullptr},
        {0x1018, 2, 4, false,
         [](U& u, double) -> int32_t { return 0x00010000 | (u.highPressure_ ? 2 : 0) | (u.valve_ ? 1 : 0); },
         nullptr},
        {0x1018, 3, 4, false, [](U&, double) -> int32_t { return 0x00010003; }, nullptr},
        {0x1018, 4, 4, false, [](U& u, double) { return static_cast<int32_t>(u.serial_); }, nullptr},
        // valve status bits: installed, physically at the output, automatic, inverted
        {0x2100, 0, 1, false,
         [](U& u, double t) -> int32_t {
             return (u.valve_ ? 1 : 0) | (u.valvePhysicalAt(t) ? 2 : 0) | (u.valveAutomatic_ ? 4 : 0) |
                    (u.valveInverted_ ? 8 : 0);
         },
         nullptr},
        // high-pressure module installed
        {0x2101, 0, 1, false, [](U& u, double) -> int32_t { return u.highPressure_ ? 1 : 0; }, nullptr},
        // Test objects of the simulator: raise a drive fault with a code; cut the connection after
        // a delay in ms (0: never); block the outlet; the pressure limit, bar
        {0x2F01, 0, 2, false, [](U& u, double) -> int32_t { return u.lastRaised_; },
         [](U& u, int32_t v) -> int32_t {
             if (v == 0)
                 return kErrObjectValue;
             u.lastRaised_ = static_cast<uint16_t>(v);
             u.raiseFault(static_cast<uint16_t>(v));
             return kOk;
         }},
        {0x2F02, 0, 4, false, [](U& u, double) { return static_cast<int32_t>(u.linkCutMs_); },
         [](U& u, int32_t v) -> int32_t {
             if (v < 0 || v > kMaxLinkDelayMs)
                 return kErrObjectValue;
             u.cutLinkAfter(static_cast<uint32_t>(v));
             return kOk;
         }},
        {0x2F03, 0, 1, false, [](U& u, double) -> int32_t { return u.outletBlocked_ ? 1 : 0; },
         [](U& u, int32_t v) -> int32_t {
             if (v > 1)
                 return kErrObjectValue;
             const double t = u.settleNow();
             u.rebasePressure(t);
             u.outletBlocked_ = v == 1;
             u.scheduleTrips(t);
             return kOk;
         }},
        {0x2F04, 0, 2, false, [](U& u, double) { return roundToInt32(u.pressureLimit_); },
         [](U& u, int32_t v) -> int32_t {
             if (!kPressureLimitRange.contains(v))
                 return kErrObjectValue;
             const double t = u.settleNow();
             u.pressureLimit_ = v;
             u.scheduleTrips(t);
             return kOk;
         }},
        // error code: the active fault's, 0 when none
        {0x603F, 0, 2, false, [](U& u, double) -> int32_t { return u.faultCode_; }, nullptr},
        // controlword: the power state machine's commands; reads the last word written
        {0x6040, 0, 2, false, [](U& u, double) -> int32_t { return u.controlword_; },
         [](U& u, int32_t v) { return u.writeControlword(static_cast<uint16_t>(v)); }},
        // statusword
        {0x6041, 0, 2, false, [](U& u, double) -> int32_t { return u.statusword(); }, nullptr},
        // modes of operation: profile position, profile velocity, homing
        {0x6060, 0, 1, true, [](U& u, double) -> int32_t { return u.modeOfOperation_; },
         [](U& u, int32_t v) -> int32_t {
             if (v != kModeProfilePosition && v != kModeProfileVelocity && v != kModeHoming)
                 return kErrObjectValue;
             u.modeOfOperation_ = static_cast<int8_t>(v);
             return kOk;
         }},
        // modes of operation display: the running motion's mode, else the mode set
        {0x6061, 0, 1, true, [](U& u, double) -> int32_t { return u.modeDisplay(); }, nullptr},
        // position and velocity actual values, µm and µm/s
        {0x6064, 0, 4, true, [](U& u, double t) { return roundToInt32(u.positionAt(t) * 1000.0); }, nullptr},
        {0x606C, 0, 4, true, [](U& u, double t) { return roundToInt32(u.velocityAt(t) * 1000.0); }, nullptr},
        // motor rated current, mA; current actual value in per mille of it
        {0x6075, 0, 4, false, [](U& u, double) { return static_cast<int32_t>(u.ratedCurrent_); }, nullptr},
        {0x6078, 0, 2, true,
         [](U& u, double) { return roundToInt32(u.currentIs() * 1000.0 / u.ratedCurrent_); }, nullptr},
        // software position limits: number of entries, min, max (the syringe limits), µm
        {0x607D, 0, 1, false, [](U&, double) -> int32_t { return 2; }, nullptr},
        {0x607D, 1, 4, true, [](U& u, double) { return roundToInt32(u.limitMin_ * 1000.0); },
         [](U& u, int32_t v) { return u.setSyringeLimits(v / 1000.0, u.limitMax_); }},
        {0x607D, 2, 4, true, [](U& u, double) { return roundToInt32(u.limitMax_ * 1000.0); },
         [](U& u, int32_t v) { return u.setSyringeLimits(u.limitMin_, v / 1000.0); }},
        // max profile velocity: the drive speed limit, µm/s
        {0x607F, 0, 4, false, [](U& u, double) { return roundToInt32(u.speed_ * 1000.0); },
         [](U& u, int32_t v) -> int32_t {
             const double speed = static_cast<uint32_t>(v) / 1000.0;
             if (!kDriveSpeedRange.contains(speed))
                 return kErrObjectValue;
             u.settleNow();
             if (u.motion_ != Motion::None)
                 return kErrMoving;
             u.speed_ = speed;
             return kOk;
         }},
        // profile acceleration and deceleration, quick-stop deceleration, µm/s²: for the next command
        {0x6083, 0, 4, false, [](U& u, double) { return static_cast<int32_t>(u.profileAcceleration_); },
         [](U& u, int32_t v) { return setBounded(u.profileAcceleration_, v, 1, kMaxRamp); }},
        {0x6084, 0, 4, false, [](U& u, double) { return static_cast<int32_t>(u.profileDeceleration_); },
         [](U& u, int32_t v) { return setBounded(u.profileDeceleration_, v, 1, kMaxRamp); }},
        {0x6085, 0, 4, false, [](U& u, double) { return static_cast<int32_t>(u.quickStopDeceleration_); },
         [](U& u, int32_t v) { return setBounded(u.quickStopDeceleration_, v, 1, kMaxRamp); }},
        // homing method: the supported ones only
        {0x6098, 0, 1, true, [](U& u, double) -> int32_t { return u.homingMethod_; },
         [](U& u, int32_t v) -> int32_t {
             if (!homingKind(v))
                 return kErrHomingMethod;
             u.homingMethod_ = static_cast<int8_t>(v);
             return kOk;
         }},
        // homing speeds: number of entries, search for switch, search for zero, µm/s
        {0x6099, 0, 1, false, [](U&, double) -> int32_t { return 2; }, nullptr},
        {0x6099, 1, 4, false, [](U& u, double) { return static_cast<int32_t>(u.homingSpeedSwitch_); },
         [](U& u, int32_t v) { return setBounded(u.homingSpeedSwitch_, v, 1, 50000); }},
        {0x6099, 2, 4, false, [](U& u, double) { return static_cast<int32_t>(u.homingSpeedZero_); },
         [](U& u, int32_t v) { return setBounded(u.homingSpeedZero_, v, 1, 50000); }},
        // digital inputs: bit 0 lower limit, bit 1 upper limit, bits 16 - 31 the input word
        {0x60FD, 0, 4, false,
         [](U& u, double) -> int32_t {
             const uint16_t in = u.digitalInputs();
             return static_cast<int32_t>(static_cast<uint32_t>(in) << 16 | ((in >> 1) & 0x3u));
         },
         nullptr},
        // digital outputs: number of entries, physical outputs in bits 16 - 31
        {0x60FE, 0, 1, false, [](U&, double) -> int32_t { return 1; }, nullptr},
        {0x60FE, 1, 4, false,
         [](U& u, double) { return static_cast<int32_t>(static_cast<uint32_t>(u.outputs_) << 16); },
         [](U& u, int32_t v) -> int32_t {
             const uint32_t word = static_cast<uint32_t>(v);
             if ((word & 0xFFFFu) != 0)
                 return kErrObjectValue;
             return u.writeDigitalOutputs(word >> 16) == kOk ? kOk : kErrObjectValue;
         }},
        // supported drive modes: profile position, profile velocity, homing
        {0x6502, 0, 4, false, [](U&, double) -> int32_t { return 0x25; }, nullptr},
    };
#undef KVL_HISTORY

    const bool indexKnown = std::any_of(std::begin(kEntries), std::end(kEntries),
                                        [&](const ObjectEntry& e) { return e.index == index; });
    if (!indexKnown) {
        error = kErrObjectUnknown;
        return nullptr;
    }
    auto it = std::find_if(std::begin(kEntries), std::end(kEntries), [&](const ObjectEntry& e) {
        return e.index == index && e.subindex == subindex && (!e.present || e.present(*this));
    });
    if (it == std::end(kEntries)) {
        error = kErrSubindexUnknown;
        return nullptr;
    }
    if (it->size != size) {
        error = kErrObjectSize;
        return nullptr;
    }
    return it;
}

int32_t DosingUnit::readObject(int32_t index, int32_t subindex, uint8_t size, int32_t& value)
{
    const double t = settleNow();
    int32_t error = kOk;
    const ObjectEntry* e = findObject(index, subindex, size, error);
    if (!e)
        return error;
    value = e->read(*this, t);
    return kOk;
}

int32_t DosingUnit::writeObject(int32_t index, int32_t subindex, uint8_t size, int32_t value)
{
    settleNow();
    int32_t error = kOk;
    const ObjectEntry* e = findObject(index, subindex, size, error);
    if (!e)
        return error;
    if (!e->write)
        return kErrObjectReadOnly;
    if (!fits(*e, value))
        return kErrObjectValue;
    return e->write(*this, value);
}

}  // namespace kvlsim
