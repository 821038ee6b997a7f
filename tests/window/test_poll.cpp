// The poll tick's reads on their own, against the recording fake: the calls in their order, the
// valve position's answer handed over between the valve read and the flow read, the reads left
// out, the values returned, and the level bar's arithmetic.
#include "ui/poll.h"

#include "tests/fake/fake_kvl.h"
#include "pump/kolvane_dll.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

class PollReads : public ::testing::Test {
protected:
    void SetUp() override { fakekvl::reset(); }
    void TearDown() override { fakekvl::reset(); }
};

TEST_F(PollReads, ReadInOrderWithTheValveShownBeforeTheFlow)
{
    fakekvl::script().results["KVL_IsValveSwitchedToOutput"] = 0;
    std::vector<int32_t> shown;
    // Whatever showing the valve sets off reaches the library between the valve read and the flow read.
    const PollValues values = readPoll(42, 1, {true, true}, [&shown](int32_t state) {
        shown.push_back(state);
        KVL_SwitchValve(42, 1, 0);
    });

    const std::vector<std::string> expected{
        "KVL_GetSyringeLevelMax(42,1,*)",
        "KVL_GetSyringeLevelIs(42,1,*)",
        "KVL_GetCurrentIs(42,1,*)",
        "KVL_IsValveSwitchedToOutput(42,1)",
        "KVL_SwitchValve(42,1,0)",
        "KVL_GetFlowRateIs(42,1,*)",
        "KVL_IsDosingFinished(42,0)",
        "KVL_IsCalibrationFinished(42,0)",
        "KVL_IsOperational(42,0)",
        "KVL_IsInFaultState(42,0)",
        "KVL_GetFlowProfileState(42,0,*,*)",
        "KVL_GetPressureIs(42,1,*)",
        "KVL_ReadAnalogInput(42,1,0,*)",
        "KVL_ReadAnalogInput(42,1,1,*)",
        "KVL_ReadDigInputs(42,1,*)",
    };
    EXPECT_EQ(fakekvl::callTexts(), expected);
    EXPECT_EQ(shown, std::vector<int32_t>{0});
    EXPECT_EQ(values.valvePosition, 0);
    EXPECT_EQ(values.dosingUnit, 1);
}

TEST_F(PollReads, NoValveAndNoPressureReadWhenNotNeeded)
{
    bool valveShown = false;
    const PollValues values = readPoll(42, 0, {false, false}, [&valveShown](int32_t) { valveShown = true; });

    EXPECT_FALSE(valveShown);
    EXPECT_EQ(fakekvl::count("KVL_IsValveSwitchedToOutput"), 0);
    EXPECT_EQ(fakekvl::count("KVL_GetPressureIs"), 0);
    EXPECT_EQ(fakekvl::calls().size(), 12u);
    EXPECT_FALSE(values.valvePosition.has_value());
    EXPECT_FALSE(values.pressure.has_value());
}

TEST_F(PollReads, ValuesAsReadWithTheFlagsOfUnitZero)
{
    auto& s = fakekvl::script();
    s.doubles["KVL_GetSyringeLevelMax"] = {10};
    s.doubles["KVL_GetSyringeLevelIs"] = {2.5};
    s.doubles["KVL_GetFlowRateIs"] = {0.125};
    s.doubles["KVL_GetPressureIs"] = {1.5};
    s.ints["KVL_GetCurrentIs"] = {-12};
    s.ints["KVL_GetFlowProfileState"] = {3, 7};
    s.ints["KVL_ReadAnalogInput"] = {-5, 1200};
    s.ints["KVL_ReadDigInputs"] = {0x8000};
    s.results["KVL_IsValveSwitchedToOutput"] = -6;
    s.results["KVL_IsInFaultState@0"] = 1;
    s.results["KVL_IsInFaultState@1"] = 0;
    s.results["KVL_IsDosingFinished"] = -1;

    const PollValues v = readPoll(42, 1, {true, true}, [](int32_t) {});

    EXPECT_EQ(v.levelMax, 10);
    EXPECT_EQ(v.level, 2.5);
    EXPECT_EQ(v.flow, 0.125);
    EXPECT_EQ(v.current, -12);
    EXPECT_EQ(v.pressure, 1.5f);
    EXPECT_EQ(v.valvePosition, -6);
    EXPECT_EQ(v.faultState, 1);         // unit 0's, although unit 1 is read
    EXPECT_EQ(v.dosingFinished, -1);    // a failed query as answered
    EXPECT_EQ(v.calibrationFinished, 0);
    EXPECT_EQ(v.runningCycle, 3);
    EXPECT_EQ(v.activeValueIndex, 7);
    EXPECT_EQ(v.analogInput1, -5);
    EXPECT_EQ(v.analogInput2, 1200);
    EXPECT_EQ(v.digitalInputs, 0x8000);
    EXPECT_TRUE(v.volumeUnit.empty());  // the window's to fill
}

// A read that fails writes nothing: its value stays 0, and channel 1 keeps channel 0's value
// because both go through one variable.
TEST_F(PollReads, RefusedReadsGiveZeroAndChannelOneKeepsChannelZero)
{
    auto& s = fakekvl::script();
    for (const char* name : {"KVL_GetSyringeLevelMax", "KVL_GetSyringeLevelIs", "KVL_GetFlowRateIs",
                             "KVL_GetPressureIs", "KVL_GetCurrentIs", "KVL_GetFlowProfileState", "KVL_ReadDigInputs"})
        s.results[name] = -1;
    s.doubles["KVL_GetSyringeLevelIs"] = {7};
    s.doubles["KVL_GetPressureIs"] = {2};
    s.ints["KVL_GetCurrentIs"] = {9};
    s.ints["KVL_GetFlowProfileState"] = {4, 5};
    s.ints["KVL_ReadDigInputs"] = {3};
    s.ints["KVL_ReadAnalogInput"] = {-5, 1200};
    s.queued["KVL_ReadAnalogInput"] = {0, -1};

    const PollValues v = readPoll(42, 0, {false, true}, [](int32_t) {});

    EXPECT_EQ(v.levelMax, 0);
    EXPECT_EQ(v.level, 0);
    EXPECT_EQ(v.flow, 0);
    EXPECT_EQ(v.current, 0);
    EXPECT_EQ(v.pressure, 0.0f);
    EXPECT_EQ(v.runningCycle, 0);
    EXPECT_EQ(v.activeValueIndex, 0);
    EXPECT_EQ(v.analogInput1, -5);
    EXPECT_EQ(v.analogInput2, -5);
    EXPECT_EQ(v.digitalInputs, 0);
}

TEST(LevelBarPosition, ProductFirstTruncatedAndHeldInRange)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double level;
        double levelMax;
        std::optional<int> position;
    };
    const Case cases[] = {
        {5, 10, 50},
        {0.999, 1, 99},
        {0.7, 1, 69},          // 100 x 0.7 in extended precision stays just below 70
        {12, 10, 100},         // held at the bar's maximum
        {-1, 10, 0},           // and at its minimum
        {5, 0, std::nullopt},  // no maximum level: the bar keeps its place
        {kNaN, 10, std::nullopt},
        {kInf, 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(levelBarPosition(0, 100, c.level, c.levelMax), c.position) << c.level << " of " << c.levelMax;
}

}  // namespace
