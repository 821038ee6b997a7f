// Units of measure of volumes and flows. Inside the system volumes are in µl (mm³) and flows in
// µl/s; each unit is an exact rational factor of these base units.
#pragma once

#include <cstdint>

namespace kvlsim {

struct MeasureUnit {
    const char* shortText;   // UTF-8
    const char* longText;
    double num;              // one unit = num / den base units
    double den;

    double toBase(double v) const { return v * num / den; }
    double fromBase(double v) const { return v * den / num; }
};

int32_t volumeUnitCount();
int32_t flowUnitCount();
// nullptr when the index is out of range.
const MeasureUnit* volumeUnit(int32_t index);
const MeasureUnit* flowUnit(int32_t index);

constexpr int32_t kDefaultVolumeUnit = 0;  // ml
constexpr int32_t kDefaultFlowUnit = 1;    // ml/min

}  // namespace kvlsim
