// The dosing unit's object dictionary: CANopen-style entries addressed by index and subindex.
// Positions are in increments of 1 µm, speeds in µm/s, currents in mA.
#include "sim/dosing_unit.h"
#include "sim/drive_limits.h"
#include "sim/errors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kvlsim {

// One entry: its address and size, how to read it and how to write it (nullptr: read-only). A read
// gets the time of the call, with the unit settled to it.
struct DosingUnit::ObjectEntry {
    uint16_t index;
    uint8_t subindex;
    uint8_t size;  // bytes
    bool isSigned;
    int32_t (*read)(DosingUnit& u, double t);
    int32_t (*write)(DosingUnit& u, int32_t value);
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

}  // namespace

const DosingUnit::ObjectEntry* DosingUnit::findObject(int32_t index, int32_t subindex, int32_t& error)
{
    using U = DosingUnit;
    static constexpr ObjectEntry kEntries[] = {
        // device type: drive profile, servo drive
        {0x1000, 0, 4, false, [](U&, double) -> int32_t { return 0x00020192; }, nullptr},
        // error register
        {0x1001, 0, 1, false, [](U& u, double) -> int32_t { return u.fault_ ? 0x01 : 0x00; }, nullptr},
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
        {0x1018, 4, 4, false,
         [](U& u, double) -> int32_t {
             return 0x4B560000 | static_cast<int32_t>(std::lround(u.innerDiameter_ * 100) & 0xFFFF);
         },
         nullptr},
        // valve status bits: installed, at the output, automatic, inverted
        {0x2100, 0, 1, false,
         [](U& u, double t) -> int32_t {
             return (u.valve_ ? 1 : 0) | (u.valveAt(t) ? 2 : 0) | (u.valveAutomatic_ ? 4 : 0) |
                    (u.valveInverted_ ? 8 : 0);
         },
         nullptr},
        // high-pressure module installed
        {0x2101, 0, 1, false, [](U& u, double) -> int32_t { return u.highPressure_ ? 1 : 0; }, nullptr},
        // controlword: fault reset (bit 7), enable operation (low nibble 0xF), anything else disables
        {0x6040, 0, 2, false, [](U& u, double) -> int32_t { return u.controlword_; },
         [](U& u, int32_t v) -> int32_t {
             const int32_t r = (v & 0x80) ? u.clearFault() : (v & 0x0F) == 0x0F ? u.setOperational() : u.setDisabled();
             if (r == kOk)
                 u.controlword_ = static_cast<uint16_t>(v);
             return r;
         }},
        // statusword: fault 0x0008, switch on disabled 0x0040, operation enabled 0x0037; target
        // reached 0x0400, homing attained 0x1000
        {0x6041, 0, 2, false,
         [](U& u, double) -> int32_t {
             int32_t sw = u.fault_ ? 0x0008 : u.operational_ ? 0x0037 : 0x0040;
             if (u.motion_.kind == Motion::None)
                 sw |= 0x0400;
             if (u.homed_)
                 sw |= 0x1000;
             return sw;
         },
         nullptr},
        // modes of operation: 1 profile position, 3 profile velocity, 6 homing
        {0x6060, 0, 1, true, [](U& u, double) -> int32_t { return u.modeOfOperation_; },
         [](U& u, int32_t v) -> int32_t {
             if (v != 1 && v != 3 && v != 6)
                 return kErrObjectValue;
             u.modeOfOperation_ = static_cast<int8_t>(v);
             return kOk;
         }},
        // modes of operation display: the running motion's mode
        {0x6061, 0, 1, true,
         [](U& u, double) -> int32_t {
             switch (u.motion_.kind) {
             case Motion::Homing: return 6;
             case Motion::Profile: return 3;
             case Motion::Linear: return 1;
             case Motion::None: break;
             }
             return u.modeOfOperation_;
         },
         nullptr},
        // position and velocity actual values, µm and µm/s; current actual value, mA
        {0x6064, 0, 4, true, [](U& u, double t) { return roundToInt32(u.positionAt(t) * 1000.0); }, nullptr},
        {0x606C, 0, 4, true, [](U& u, double t) { return roundToInt32(u.velocityAt(t) * 1000.0); }, nullptr},
        {0x6078, 0, 2, true, [](U& u, double) -> int32_t { return u.currentIs(); }, nullptr},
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
             u.settle(u.now());
             if (u.motion_.kind != Motion::None)
                 return kErrMoving;
             u.speed_ = speed;
             return kOk;
         }},
        // homing method: the supported ones only
        {0x6098, 0, 1, true, [](U& u, double) -> int32_t { return u.homingMethod_; },
         [](U& u, int32_t v) -> int32_t {
             if (!homingTarget(v))
                 return kErrHomingMethod;
             u.homingMethod_ = static_cast<int8_t>(v);
             return kOk;
         }},
        // homing speeds: number of entries, search for switch, search for zero, µm/s
        {0x6099, 0, 1, false, [](U&, double) -> int32_t { return 2; }, nullptr},
        {0x6099, 1, 4, false, [](U& u, double) { return static_cast<int32_t>(u.homingSpeedSwitch_); },
         [](U& u, int32_t v) { return setHomingSpeed(u.homingSpeedSwitch_, v); }},
        {0x6099, 2, 4, false, [](U& u, double) { return static_cast<int32_t>(u.homingSpeedZero_); },
         [](U& u, int32_t v) { return setHomingSpeed(u.homingSpeedZero_, v); }},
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

    const bool indexKnown = std::any_of(std::begin(kEntries), std::end(kEntries),
                                        [&](const ObjectEntry& e) { return e.index == index; });
    if (!indexKnown) {
        error = kErrObjectUnknown;
        return nullptr;
    }
    auto it = std::find_if(std::begin(kEntries), std::end(kEntries),
                           [&](const ObjectEntry& e) { return e.index == index && e.subindex == subindex; });
    if (it == std::end(kEntries)) {
        error = kErrSubindexUnknown;
        return nullptr;
    }
    return it;
}

int32_t DosingUnit::setHomingSpeed(uint32_t& speed, int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    if (u < 1 || u > 50000)
        return kErrObjectValue;
    speed = u;
    return kOk;
}

int32_t DosingUnit::readObject(int32_t index, int32_t subindex, uint8_t size, int32_t& value)
{
    int32_t error = kOk;
    const ObjectEntry* e = findObject(index, subindex, error);
    if (!e)
        return error;
    if (e->size != size)
        return kErrObjectSize;
    const double t = now();
    settle(t);
    value = e->read(*this, t);
    return kOk;
}

int32_t DosingUnit::writeObject(int32_t index, int32_t subindex, uint8_t size, int32_t value)
{
    int32_t error = kOk;
    const ObjectEntry* e = findObject(index, subindex, error);
    if (!e)
        return error;
    if (e->size != size)
        return kErrObjectSize;
    if (!e->write)
        return kErrObjectReadOnly;
    if (!fits(*e, value))
        return kErrObjectValue;
    return e->write(*this, value);
}

}  // namespace kvlsim
