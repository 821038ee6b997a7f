#include "ui/chartaxis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace chartaxis {
namespace {

constexpr int kMaxTicks = 6;
constexpr char kMinus[] = "\xE2\x88\x92";   // U+2212 MINUS SIGN
// Slack for the division of a value by the step: a value a hair beyond a multiple of the step
// (0.3 / 0.1 = 2.9999999999999996) counts as on it.
constexpr double kSlack = 1e-9;

// A step of mantissa × 10^exponent, kept apart so that k steps come out as k × mantissa scaled by
// a power of ten: 3 × 0.1 is then the double nearest to 0.3, not 0.30000000000000004.
struct Step {
    int mantissa;   // 1, 2 or 5
    int exponent;

    double powerOfTen() const { return std::pow(10.0, std::abs(exponent)); }
    double times(int64_t k) const
    {
        const double units = static_cast<double>(k * mantissa);
        return exponent >= 0 ? units * powerOfTen() : units / powerOfTen();
    }
    double inSteps(double value) const
    {
        return (exponent >= 0 ? value / powerOfTen() : value * powerOfTen()) / mantissa;
    }
    Step next() const { return mantissa == 1 ? Step{2, exponent} : mantissa == 2 ? Step{5, exponent} : Step{1, exponent + 1}; }
};

std::string withMinus(double value, std::string digits)
{
    return value < 0 ? kMinus + digits : digits;
}

// The value with a fixed number of decimals, a period as the separator.
std::string fixedText(double value, int decimals)
{
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::fixed,
                                            decimals);
    if (error != std::errc())
        return "?";
    return withMinus(value, std::string(buffer, end));
}

// The shortest text that reads back to the value.
std::string shortestText(double value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value));
    if (error != std::errc())
        return "?";
    return withMinus(value, std::string(buffer, end));
}

// The data's own ends as the only two ticks, where no round step fits: a range beyond the
// doubles, or values so small that a power of ten for their step is not a double.
ValueAxis endsOnly(double low, double high)
{
    return {low, high, {{low, shortestText(low)}, {high, shortestText(high)}}};
}

}  // namespace

ValueAxis valueAxis(double low, double high)
{
    if (!(low <= high) || !std::isfinite(high - low))   // NaN, or a range beyond the doubles
        return endsOnly(low, high);
    const double magnitude = std::max(std::abs(low), std::abs(high));
    if (high - low <= magnitude * 1e-12) {   // one value, up to the last digits a double holds
        const double value = low / 2 + high / 2;
        const double pad = value == 0 ? 1.0 : std::abs(value) * 0.1;
        low = value == 0 ? 0.0 : value - pad;
        high = value == 0 ? 1.0 : value + pad;
    }
    // A tenth of the range or less gives more than 10 ticks: start there and go up.
    Step step{1, static_cast<int>(std::floor(std::log10(high - low))) - 1};
    int64_t first = 0;
    int64_t last = 0;
    for (;; step = step.next()) {
        constexpr double kLargest = 1e15;   // counts of steps that an int64_t and a double both hold
        if (!(std::abs(step.inSteps(low)) < kLargest && std::abs(step.inSteps(high)) < kLargest))
            return endsOnly(low, high);
        first = static_cast<int64_t>(std::floor(step.inSteps(low) + kSlack));
        last = static_cast<int64_t>(std::ceil(step.inSteps(high) - kSlack));
        if (last - first + 1 <= kMaxTicks)
            break;
    }
    const int decimals = std::max(0, -step.exponent);
    ValueAxis axis{step.times(first), step.times(last), {}};
    if (!std::isfinite(axis.low) || !std::isfinite(axis.high))
        return endsOnly(low, high);
    for (int64_t k = first; k <= last; ++k) {
        const double value = step.times(k);
        axis.ticks.push_back({value, fixedText(value, decimals)});
    }
    return axis;
}

std::vector<Tick> timeTicks(double seconds)
{
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
    if (!(seconds > 0))
        return {{0, "0 s"}};
    double step = 86400;   // beyond the table: whole days
    for (int candidate : kSteps) {
        if (std::floor(seconds / candidate + kSlack) + 1 <= kMaxTicks) {
            step = candidate;
            break;
        }
    }
    while (std::floor(seconds / step + kSlack) + 1 > kMaxTicks)
        step *= 2;
    const bool minutes = std::fmod(step, 60) == 0;
    const int64_t count = static_cast<int64_t>(std::floor(seconds / step + kSlack));
    std::vector<Tick> ticks;
    for (int64_t k = count; k >= 0; --k) {
        const double value = -static_cast<double>(k) * step;
        const double shown = minutes ? static_cast<double>(k) * step / 60 : static_cast<double>(k) * step;
        ticks.push_back({k == 0 ? 0.0 : value, (k == 0 ? std::string() : std::string(kMinus)) +
                                                   fixedText(shown, 0) + (minutes ? " min" : " s")});
    }
    return ticks;
}

}  // namespace chartaxis
