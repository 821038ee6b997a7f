// The dosing unit's object dictionary: CANopen-style entries addressed by index and subindex.
// Positions are in increments of 1 µm, speeds in µm/s, currents in mA.
#include "sim/dosing_unit.h"
#include "sim/drive_limits.h"
#include "sim/errors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kvlsim {
namespace {

enum class Access { ReadOnly, ReadWrite };

struct Entry {
    uint16_t index;
    uint8_t subindex;
    uint8_t size;  // bytes
    bool isSigned;
    Access access;
};

constexpr Access RO = Access::ReadOnly;
constexpr Access RW = Access::ReadWrite;

constexpr Entry kEntries[] = {
    {0x1000, 0, 4, false, RO},  // device type
    {0x1001, 0, 1, false, RO},  // error register
    {0x1017, 0, 2, false, RW},  // producer heartbeat time, ms
    {0x1018, 0, 1, false, RO},  // identity: number of entries
    {0x1018, 1, 4, false, RO},  // vendor id
    {0x1018, 2, 4, false, RO},  // product code
    {0x1018, 3, 4, false, RO},  // revision number
    {0x1018, 4, 4, false, RO},  // serial number
    {0x2100, 0, 1, false, RO},  // valve status bits
    {0x2101, 0, 1, false, RO},  // high-pressure module installed
    {0x6040, 0, 2, false, RW},  // controlword
    {0x6041, 0, 2, false, RO},  // statusword
    {0x6060, 0, 1, true, RW},   // modes of operation
    {0x6061, 0, 1, true, RO},   // modes of operation display
    {0x6064, 0, 4, true, RO},   // position actual value
    {0x606C, 0, 4, true, RO},   // velocity actual value
    {0x6078, 0, 2, true, RO},   // current actual value
    {0x607D, 0, 1, false, RO},  // software position limit: number of entries
    {0x607D, 1, 4, true, RW},   // min position limit
    {0x607D, 2, 4, true, RW},   // max position limit
    {0x607F, 0, 4, false, RW},  // max profile velocity (the drive speed limit)
    {0x6098, 0, 1, true, RW},   // homing method
    {0x6099, 0, 1, false, RO},  // homing speeds: number of entries
    {0x6099, 1, 4, false, RW},  // speed during search for switch
    {0x6099, 2, 4, false, RW},  // speed during search for zero
    {0x60FD, 0, 4, false, RO},  // digital inputs
    {0x60FE, 0, 1, false, RO},  // digital outputs: number of entries
    {0x60FE, 1, 4, false, RW},  // physical outputs
    {0x6502, 0, 4, false, RO},  // supported drive modes
};

constexpr uint32_t key(uint32_t index, uint32_t subindex) { return index << 8 | subindex; }

// The value range a write of this entry accepts.
bool fits(const Entry& e, int32_t value)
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

int32_t roundToInt32(double v)
{
    return static_cast<int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

const Entry* findEntry(int32_t index, int32_t subindex, int32_t& error)
{
    const bool indexKnown = std::any_of(std::begin(kEntries), std::end(kEntries),
                                        [&](const Entry& e) { return e.index == index; });
    if (!indexKnown) {
        error = kErrObjectUnknown;
        return nullptr;
    }
    auto it = std::find_if(std::begin(kEntries), std::end(kEntries),
                           [&](const Entry& e) { return e.index == index && e.subindex == subindex; });
    if (it == std::end(kEntries)) {
        error = kErrSubindexUnknown;
        return nullptr;
    }
    return it;
}

}  // namespace

int32_t DosingUnit::readObject(int32_t index, int32_t subindex, uint8_t size, int32_t& value)
{
    int32_t error = kOk;
    const Entry* e = findEntry(index, subindex, error);
    if (!e)
        return error;
    if (e->size != size)
        return kErrObjectSize;
    const double t = now();
    settle(t);
    const double v = velocityAt(t);
    const bool moving = motion_.kind != Motion::None;
    switch (key(e->index, e->subindex)) {
    case key(0x1000, 0): value = 0x00020192; break;  // drive profile, servo drive
    case key(0x1001, 0): value = fault_ ? 0x01 : 0x00; break;
    case key(0x1017, 0): value = heartbeat_; break;
    case key(0x1018, 0): value = 4; break;
    case key(0x1018, 1): value = 0x00000A17; break;
    case key(0x1018, 2): value = 0x00010000 | (highPressure_ ? 2 : 0) | (valve_ ? 1 : 0); break;
    case key(0x1018, 3): value = 0x00010003; break;
    case key(0x1018, 4): value = 0x4B560000 | static_cast<int32_t>(std::lround(innerDiameter_ * 100) & 0xFFFF); break;
    case key(0x2100, 0):
        value = (valve_ ? 1 : 0) | (valveAt(t) ? 2 : 0) | (valveAutomatic_ ? 4 : 0) | (valveInverted_ ? 8 : 0);
        break;
    case key(0x2101, 0): value = highPressure_ ? 1 : 0; break;
    case key(0x6040, 0): value = controlword_; break;
    case key(0x6041, 0): {
        // Fault 0x0008, switch on disabled 0x0040, operation enabled 0x0037; target reached 0x0400.
        int32_t sw = fault_ ? 0x0008 : operational_ ? 0x0037 : 0x0040;
        if (!moving)
            sw |= 0x0400;
        if (homed_)
            sw |= 0x1000;
        value = sw;
        break;
    }
    case key(0x6060, 0): value = modeOfOperation_; break;
    case key(0x6061, 0):
        value = motion_.kind == Motion::Homing    ? 6
                : motion_.kind == Motion::Profile ? 3
                : motion_.kind == Motion::Linear  ? 1
                                             : modeOfOperation_;
        break;
    case key(0x6064, 0): value = roundToInt32(positionAt(t) * 1000.0); break;
    case key(0x606C, 0): value = roundToInt32(v * 1000.0); break;
    case key(0x6078, 0): value = currentIs(); break;
    case key(0x607D, 0): value = 2; break;
    case key(0x607D, 1): value = roundToInt32(limitMin_ * 1000.0); break;
    case key(0x607D, 2): value = roundToInt32(limitMax_ * 1000.0); break;
    case key(0x607F, 0): value = roundToInt32(speed_ * 1000.0); break;
    case key(0x6098, 0): value = homingMethod_; break;
    case key(0x6099, 0): value = 2; break;
    case key(0x6099, 1): value = static_cast<int32_t>(homingSpeedSwitch_); break;
    case key(0x6099, 2): value = static_cast<int32_t>(homingSpeedZero_); break;
    case key(0x60FD, 0): {
        const uint16_t in = digitalInputs();
        value = static_cast<int32_t>(static_cast<uint32_t>(in) << 16 | ((in >> 1) & 0x3u));
        break;
    }
    case key(0x60FE, 0): value = 1; break;
    case key(0x60FE, 1): value = static_cast<int32_t>(static_cast<uint32_t>(outputs_) << 16); break;
    case key(0x6502, 0): value = 0x25; break;  // profile position, profile velocity, homing
    default: return kErrInternal;
    }
    return kOk;
}

int32_t DosingUnit::writeObject(int32_t index, int32_t subindex, uint8_t size, int32_t value)
{
    int32_t error = kOk;
    const Entry* e = findEntry(index, subindex, error);
    if (!e)
        return error;
    if (e->size != size)
        return kErrObjectSize;
    if (e->access == Access::ReadOnly)
        return kErrObjectReadOnly;
    if (!fits(*e, value))
        return kErrObjectValue;
    switch (key(e->index, e->subindex)) {
    case key(0x1017, 0): heartbeat_ = static_cast<uint16_t>(value); return kOk;
    case key(0x6040, 0): {
        // Fault reset (bit 7), enable operation (low nibble 0xF), anything else disables.
        int32_t r = kOk;
        if (value & 0x80)
            r = clearFault();
        else if ((value & 0x0F) == 0x0F)
            r = setOperational();
        else
            r = setDisabled();
        if (r == kOk)
            controlword_ = static_cast<uint16_t>(value);
        return r;
    }
    case key(0x6060, 0):
        if (value != 1 && value != 3 && value != 6)
            return kErrObjectValue;
        modeOfOperation_ = static_cast<int8_t>(value);
        return kOk;
    case key(0x607D, 1): return setSyringeLimits(value / 1000.0, limitMax_);
    case key(0x607D, 2): return setSyringeLimits(limitMin_, value / 1000.0);
    case key(0x607F, 0): {
        const uint32_t u = static_cast<uint32_t>(value);
        if (!kDriveSpeedRange.contains(u / 1000.0))
            return kErrObjectValue;
        settle(now());
        if (motion_.kind != Motion::None)
            return kErrMoving;
        speed_ = u / 1000.0;
        return kOk;
    }
    case key(0x6098, 0):
        if (!homingTarget(value))
            return kErrHomingMethod;
        homingMethod_ = static_cast<int8_t>(value);
        return kOk;
    case key(0x6099, 1):
    case key(0x6099, 2): {
        const uint32_t u = static_cast<uint32_t>(value);
        if (u < 1 || u > 50000)
            return kErrObjectValue;
        (e->subindex == 1 ? homingSpeedSwitch_ : homingSpeedZero_) = u;
        return kOk;
    }
    case key(0x60FE, 1): {
        const uint32_t u = static_cast<uint32_t>(value);
        if ((u & 0xFFFFu) != 0)
            return kErrObjectValue;
        return writeDigitalOutputs(u >> 16) == kOk ? kOk : kErrObjectValue;
    }
    default: return kErrInternal;
    }
}

}  // namespace kvlsim
