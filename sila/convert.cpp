/*
 * Checks the parameter messages of the pump commands and copies them into plain argument structs.
 * Each command function turns a message field into a pointer, null when the field is absent, and
 * passes it to a checker together with a Param that names it for errors. The checkers throw at the
 * first parameter that fails, so one call reports one error and no half-filled struct gets out.
 * The dosing unit is checked before the other parameters, against the unit count the caller passes
 * in. No state is kept between calls.
 */
#include "sila/convert.h"

#include "sila/errors.h"
#include "sila/features.h"

#include <cmath>
#include <limits>

namespace kvlsila::convert {

// Called only when an error is raised, so a valid parameter costs no string building.
std::string Param::fqi() const { return feature.parameterFqi(command, name); }

namespace {

// Does not return, which the checkers rely on: code after a failed check may treat the value as
// present and in range.
[[noreturn]] void fail(const Param& p, const std::string& message)
{
    throw validationError(p.fqi(), message);
}

[[noreturn]] void missing(const Param& p)
{
    fail(p, "The parameter " + std::string(p.name) + " is missing.");
}

// Shorter call sites: the parameter of this command of this feature.
struct Command {
    // Held by reference, and Param passes the reference on, so the Feature must outlive both.
    const Feature& feature;
    std::string_view name;
    // With c made for "FindHome", c("HomingMethod") is the Param for that parameter of that
    // command. It keeps views only, so the names must outlive it; the callers here use string
    // literals.
    Param operator()(std::string_view parameter) const { return {feature, name, parameter}; }
};

}  // namespace

// Valid indexes run from 0 to unitCount - 1: with two units, 0 and 1 pass while -1 and 2 are
// refused.
int32_t dosingUnit(const fw::Integer* v, const Param& p, int32_t unitCount)
{
    if (!v)
        missing(p);
    if (v->value() < 0 || v->value() >= unitCount) {
        // With no units every index ends up here, and the general message below would read "0 to
        // -1", hence a text of its own.
        if (unitCount <= 0)
            fail(p, "Dosing unit " + std::to_string(v->value()) +
                        " does not exist: the pump system is not connected or has no dosing units.");
        fail(p, "Dosing unit " + std::to_string(v->value()) + " does not exist: the system has " +
                    std::to_string(unitCount) + " dosing units, 0 to " + std::to_string(unitCount - 1) + ".");
    }
    // The comparison was made on the unconverted value, so this cast cannot lose anything: the
    // value is already below an int32_t count.
    return static_cast<int32_t>(v->value());
}

double real(const fw::Real* v, const Param& p, RealRule rule)
{
    if (!v)
        missing(p);
    const double x = v->value();
    // Has to come before the rules: a NaN compares false with everything and would pass each of
    // the tests below.
    if (!std::isfinite(x))
        fail(p, std::string(p.name) + " must be a finite number.");
    // nonNegative lets 0 through, positive does not, and nonZero accepts either sign. The finite
    // rule adds nothing to the test above.
    switch (rule) {
    case RealRule::finite:
        break;
    case RealRule::nonNegative:
        if (x < 0)
            fail(p, std::string(p.name) + " must not be negative.");
        break;
    case RealRule::positive:
        if (x <= 0)
            fail(p, std::string(p.name) + " must be greater than 0.");
        break;
    case RealRule::nonZero:
        if (x == 0)
            fail(p, std::string(p.name) + " must not be 0.");
        break;
    }
    return x;
}

// Both bounds are included. The check runs in 64 bits, so callers that pass the limits of a
// narrower type can cast the result without loss.
int64_t integer(const fw::Integer* v, const Param& p, int64_t min, int64_t max)
{
    if (!v)
        missing(p);
    if (v->value() < min || v->value() > max)
        fail(p, std::string(p.name) + " must lie between " + std::to_string(min) + " and " + std::to_string(max) + ".");
    return v->value();
}

bool boolean(const fw::Boolean* v, const Param& p)
{
    if (!v)
        missing(p);
    return v->value();
}

std::string text(const fw::String* v, const Param& p, std::size_t maxLength)
{
    if (!v)
        missing(p);
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    std::size_t characters = 0;
    // Continuation bytes have the form 10xxxxxx. For "é", bytes 0xC3 0xA9, the first gives 0xC0
    // and counts, the second gives 0x80 and does not: one character.
    for (unsigned char c : v->value())
        characters += (c & 0xC0) != 0x80;
    if (characters > maxLength)
        fail(p, std::string(p.name) + " must not be longer than " + std::to_string(maxLength) + " characters.");
    return v->value();
}

namespace {

// Widened to int64_t, so they can be passed to integer() as bounds for values that are cast to
// int32_t afterwards.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// KVL_PARAM(m, flow) becomes present(m.has_flow(), m.flow()). Without the has_ test an absent
// field would read as its default, and a forgotten number would pass for 0. The pointer leads into
// m and is valid only while m is.
#define KVL_PARAM(m, name) present(m.has_##name(), m.name())

template <typename M>
int32_t unitOnly(const M& m, std::string_view feature, std::string_view command, int32_t units)
{
    // The parameter named feature hides the lookup function, so the call needs its namespace.
    const Command c{kvlsila::feature(feature), command};
    return dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
}

// The flag has a different field name from command to command, so the caller passes its presence
// and value, while the unit is read here by its common name.
template <typename M>
UnitSwitch unitSwitch(const M& m, std::string_view command, std::string_view name, bool has, const fw::Boolean& v,
                      int32_t units)
{
    const Command c{feature("PeripheryController"), command};
    UnitSwitch a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // Absent and false are kept apart: a flag sent as false is a valid argument, a flag left out
    // is an error.
    a.on = boolean(present(has, v), c(name));
    return a;
}

// A command of a dosing unit and two numbers.
struct RealParam {
    std::string_view name;
    // Null when the parameter was absent; real() turns that into the error.
    const fw::Real* value;
    RealRule rule;
};

// Checks the unit, then first, then second. If the unit and a number are both wrong, only the unit
// is reported.
UnitPair unitReals(const Command& c, const fw::Integer* unit, int32_t units, const RealParam& first,
                   const RealParam& second)
{
    UnitPair a;
    a.unit = dosingUnit(unit, c("DosingUnit"), units);
    a.first = real(first.value, c(first.name), first.rule);
    a.second = real(second.value, c(second.name), second.rule);
    return a;
}

}  // namespace

// A volume of 0 passes while a flow of 0 is refused.
Move dose(const mc::DoseVolume_Parameters& m, int32_t units)
{
    const UnitPair a = unitReals({feature("MotionController"), "DoseVolume"}, KVL_PARAM(m, dosingunit), units,
                                 {"Volume", KVL_PARAM(m, volume), RealRule::nonNegative},
                                 {"Flow", KVL_PARAM(m, flow), RealRule::positive});
    // Filled by position: first becomes amount and second becomes flow. Both are doubles, so
    // reordering the fields of Move would swap them without a compile error.
    return {a.unit, a.first, a.second};
}

Move level(const mc::SetSyringeLevel_Parameters& m, int32_t units)
{
    const UnitPair a = unitReals({feature("MotionController"), "SetSyringeLevel"}, KVL_PARAM(m, dosingunit), units,
                                 {"Level", KVL_PARAM(m, level), RealRule::nonNegative},
                                 {"Flow", KVL_PARAM(m, flow), RealRule::positive});
    return {a.unit, a.first, a.second};
}

// Serves messages that have a unit and a flow but no amount; amount keeps its default of 0.
template <typename M>
Move flowOnly(const M& m, std::string_view command, int32_t units)
{
    const Command c{feature("MotionController"), command};
    Move a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    a.flow = real(KVL_PARAM(m, flow), c("Flow"), RealRule::positive);
    return a;
}

Move empty(const mc::EmptySyringe_Parameters& m, int32_t units) { return flowOnly(m, "EmptySyringe", units); }
Move refill(const mc::RefillSyringe_Parameters& m, int32_t units) { return flowOnly(m, "RefillSyringe", units); }

int32_t calibrate(const mc::Calibrate_Parameters& m, int32_t units)
{
    return unitOnly(m, "MotionController", "Calibrate", units);
}

Home findHome(const mc::FindHome_Parameters& m, int32_t units)
{
    const Command c{feature("MotionController"), "FindHome"};
    Home a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // Any 32-bit number passes, negative ones included; the range only keeps the cast exact.
    // Whether the drive knows the method is not decided here.
    a.method = static_cast<int32_t>(integer(KVL_PARAM(m, homingmethod), c("HomingMethod"), kInt32Min, kInt32Max));
    return a;
}

UnitValue generateFlow(const mc::GenerateFlow_Parameters& m, int32_t units)
{
    const Command c{feature("MotionController"), "GenerateFlow"};
    UnitValue a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // The sign is kept, so a flow of -2.5 passes here although dose() would refuse it; only 0 is
    // excluded.
    a.value = real(KVL_PARAM(m, flow), c("Flow"), RealRule::nonZero);
    return a;
}

int32_t stop(const mc::Stop_Parameters& m, int32_t units) { return unitOnly(m, "MotionController", "Stop", units); }

UnitIndexes activeUnits(const du::SetActiveUnits_Parameters& m, int32_t units)
{
    const Command c{feature("DosingUnitService"), "SetActiveUnits"};
    UnitIndexes a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // Only negative numbers are refused here; the upper bound is there for the cast.
    a.first = static_cast<int32_t>(integer(KVL_PARAM(m, volumeunit), c("VolumeUnit"), 0, kInt32Max));
    a.second = static_cast<int32_t>(integer(KVL_PARAM(m, flowunit), c("FlowUnit"), 0, kInt32Max));
    return a;
}

// Either measure may be 0; only negative or non-finite numbers are refused.
UnitPair geometry(const du::SetSyringeGeometry_Parameters& m, int32_t units)
{
    return unitReals({feature("DosingUnitService"), "SetSyringeGeometry"}, KVL_PARAM(m, dosingunit), units,
                     {"InnerDiameter", KVL_PARAM(m, innerdiameter), RealRule::nonNegative},
                     {"PistonStroke", KVL_PARAM(m, pistonstroke), RealRule::nonNegative});
}

// Each limit is checked on its own; the two are not compared with each other here.
UnitPair limits(const du::SetSyringeLimits_Parameters& m, int32_t units)
{
    return unitReals({feature("DosingUnitService"), "SetSyringeLimits"}, KVL_PARAM(m, dosingunit), units,
                     {"LimitMin", KVL_PARAM(m, limitmin), RealRule::nonNegative},
                     {"LimitMax", KVL_PARAM(m, limitmax), RealRule::nonNegative});
}

int32_t clearFault(const dc::ClearFault_Parameters& m, int32_t units)
{
    return unitOnly(m, "DriveController", "ClearFault", units);
}

int32_t setOperational(const dc::SetOperational_Parameters& m, int32_t units)
{
    return unitOnly(m, "DriveController", "SetOperational", units);
}

int32_t setDisabled(const dc::SetDisabled_Parameters& m, int32_t units)
{
    return unitOnly(m, "DriveController", "SetDisabled", units);
}

UnitSwitch valveAutomatic(const pc::SetValveAutomatic_Parameters& m, int32_t units)
{
    return unitSwitch(m, "SetValveAutomatic", "On", m.has_on(), m.on(), units);
}

UnitSwitch invertedValve(const pc::SetInvertedValveSwitching_Parameters& m, int32_t units)
{
    return unitSwitch(m, "SetInvertedValveSwitching", "On", m.has_on(), m.on(), units);
}

UnitSwitch switchValve(const pc::SwitchValve_Parameters& m, int32_t units)
{
    return unitSwitch(m, "SwitchValve", "ToOutput", m.has_tooutput(), m.tooutput(), units);
}

UnitWord digitalOutputs(const pc::WriteDigitalOutputs_Parameters& m, int32_t units)
{
    const Command c{feature("PeripheryController"), "WriteDigitalOutputs"};
    UnitWord a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // Covers 0 to 4294967295. A word of -1 is refused instead of wrapping round to all bits set.
    a.word = static_cast<uint32_t>(integer(KVL_PARAM(m, word), c("Word"), 0, std::numeric_limits<uint32_t>::max()));
    return a;
}

Profile flowProfile(const pc::StartFlowProfile_Parameters& m, int32_t units)
{
    const Command c{feature("PeripheryController"), "StartFlowProfile"};
    Profile a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    const Param rows = c("Rows");
    // A repeated field has no presence of its own, so a list left out and an empty list both skip
    // this loop and meet the check after it.
    for (const auto& row : m.rows()) {
        // A row's element is named by the list parameter: structure elements have no identifier of
        // their own in the standard's fully qualified names.
        if (!row.has_flow() || !row.has_timeunit() || !row.has_duration() || !row.has_valve())
            fail(rows, "Every row needs Flow, TimeUnit, Duration and Valve.");
        ProfileRow r;
        // Within a row the flow may be 0 or negative. The addresses can be taken directly because
        // the presence of all four elements was tested above.
        r.flow = real(&row.flow(), rows, RealRule::finite);
        r.timeUnit = static_cast<int32_t>(integer(&row.timeunit(), rows, kInt32Min, kInt32Max));
        r.duration = static_cast<int32_t>(integer(&row.duration(), rows, kInt32Min, kInt32Max));
        r.valve = static_cast<int32_t>(integer(&row.valve(), rows, kInt32Min, kInt32Max));
        a.rows.push_back(r);
    }
    if (a.rows.empty())
        fail(rows, "The flow profile needs at least one row.");
    // Counted from 0 and checked for sign only; it is not compared with the number of rows here.
    a.firstRow = static_cast<int32_t>(integer(KVL_PARAM(m, firstrow), c("FirstRow"), 0, kInt32Max));
    a.cycles = static_cast<int32_t>(integer(KVL_PARAM(m, cycles), c("Cycles"), 0, kInt32Max));
    return a;
}

// The part shared by reading and writing an entry. The value field stays 0 here, and writeObject
// fills it in afterwards.
template <typename M>
ObjectEntry objectEntry(const M& m, std::string_view command, int32_t units)
{
    const Command c{feature("PeripheryController"), command};
    ObjectEntry a;
    a.unit = dosingUnit(KVL_PARAM(m, dosingunit), c("DosingUnit"), units);
    // A CANopen object index has 16 bits and a subindex 8, so these bounds also make the casts
    // exact.
    a.index = static_cast<int32_t>(integer(KVL_PARAM(m, index), c("Index"), 0, 0xFFFF));
    a.subindex = static_cast<uint8_t>(integer(KVL_PARAM(m, subindex), c("Subindex"), 0, 0xFF));
    // The range check lets 1 to 4 through, and the test below takes out 3, which leaves 1, 2 and
    // 4.
    const int64_t size = integer(KVL_PARAM(m, size), c("Size"), 1, 4);
    if (size == 3)
        fail(c("Size"), "Size must be 1, 2 or 4.");
    a.size = static_cast<uint8_t>(size);
    return a;
}

ObjectEntry readObject(const pc::ReadObjectDictionaryEntry_Parameters& m, int32_t units)
{
    return objectEntry(m, "ReadObjectDictionaryEntry", units);
}

ObjectEntry writeObject(const pc::WriteObjectDictionaryEntry_Parameters& m, int32_t units)
{
    ObjectEntry a = objectEntry(m, "WriteObjectDictionaryEntry", units);
    const Command c{feature("PeripheryController"), "WriteObjectDictionaryEntry"};
    // Read as a signed 32-bit number: all 32 bits set has to be sent as -1, since 4294967295 is
    // out of range.
    a.value = static_cast<int32_t>(integer(KVL_PARAM(m, value), c("Value"), kInt32Min, kInt32Max));
    return a;
}

}  // namespace kvlsila::convert
