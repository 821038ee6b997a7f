/*
 * Holds the tables of volume and flow units and looks entries up by index. The bounds come from
 * the tables' own sizes, so an added row is picked up by counts and lookups alike.
 */
#include "sim/measure_units.h"

#include <iterator>

namespace kvlsim {
namespace {

constexpr MeasureUnit kVolumeUnits[] = {
    {"ml", "Milliliter (ml)", 1000.0, 1.0},
    {"\xC2\xB5l", "Microliter (\xC2\xB5l)", 1.0, 1.0},
    {"nl", "Nanoliter (nl)", 1.0, 1000.0},
};

// An entry's position is its index for callers, so reordering changes what they get and what
// kDefaultFlowUnit selects. 6 ml/min is 6 * 1000 / 60 = 100 µl/s.
constexpr MeasureUnit kFlowUnits[] = {
    {"ml/s", "Milliliter per second (ml/s)", 1000.0, 1.0},
    {"ml/min", "Milliliter per minute (ml/min)", 1000.0, 60.0},
    {"ml/h", "Milliliter per hour (ml/h)", 1000.0, 3600.0},
    {"\xC2\xB5l/s", "Microliter per second (\xC2\xB5l/s)", 1.0, 1.0},
    {"\xC2\xB5l/min", "Microliter per minute (\xC2\xB5l/min)", 1.0, 60.0},
    {"\xC2\xB5l/h", "Microliter per hour (\xC2\xB5l/h)", 1.0, 3600.0},
};

}  // namespace

int32_t volumeUnitCount() { return static_cast<int32_t>(std::size(kVolumeUnits)); }
int32_t flowUnitCount() { return static_cast<int32_t>(std::size(kFlowUnits)); }

const MeasureUnit* volumeUnit(int32_t index)
{
    return index >= 0 && index < volumeUnitCount() ? &kVolumeUnits[index] : nullptr;
}

const MeasureUnit* flowUnit(int32_t index)
{
    return index >= 0 && index < flowUnitCount() ? &kFlowUnits[index] : nullptr;
}

}  // namespace kvlsim
