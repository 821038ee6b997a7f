// The conversion of a call's parameters into the pump library's arguments. A parameter that is
// missing, not a finite number, out of its range or names a dosing unit the system lacks is a
// validation error naming the parameter's fully qualified identifier; the library is not called.
#pragma once

#include "DosingUnitService.pb.h"
#include "DriveController.pb.h"
#include "MotionController.pb.h"
#include "PeripheryController.pb.h"
#include "SiLAFramework.pb.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvlsila {

struct Feature;

namespace convert {

namespace fw = sila2::org::silastandard;

// One parameter of a command of a feature, as errors name it.
struct Param {
    const Feature& feature;
    std::string_view command;
    std::string_view name;
    std::string fqi() const;
};

enum class RealRule { finite, nonNegative, positive, nonZero };

template <typename M>
const M* present(bool has, const M& m)
{
    return has ? &m : nullptr;
}

int32_t dosingUnit(const fw::Integer* v, const Param& p, int32_t unitCount);
double real(const fw::Real* v, const Param& p, RealRule rule);
int64_t integer(const fw::Integer* v, const Param& p, int64_t min, int64_t max);
bool boolean(const fw::Boolean* v, const Param& p);
std::string text(const fw::String* v, const Param& p, std::size_t maxLength);

// The arguments of the pump features' commands.
struct Move {
    int32_t unit = 0;
    double amount = 0;  // the volume or the level; unused for empty and refill
    double flow = 0;
};
struct Home {
    int32_t unit = 0;
    int32_t method = 0;
};
struct UnitValue {
    int32_t unit = 0;
    double value = 0;
};
struct UnitPair {
    int32_t unit = 0;
    double first = 0;
    double second = 0;
};
struct UnitIndexes {
    int32_t unit = 0;
    int32_t first = 0;
    int32_t second = 0;
};
struct UnitSwitch {
    int32_t unit = 0;
    bool on = false;
};
struct UnitWord {
    int32_t unit = 0;
    uint32_t word = 0;
};
struct ProfileRow {
    double flow = 0;
    int32_t timeUnit = 0;
    int32_t duration = 0;
    int32_t valve = 0;
};
struct Profile {
    int32_t unit = 0;
    std::vector<ProfileRow> rows;
    int32_t firstRow = 0;
    int32_t cycles = 0;
};
struct ObjectEntry {
    int32_t unit = 0;
    int32_t index = 0;
    uint8_t subindex = 0;
    uint8_t size = 0;
    int32_t value = 0;
};

namespace mc = sila2::org::example::kolvane::pumps::motioncontroller::v1;
namespace du = sila2::org::example::kolvane::pumps::dosingunitservice::v1;
namespace dc = sila2::org::example::kolvane::pumps::drivecontroller::v1;
namespace pc = sila2::org::example::kolvane::pumps::peripherycontroller::v1;

Move dose(const mc::DoseVolume_Parameters& m, int32_t units);
Move level(const mc::SetSyringeLevel_Parameters& m, int32_t units);
Move empty(const mc::EmptySyringe_Parameters& m, int32_t units);
Move refill(const mc::RefillSyringe_Parameters& m, int32_t units);
int32_t calibrate(const mc::Calibrate_Parameters& m, int32_t units);
Home findHome(const mc::FindHome_Parameters& m, int32_t units);
UnitValue generateFlow(const mc::GenerateFlow_Parameters& m, int32_t units);
int32_t stop(const mc::Stop_Parameters& m, int32_t units);
UnitIndexes activeUnits(const du::SetActiveUnits_Parameters& m, int32_t units);
UnitPair geometry(const du::SetSyringeGeometry_Parameters& m, int32_t units);
UnitPair limits(const du::SetSyringeLimits_Parameters& m, int32_t units);
int32_t clearFault(const dc::ClearFault_Parameters& m, int32_t units);
int32_t setOperational(const dc::SetOperational_Parameters& m, int32_t units);
int32_t setDisabled(const dc::SetDisabled_Parameters& m, int32_t units);
UnitSwitch valveAutomatic(const pc::SetValveAutomatic_Parameters& m, int32_t units);
UnitSwitch invertedValve(const pc::SetInvertedValveSwitching_Parameters& m, int32_t units);
UnitSwitch switchValve(const pc::SwitchValve_Parameters& m, int32_t units);
UnitWord digitalOutputs(const pc::WriteDigitalOutputs_Parameters& m, int32_t units);
Profile flowProfile(const pc::StartFlowProfile_Parameters& m, int32_t units);
ObjectEntry readObject(const pc::ReadObjectDictionaryEntry_Parameters& m, int32_t units);
ObjectEntry writeObject(const pc::WriteObjectDictionaryEntry_Parameters& m, int32_t units);

}  // namespace convert
}  // namespace kvlsila
