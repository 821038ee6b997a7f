// Helpers shared by the numtext fuzz targets: a check that aborts (and so is reported by
// libFuzzer with the input), and the C library's conversions in the "C" locale as references.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

namespace fuzzref {

inline bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The value rounded to 15 significant digits; empty when that lies beyond the double range.
// The fuzz processes never leave the "C" locale.
inline std::optional<double> roundedTo15(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    const double rounded = std::strtod(buffer, nullptr);
    if (std::isinf(rounded))
        return std::nullopt;
    return rounded;
}

}  // namespace fuzzref
