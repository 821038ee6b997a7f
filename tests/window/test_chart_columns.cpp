// The live chart's reduction of its samples to pixel columns, without drawing: which column each
// sample falls into, each column's first, lowest, highest and last value, and the line's breaks.
#include "ui/chartwindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sample at `time` whose four quantities are value, value + 1, pressure, value + 3.
ChartSample sample(double time, double value, double pressure)
{
    return {time, value, value + 1, pressure, value + 3, std::chrono::system_clock::time_point{}};
}

// Compares exactly, because the reduction picks sample values and computes no new ones.
void expectColumn(const ChartColumn& c, double first, double low, double high, double last, bool breakAfter)
{
    EXPECT_TRUE(c.filled);
    EXPECT_EQ(c.first, first);
    EXPECT_EQ(c.low, low);
    EXPECT_EQ(c.high, high);
    EXPECT_EQ(c.last, last);
    EXPECT_EQ(c.breakAfter, breakAfter);
}

TEST(ChartColumns, SamplesOfOneColumnKeepFirstLowestHighestLast)
{
    SampleRing ring(16);
    for (double v : {5.0, 2.0, 9.0, 4.0})
        ring.push(sample(1.2, v, 1.0));
    // The arguments are the ring, the first sample and the one after the last, the time at the
    // left edge, the columns per unit of time and the number of columns. Time 1.2 falls into
    // column 1.
    const ChartColumns c = reduceToColumns(ring, 0, ring.size(), 0, 1, 4);
    ASSERT_EQ(c.panels[0].size(), 4u);
    EXPECT_FALSE(c.panels[0][0].filled);
    expectColumn(c.panels[0][1], 5, 2, 9, 4, false);
    expectColumn(c.panels[1][1], 6, 3, 10, 5, false);
    expectColumn(c.panels[3][1], 8, 5, 12, 7, false);
    EXPECT_FALSE(c.panels[0][2].filled);
    EXPECT_EQ(c.latest[0], 4);
    EXPECT_EQ(c.latest[3], 7);
}

// A sample outside the span is not dropped but moved to the nearest edge column. With two columns
// per unit of time, 2.5 lands in column 5, while 99 would be column 198 and goes to the last one,
// 7.
TEST(ChartColumns, TimesBeforeAndAfterTheSpanGoToTheEdgeColumns)
{
    SampleRing ring(16);
    ring.push(sample(-50, 1, 0));
    ring.push(sample(2.5, 2, 0));
    ring.push(sample(99, 3, 0));
    const ChartColumns c = reduceToColumns(ring, 0, ring.size(), 0, 2, 8);
    expectColumn(c.panels[0][0], 1, 1, 1, 1, false);
    expectColumn(c.panels[0][5], 2, 2, 2, 2, false);
    expectColumn(c.panels[0][7], 3, 3, 3, 3, false);
}

TEST(ChartColumns, AMissingValueBreaksTheLineAfterTheLastFilledColumn)
{
    SampleRing ring(16);
    ring.push(sample(0, 1, 10));
    // NaN stands for a missing value, here of the pressure alone.
    ring.push(sample(1, 2, kNaN));
    ring.push(sample(2, 3, 30));
    const ChartColumns c = reduceToColumns(ring, 0, ring.size(), 0, 1, 3);
    // The break is marked on column 0, the last one with a value, because column 1 has nothing to
    // carry it.
    expectColumn(c.panels[2][0], 10, 10, 10, 10, true);
    EXPECT_FALSE(c.panels[2][1].filled);
    expectColumn(c.panels[2][2], 30, 30, 30, 30, false);
    // The other quantities run on unbroken.
    expectColumn(c.panels[0][0], 1, 1, 1, 1, false);
    EXPECT_EQ(c.latest[2], 30);
}

TEST(ChartColumns, OnlyTheSamplesInViewCountAndNoneLeavesAllEmpty)
{
    SampleRing ring(4);
    for (int i = 0; i < 6; ++i)   // the ring keeps the last four: times 2..5
        ring.push(sample(i, i * 10, kNaN));
    // Positions count from the oldest sample still in the ring, and the end is exclusive: 1 to 3
    // takes the second and third of the times 2, 3, 4 and 5.
    const ChartColumns some = reduceToColumns(ring, 1, 3, 0, 1, 6);   // times 3 and 4
    EXPECT_FALSE(some.panels[0][2].filled);
    expectColumn(some.panels[0][3], 30, 30, 30, 30, false);
    expectColumn(some.panels[0][4], 40, 40, 40, 40, false);
    EXPECT_FALSE(some.panels[0][5].filled);
    // The pressure was NaN in each sample, so there is no latest value and NaN says so.
    EXPECT_TRUE(std::isnan(some.latest[2]));

    // Equal start and end is an empty view, not an error.
    const ChartColumns none = reduceToColumns(ring, 2, 2, 0, 1, 6);
    for (const auto& panel : none.panels)
        for (const ChartColumn& column : panel)
            EXPECT_FALSE(column.filled);
    EXPECT_TRUE(std::isnan(none.latest[0]));
}

}  // namespace
