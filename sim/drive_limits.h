// What a dosing unit accepts: the ranges of its syringe geometry and drive speed, and the homing
// methods it supports. The checks, the error texts, the configuration reader and the tests all
// take these facts from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvlsim {

// A closed range [min, max].
struct Range {
    double min;
    double max;

    constexpr bool contains(double v) const { return v >= min && v <= max; }
};

inline constexpr Range kInnerDiameterRange{0.1, 50.0};  // mm
inline constexpr Range kPistonStrokeRange{1.0, 200.0};  // mm
// Syringe limits: kLowestLimit <= min < max <= the piston stroke (mm).
inline constexpr double kLowestLimit = 0.0;
inline constexpr Range kDriveSpeedRange{0.01, 50.0};  // mm/s, the drive speed limit
inline constexpr Range kAccelerationRange{0.001, 10000.0};  // mm/s², profile and quick-stop ramps
inline constexpr Range kValveSwitchTimeRange{0.0, 10.0};  // s
inline constexpr Range kPressureTimeConstantRange{0.01, 60.0};  // s
inline constexpr Range kComplianceRange{0.01, 1000.0};  // µl per bar
inline constexpr Range kPressureLimitRange{1.0, 1000.0};  // bar

// How a homing method finds home. End switches sit at the ends of the stroke (0 and the piston
// stroke); the encoder gives one index pulse per mm of travel.
enum class HomingKind {
    LowerSwitchThenIndex,  // to the lower end switch, then back to the first index pulse
    UpperSwitchThenIndex,  // to the upper end switch, then back to the first index pulse
    LowerSwitch,           // to the lower end switch
    UpperSwitch,           // to the upper end switch
    IndexBelow,            // to the next index pulse below
    IndexAbove,            // to the next index pulse above
    PresentPosition,       // no motion: home is where the piston stands
};

struct HomingMethod {
    int32_t method;
    HomingKind kind;
};

// The supported homing methods, by number.
inline constexpr HomingMethod kHomingMethods[] = {
    {1, HomingKind::LowerSwitchThenIndex}, {2, HomingKind::UpperSwitchThenIndex},
    {17, HomingKind::LowerSwitch},         {18, HomingKind::UpperSwitch},
    {33, HomingKind::IndexBelow},          {34, HomingKind::IndexAbove},
    {35, HomingKind::PresentPosition},     {37, HomingKind::PresentPosition},
};

// The kind of a supported method, or nothing.
constexpr std::optional<HomingKind> homingKind(int32_t method)
{
    for (const HomingMethod& h : kHomingMethods)
        if (h.method == method)
            return h.kind;
    return std::nullopt;
}

// "0.1 to 50": a range as the error texts write it.
std::string rangeText(const Range& range, const char* separator = " to ");
// "1, 2, 17, 18, 33, 34, 35, 37": the supported homing methods in ascending order.
std::string homingMethodList();

}  // namespace kvlsim
