// The simulated pump library through its C functions: argument checks that must never crash.
#include "pump/kolvane_dll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

namespace {

// Result codes as the library documents them.
constexpr int32_t kInvalidHandle = -1;
// Given when a handle is still live. The open handle stays valid, while the refused caller's
// handle variable is set to 0.
constexpr int32_t kAlreadyOpen = -2;
constexpr int32_t kNullPointer = -4;
constexpr int32_t kBufferSize = -5;
constexpr int32_t kBufferTooSmall = -6;
constexpr int32_t kUnitIndex = -7;
constexpr int32_t kMeasureUnitIndex = -8;
constexpr int32_t kNotFinite = -9;
constexpr int32_t kConfigOpen = -32;
constexpr int32_t kConfigSyntax = -33;

// Reads the text back through the C function into 128 bytes, so anything longer arrives cut and
// terminated. Texts that name a file put the path last, so a cut takes the path before the reason.
std::string errorMsg(int32_t code)
{
    char buf[128];
    KVL_GetErrorMsg(code, buf, sizeof buf);
    return buf;
}

// Opens the device before each test and closes it afterwards. Closing doesn't reset the simulated
// pumps: settings live on in the process, so a test that changes one puts it back for the tests
// after it.
class Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the open, because opening the device is what reads this variable. The
        // last argument replaces a value already set in the environment.
        setenv("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG, 1);  // units ready to dose
        ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
        ASSERT_NE(h, 0u);
    }
    void TearDown() override
    {
        // A test that closed the device itself, or whose open failed, leaves 0 here, and then
        // there is nothing to close.
        if (h)
            KVL_CloseDevice(h);
        unsetenv("KOLVANE_SIM_CONFIG");
    }
    uint32_t h = 0;
};

TEST_F(Api, HandleZeroAndStaleHandlesAreRefused)
{
    double d = 0;
    EXPECT_EQ(KVL_GetNumberOfDosingUnits(0), kInvalidHandle);
    EXPECT_EQ(KVL_GetSyringeLevelIs(0, 0, &d), kInvalidHandle);
    EXPECT_EQ(KVL_StopAllUnits(0), kInvalidHandle);
    EXPECT_EQ(KVL_CloseDevice(0), kInvalidHandle);
    // Starts nonzero so that the 0 written by the refused open can be seen.
    uint32_t other = 5;
    EXPECT_EQ(KVL_OpenDevice(1, &other), kAlreadyOpen);
    EXPECT_EQ(other, 0u);

    // The copy is needed because the later open overwrites h with the new handle, and the old one
    // must still be tried against it.
    const uint32_t stale = h;
    ASSERT_EQ(KVL_CloseDevice(h), 0);
    EXPECT_EQ(KVL_GetNumberOfDosingUnits(stale), kInvalidHandle);
    EXPECT_EQ(KVL_CloseDevice(stale), kInvalidHandle);
    ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
    EXPECT_NE(h, stale);
    EXPECT_EQ(KVL_IsOperational(stale, 0), kInvalidHandle);
    EXPECT_EQ(KVL_GetNumberOfDosingUnits(h), 3);
    EXPECT_EQ(errorMsg(kInvalidHandle), "Invalid device handle: the device is not open (handle 0 or closed)");
}

TEST_F(Api, UnitIndexOutOfRange)
{
    double d = 0;
    // With units 0 to 2 present, -1 and 3 are the nearest values outside; 1000 lies far beyond.
    for (int32_t unit : {-1, 3, 1000}) {
        EXPECT_EQ(KVL_GetActiveVolumeUnit(h, unit), kUnitIndex) << unit;
        EXPECT_EQ(KVL_GetSyringeLevelIs(h, unit, &d), kUnitIndex) << unit;
        EXPECT_EQ(KVL_IsValveInstalled(h, unit), kUnitIndex) << unit;
        EXPECT_EQ(KVL_Stop(h, unit), kUnitIndex) << unit;
        // The arguments after the unit are the value, its size in bytes, the index and the
        // subindex. Value 0 and size 2 fit the controlword at 0x6040, so the unit index is what
        // gets refused.
        EXPECT_EQ(KVL_WriteObjDicEntryInt(h, unit, 0, 2, 0x6040, 0), kUnitIndex) << unit;
    }
    EXPECT_EQ(KVL_IsValveInstalled(h, 0), 1);
    EXPECT_EQ(KVL_IsValveInstalled(h, 2), 0);
    EXPECT_EQ(KVL_IsHighPressureModule(h, 1), 1);
}

TEST_F(Api, NullPointersAreRefused)
{
    // Holds a usable volume and flow, so the null beside it is the reason for each refusal.
    double d = 1;
    char s[16], l[64];
    EXPECT_EQ(KVL_OpenDevice(1, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetErrorMsg(0, nullptr, 128), kNullPointer);
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 0, nullptr, 16, l, 64), kNullPointer);
    EXPECT_EQ(KVL_GetFlowUnitString(h, 0, s, 16, nullptr, 64), kNullPointer);
    EXPECT_EQ(KVL_GetSyringeParam(h, 0, &d, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetSyringeLimits(h, 0, nullptr, &d), kNullPointer);
    EXPECT_EQ(KVL_GetSyringeLevelMin(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetSyringeLevelMax(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetFlowRateMax(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetSyringeLevelIs(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetFlowRateIs(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_GetCurrentIs(h, 0, nullptr), kNullPointer);
    // Unit 1 is asked because it has the high-pressure module; on a unit without one, the missing
    // module would be a second reason to refuse.
    EXPECT_EQ(KVL_GetPressureIs(h, 1, nullptr), kNullPointer);
    EXPECT_EQ(KVL_ReadAnalogInput(h, 0, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_ReadDigInputs(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_DoseVolume(h, 0, &d, nullptr), kNullPointer);
    EXPECT_EQ(KVL_DoseVolume(h, 0, nullptr, &d), kNullPointer);
    EXPECT_EQ(KVL_GenerateFlow(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_SetSyringeLevel(h, 0, nullptr, &d), kNullPointer);
    EXPECT_EQ(KVL_EmptySyringe(h, 0, nullptr), kNullPointer);
    EXPECT_EQ(KVL_RefillSyringe(h, 0, nullptr), kNullPointer);
    int32_t i = 0;
    EXPECT_EQ(KVL_GetFlowProfileState(h, 0, &i, nullptr), kNullPointer);
    EXPECT_EQ(KVL_ReadObjDicEntryInt(h, 0, nullptr, 4, 0x1000, 0), kNullPointer);
    EXPECT_EQ(KVL_IsDosingFinished(h, 0), 1);  // nothing moved
}

TEST_F(Api, TextsFitTheirBuffers)
{
    char buf[128];
    // The fill makes each byte the library writes, or leaves alone, visible.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KVL_GetErrorMsg(-1, buf, 0), kBufferSize);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(KVL_GetErrorMsg(-1, buf, -3), kBufferSize);
    // One byte has room for the terminator alone: the text is cut to nothing and the next byte
    // stays as it was.
    EXPECT_EQ(KVL_GetErrorMsg(-1, buf, 1), kBufferTooSmall);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    // Eight bytes take seven characters and the terminator, which cuts the text after its first
    // word.
    EXPECT_EQ(KVL_GetErrorMsg(-1, buf, 8), kBufferTooSmall);
    EXPECT_STREQ(buf, "Invalid");
    EXPECT_EQ(KVL_GetErrorMsg(-1, buf, 128), 0);
    // A code without a text of its own is no failure: the call succeeds and puts the number into a
    // general text.
    EXPECT_EQ(KVL_GetErrorMsg(-4242, buf, 128), 0);
    EXPECT_STREQ(buf, "Unknown error code -4242");

    char s[16], l[64];
    ASSERT_EQ(KVL_GetVolumeUnitString(h, 1, s, 16, l, 64), 0);
    EXPECT_STREQ(s, "\xC2\xB5l");
    EXPECT_STREQ(l, "Microliter (\xC2\xB5l)");
    ASSERT_EQ(KVL_GetFlowUnitString(h, 1, s, 16, l, 64), 0);
    EXPECT_STREQ(s, "ml/min");
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 1, s, 2, l, 64), kBufferTooSmall);  // µ is two bytes
    EXPECT_STREQ(s, "");
    EXPECT_EQ(KVL_GetFlowUnitString(h, 0, s, 16, l, 0), kBufferSize);
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 3, s, 16, l, 64), kMeasureUnitIndex);
    EXPECT_EQ(KVL_GetFlowUnitString(h, -1, s, 16, l, 64), kMeasureUnitIndex);
    EXPECT_EQ(KVL_GetNumberOfVolumeUnits(h), 3);
    EXPECT_EQ(KVL_GetNumberOfFlowUnits(h), 6);
}

TEST_F(Api, InOutArgumentsAreWrittenOnlyOnSuccess)
{
    // Far above what the unit can deliver, so the flow must come back lowered to the maximum.
    double volume = 1.0, flow = 1e9;
    ASSERT_EQ(KVL_DoseVolume(h, 2, &volume, &flow), 0);
    double max = 0;
    ASSERT_EQ(KVL_GetFlowRateMax(h, 2, &max), 0);
    EXPECT_EQ(flow, max);
    ASSERT_EQ(KVL_Stop(h, 2), 0);
    volume = std::numeric_limits<double>::quiet_NaN();
    flow = 1e9;
    EXPECT_EQ(KVL_DoseVolume(h, 2, &volume, &flow), kNotFinite);
    EXPECT_EQ(flow, 1e9);
    int32_t value = 1234;
    // The buffer keeps its 1234 on failure, so a caller can't mistake a cleared value for a
    // reading.
    EXPECT_EQ(KVL_ReadObjDicEntryInt(h, 0, &value, 4, 0x9999, 0), -27);
    EXPECT_EQ(value, 1234);
}

TEST_F(Api, StatePersistsAcrossCloseAndOpen)
{
    // Index 3 differs from the index 1 that ready units start with, so finding it after the reopen
    // proves that the setting was kept.
    ASSERT_EQ(KVL_SetActiveFlowUnit(h, 1, 3), 0);
    ASSERT_EQ(KVL_CloseDevice(h), 0);
    ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
    EXPECT_EQ(KVL_GetActiveFlowUnit(h, 1), 3);
    // Puts the flow unit back, since the simulated pumps outlive this test's handle.
    ASSERT_EQ(KVL_SetActiveFlowUnit(h, 1, 1), 0);
}

// Writes the text to a new file and returns its path; the caller removes the file. mkstemp
// replaces the six X in place, so the path must be a writable array and not a pointer to a
// literal.
std::string writeTemp(const char* text)
{
    char path[] = "/tmp/kvl_sim_cfg_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(text, f);
    // Flushes the text to disk before the library reads it, and also closes the descriptor that
    // fdopen took over.
    std::fclose(f);
    return path;
}

TEST_F(Api, ConfigurationFileFromTheEnvironment)
{
    // The device must be closed first, or the next open would answer that it is already open
    // instead of reading the file.
    ASSERT_EQ(KVL_CloseDevice(h), 0);
    h = 0;
    const std::string bad = writeTemp("units = 2\nunit.1.valve = sometimes\n");
    setenv("KOLVANE_SIM_CONFIG", bad.c_str(), 1);
    uint32_t handle = 77;
    EXPECT_EQ(KVL_OpenDevice(1, &handle), kConfigSyntax);
    EXPECT_EQ(handle, 0u);
    EXPECT_NE(errorMsg(kConfigSyntax).find("line 2: valve must be yes or no"), std::string::npos)
        << errorMsg(kConfigSyntax);

    setenv("KOLVANE_SIM_CONFIG", "/nonexistent/sim.cfg", 1);
    EXPECT_EQ(KVL_OpenDevice(1, &handle), kConfigOpen);
    EXPECT_NE(errorMsg(kConfigOpen).find("/nonexistent/sim.cfg"), std::string::npos);

    // The first line, with a unit number, fails the call for unit 0 alone; the second, without
    // one, fails it for whichever unit is asked.
    const std::string good = writeTemp("inject.KVL_GetCurrentIs.0 = -21\ninject.KVL_ClearFault = -3\n");
    setenv("KOLVANE_SIM_CONFIG", good.c_str(), 1);
    ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
    int16_t current = 5;
    EXPECT_EQ(KVL_GetCurrentIs(h, 0, &current), -21);
    EXPECT_EQ(current, 5);
    EXPECT_EQ(KVL_GetCurrentIs(h, 1, &current), 0);
    EXPECT_EQ(KVL_ClearFault(h, 2), -3);
    std::remove(bad.c_str());
    std::remove(good.c_str());
}

TEST_F(Api, AnInjectedFaultReachesTheErrorTextRead)
{
    ASSERT_EQ(KVL_CloseDevice(h), 0);
    const std::string path = writeTemp("inject.KVL_GetErrorMsg = -6\ninject.KVL_GetNumberOfDosingUnits = -3\n");
    setenv("KOLVANE_SIM_CONFIG", path.c_str(), 1);
    ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
    EXPECT_EQ(KVL_GetNumberOfDosingUnits(h), -3);
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    // The buffer is large enough. The code comes from the injection, which answers before any text
    // is copied, so the first byte keeps its x.
    EXPECT_EQ(KVL_GetErrorMsg(-3, buf, sizeof buf), kBufferTooSmall);
    EXPECT_EQ(buf[0], 'x') << "the caller's buffer stays untouched";
    std::remove(path.c_str());
}

}  // namespace
