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

// Where a homing run drives the piston.
enum class HomingTarget { LowerLimit, UpperLimit, PresentPosition };

struct HomingMethod {
    int32_t method;
    HomingTarget target;
};

// The supported homing methods, by number.
inline constexpr HomingMethod kHomingMethods[] = {
    {1, HomingTarget::LowerLimit},  {2, HomingTarget::UpperLimit},       {17, HomingTarget::LowerLimit},
    {18, HomingTarget::UpperLimit}, {33, HomingTarget::LowerLimit},      {34, HomingTarget::UpperLimit},
    {35, HomingTarget::PresentPosition}, {37, HomingTarget::PresentPosition},
};

// The target of a supported method, or nothing.
constexpr std::optional<HomingTarget> homingTarget(int32_t method)
{
    for (const HomingMethod& h : kHomingMethods)
        if (h.method == method)
            return h.target;
    return std::nullopt;
}

// "0.1 to 50": a range as the error texts write it.
std::string rangeText(const Range& range, const char* separator = " to ");
// "1, 2, 17, 18, 33, 34, 35, 37": the supported homing methods in ascending order.
std::string homingMethodList();

}  // namespace kvlsim
