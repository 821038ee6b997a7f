// The live chart's tick choice: ranges in, ticks out.
#include "ui/chartaxis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The true minus sign, U+2212, in UTF-8. A label with an ASCII hyphen would not match.
const std::string kMinus = "\xE2\x88\x92";

// The data's range, then the axis expected for it: its two ends and the label of each tick from
// low to high.
struct ValueCase {
    const char* what;
    double low;
    double high;
    double axisLow;
    double axisHigh;
    std::vector<std::string> labels;
};

std::vector<std::string> labelsOf(const std::vector<chartaxis::Tick>& ticks)
{
    std::vector<std::string> labels;
    for (const chartaxis::Tick& tick : ticks)
        labels.push_back(tick.label);
    return labels;
}

TEST(ChartAxis, ValueTicks)
{
    // A flat range is widened by a tenth of its value on both sides, 2 to 1.8 and 2.2, and flat
    // zero becomes 0 to 1. In the last case high minus low overflows a double, so only the two
    // ends get ticks.
    const ValueCase cases[] = {
        {"a level in µl", 5519.69, 7719.69, 5500, 8000, {"5500", "6000", "6500", "7000", "7500", "8000"}},
        {"a flow that never goes negative", 0, 6300, 0, 8000, {"0", "2000", "4000", "6000", "8000"}},
        {"a current", 117.7, 168.3, 100, 180, {"100", "120", "140", "160", "180"}},
        {"data on round numbers", 0, 100, 0, 100, {"0", "20", "40", "60", "80", "100"}},
        {"one decimal, 0.3 / 0.1 just under 3", 0.3, 0.7, 0.3, 0.7, {"0.3", "0.4", "0.5", "0.6", "0.7"}},
        {"three decimals", 0.0012, 0.0047, 0.001, 0.005, {"0.001", "0.002", "0.003", "0.004", "0.005"}},
        {"across zero", -2.5, 1.2, -3, 2, {kMinus + "3", kMinus + "2", kMinus + "1", "0", "1", "2"}},
        {"negative only: up to zero, not beyond", -6300, -10, -8000, 0,
         {kMinus + "8000", kMinus + "6000", kMinus + "4000", kMinus + "2000", "0"}},
        {"flat zero", 0, 0, 0, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {"flat positive", 2, 2, 1.8, 2.2, {"1.8", "1.9", "2.0", "2.1", "2.2"}},
        {"flat negative", -5, -5, -5.5, -4.5, {kMinus + "5.5", kMinus + "5.0", kMinus + "4.5"}},
        {"flat up to the last digit", 1, 1.0000000000000002, 0.9, 1.1, {"0.90", "0.95", "1.00", "1.05", "1.10"}},
        {"a range beyond the doubles", -1e308, 1e308, -1e308, 1e308, {kMinus + "1e+308", "1e+308"}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        const chartaxis::ValueAxis axis = chartaxis::valueAxis(c.low, c.high);
        // The ends may differ from the decimal constants by rounding, but below they must equal
        // the outer ticks exactly.
        EXPECT_DOUBLE_EQ(axis.low, c.axisLow);
        EXPECT_DOUBLE_EQ(axis.high, c.axisHigh);
        EXPECT_EQ(labelsOf(axis.ticks), c.labels);
        ASSERT_FALSE(axis.ticks.empty());
        EXPECT_EQ(axis.ticks.front().value, axis.low);
        EXPECT_EQ(axis.ticks.back().value, axis.high);
    }
}

// Over many ranges: 3 to 6 ticks at one 1-2-5 step, enclosing the data, and on the data's side of
// zero.
TEST(ChartAxis, ValueTicksAlwaysFit)
{
    // The uneven step of 37.3 keeps most of the lows off round numbers, and the widths reach from
    // a millionth to more than ten times the largest low.
    for (double low = -1000; low <= 1000; low += 37.3) {
        for (double width : {1e-6, 0.013, 0.7, 3.0, 55.5, 999.0, 12345.0}) {
            const double high = low + width;
            const chartaxis::ValueAxis axis = chartaxis::valueAxis(low, high);
            SCOPED_TRACE(std::to_string(low) + " to " + std::to_string(high));
            ASSERT_GE(axis.ticks.size(), 3u);
            ASSERT_LE(axis.ticks.size(), 6u);
            const double step = axis.ticks[1].value - axis.ticks[0].value;
            // A billionth of a step counts as on the tick, as does the rounding of a double.
            const double slack = step * 1e-9 + std::max(std::abs(low), std::abs(high)) * 1e-15;
            EXPECT_LE(axis.low, low + slack);
            EXPECT_GE(axis.high, high - slack);
            EXPECT_TRUE(low < 0 || axis.low >= 0);
            EXPECT_TRUE(high > 0 || axis.high <= 0);
            // Scales the step to between 1 and 10: 500 divided by 10^2 gives 5. The small addition
            // keeps a logarithm that lands just under a whole number, as for 0.001, from being
            // rounded down one power too far.
            const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
            EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6 || std::abs(mantissa - 5) < 1e-6)
                << "step " << step;
        }
    }
}

// The length of the time span shown and the labels expected from its oldest tick to now.
struct TimeCase {
    double seconds;
    std::vector<std::string> labels;
};

// Ticks count back from now, which is 0 and comes last. When the span is no multiple of the step
// its left edge has no tick: 420 s is 7 min, the step is 2 min and the oldest tick is at 6 min.
TEST(ChartAxis, TimeTicks)
{
    const TimeCase cases[] = {
        {60, {kMinus + "60 s", kMinus + "45 s", kMinus + "30 s", kMinus + "15 s", "0 s"}},
        {120, {kMinus + "120 s", kMinus + "90 s", kMinus + "60 s", kMinus + "30 s", "0 s"}},
        {300, {kMinus + "5 min", kMinus + "4 min", kMinus + "3 min", kMinus + "2 min", kMinus + "1 min", "0 min"}},
        {420, {kMinus + "6 min", kMinus + "4 min", kMinus + "2 min", "0 min"}},
        {3600, {kMinus + "60 min", kMinus + "45 min", kMinus + "30 min", kMinus + "15 min", "0 min"}},
        {4, {kMinus + "4 s", kMinus + "3 s", kMinus + "2 s", kMinus + "1 s", "0 s"}},
        {0, {"0 s"}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::vector<chartaxis::Tick> ticks = chartaxis::timeTicks(c.seconds);
        EXPECT_EQ(labelsOf(ticks), c.labels);
        EXPECT_EQ(ticks.back().value, 0.0);
        for (const chartaxis::Tick& tick : ticks)
            EXPECT_GE(tick.value, -c.seconds);
    }
    // The values stay in seconds even where the labels are in minutes, so -6 min is -360.
    EXPECT_DOUBLE_EQ(chartaxis::timeTicks(60).front().value, -60.0);
    EXPECT_DOUBLE_EQ(chartaxis::timeTicks(420).front().value, -360.0);
}

}  // namespace
