// The replay library itself, linked as the pump library. Each case runs in a child process, since
// the replay reads its settings and its trace once per process, at the first call.
#include "pump/kolvane_dll.h"
#include "tests/fixtures/child_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A short session: connect, count the units, ask for a fault, dose (the library lowers the flow),
// ask again (now in fault), the error text of a code, disconnect.
const char* const kSession[] = {
    R"({"seq":1,"t":10.000,"time":"2026-12-17T10:00:00.000010Z","pid":7,"thread":7,"fn":"KVL_OpenDevice","in":{"mode":1},"out":{"handle":1},"result":0,"dur":1.000})",
    R"({"seq":2,"t":20.000,"time":"2026-12-17T10:00:00.000020Z","pid":7,"thread":7,"fn":"KVL_GetNumberOfDosingUnits","in":{"handle":1},"out":{},"result":3,"dur":1.000})",
    R"({"seq":3,"t":30.000,"time":"2026-12-17T10:00:00.000030Z","pid":7,"thread":7,"fn":"KVL_IsInFaultState","in":{"handle":1,"unit":0},"out":{},"result":0,"dur":1.000})",
    R"({"seq":4,"t":200000.000,"time":"2026-12-17T10:00:00.200000Z","pid":7,"thread":7,"fn":"KVL_DoseVolume","in":{"handle":1,"unit":0,"volume":0.5,"flow":10},"out":{"volume":0.5,"flow":9.5},"result":0,"dur":1.000})",
    R"({"seq":5,"t":200010.000,"time":"2026-12-17T10:00:00.200010Z","pid":7,"thread":7,"fn":"KVL_IsInFaultState","in":{"handle":1,"unit":0},"out":{},"result":1,"dur":1.000})",
    R"({"seq":6,"t":200020.000,"time":"2026-12-17T10:00:00.200020Z","pid":7,"thread":7,"fn":"KVL_GetErrorMsg","in":{"code":-15,"size":128},"out":{"buffer":"Dosing unit is in fault state: clear the fault first"},"result":0,"dur":1.000})",
    R"({"seq":7,"t":200030.000,"time":"2026-12-17T10:00:00.200030Z","pid":7,"thread":7,"fn":"KVL_CloseDevice","in":{"handle":1},"out":{},"result":0,"dur":1.000})",
};

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "kvl_replay_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    std::string session() const
    {
        std::string text;
        for (const char* line : kSession)
            text += std::string(line) + "\n";
        return write("session.jsonl", text);
    }

    using Child = kvltest::ChildRun;

    // Runs body in a child with the replay's variables set as given (nullptr: unset).
    Child inChild(const char* file, const char* mode, const char* pace, const std::function<void()>& body)
    {
        return kvltest::runInChild(path("stderr.txt"), [&] {
            const auto set = [](const char* name, const char* value) {
                value ? setenv(name, value, 1) : unsetenv(name);
            };
            set("KOLVANE_REPLAY_FILE", file);
            set("KOLVANE_REPLAY_MODE", mode);
            set("KOLVANE_REPLAY_PACE", pace);
            body();
        });
    }

    std::string dir_;
};

// The text of a code as the window reads it, into its 128-byte buffer: it must fit whole.
std::string message(int32_t code)
{
    char text[128];
    EXPECT_EQ(KVL_GetErrorMsg(code, text, sizeof text), 0) << "the text of " << code << " does not fit 128 bytes";
    return text;
}

// Each way a trace cannot be replayed fails KVL_OpenDevice with a code and a text that says why,
// writes no handle, and is reported on the standard error; every other call answers it too.
TEST_F(ReplayTest, ReplayFailuresFailTheConnection)
{
    struct Case {
        const char* name;
        std::string file;  // empty: unset
        const char* mode;
        const char* pace;
        int32_t code;
        std::string text;  // a regular expression for the whole text
    };
    std::string cut = std::string(kSession[0]) + "\n" + kSession[1] + "\n" + std::string(kSession[2]).substr(0, 40) +
                      "\n" + kSession[3] + "\n";
    std::string unknown = std::string(kSession[0]) + "\n" + std::regex_replace(kSession[1], std::regex("GetNumberOf"),
                                                                                "GetNumbersOf") + "\n";
    std::string noValue = std::string(kSession[0]) + "\n\n" + std::regex_replace(kSession[3], std::regex(",\"flow\":10"),
                                                                                 "") + "\n";
    const Case cases[] = {
        {"no file named", "", nullptr, nullptr, -9200, "Replay: KOLVANE_REPLAY_FILE names no trace to replay"},
        {"no such file", path("missing.jsonl"), nullptr, nullptr, -9201,
         "Replay: cannot read the trace \\(No such file or directory\\): .*/missing.jsonl"},
        {"empty file", write("empty.jsonl", "\n\n"), nullptr, nullptr, -9202,
         "Replay: not a call trace \\(it holds no call record\\): .*/empty.jsonl"},
        {"a table", write("levels.csv", "time;level\n0.2;10.0\n"), nullptr, nullptr, -9202,
         "Replay: not a call trace \\(line 1: .*\\): .*/levels.csv"},
        {"text format", write("run.txt", "0.000908 #2 [17884] KVL_Stop(handle=1, unit=0) = 0  (2.756 µs)\n"), nullptr,
         nullptr, -9203, "Replay: a text-format trace \\(record with KOLVANE_TRACE_FORMAT=jsonl\\): .*/run.txt"},
        {"cut line", write("cut.jsonl", cut), nullptr, nullptr, -9204, "Replay: trace line 3: .*; file .*/cut.jsonl"},
        {"unknown function", write("unknown.jsonl", unknown), nullptr, nullptr, -9204,
         "Replay: trace line 2: unknown function \"KVL_GetNumbersOfDosingUnits\"; file .*/unknown.jsonl"},
        {"missing value", write("novalue.jsonl", noValue), nullptr, nullptr, -9204,
         "Replay: trace line 3: KVL_DoseVolume: no in-value of flow; file .*/novalue.jsonl"},
        {"unknown mode", session(), "loose", nullptr, -9205,
         "Replay: unknown KOLVANE_REPLAY_MODE 'loose' \\(use strict or following\\)"},
        {"unknown pace", session(), nullptr, "fast", -9205,
         "Replay: unknown KOLVANE_REPLAY_PACE 'fast' \\(use recorded or none\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Child child = inChild(c.file.empty() ? nullptr : c.file.c_str(), c.mode, c.pace, [&] {
            uint32_t handle = 77;
            EXPECT_EQ(KVL_OpenDevice(1, &handle), c.code);
            EXPECT_EQ(handle, 77u);
            const std::string text = message(c.code);
            EXPECT_TRUE(std::regex_match(text, std::regex(c.text))) << text;
            EXPECT_EQ(KVL_Stop(1, 0), c.code);
        });
        EXPECT_TRUE(child.passed()) << child.err;
        EXPECT_NE(child.err.find("kolvane_dll replay: Replay"), std::string::npos) << child.err;
    }
}

// The recorded session made again in the recorded order: every result and out-value as recorded,
// the caller's text buffer filled, the error texts by code; a call past the end answers the end of
// the recording.
TEST_F(ReplayTest, StrictReplayAnswersAsRecorded)
{
    const std::string file = session();
    const Child child = inChild(file.c_str(), "strict", nullptr, [] {
        uint32_t h = 0;
        EXPECT_EQ(KVL_OpenDevice(1, &h), 0);
        EXPECT_EQ(h, 1u);
        EXPECT_EQ(KVL_GetNumberOfDosingUnits(h), 3);
        EXPECT_EQ(KVL_IsInFaultState(h, 0), 0);
        double volume = 0.5, flow = 10;
        EXPECT_EQ(KVL_DoseVolume(h, 0, &volume, &flow), 0);
        EXPECT_EQ(flow, 9.5);
        EXPECT_EQ(KVL_IsInFaultState(h, 0), 1);
        char text[128] = "";
        EXPECT_EQ(KVL_GetErrorMsg(-15, text, sizeof text), 0);
        EXPECT_STREQ(text, "Dosing unit is in fault state: clear the fault first");
        // Texts are answered by code at any time, as often as asked: cut to a smaller buffer as a
        // library cuts them, and a code the recording has no text of says so.
        char small[8];
        EXPECT_EQ(KVL_GetErrorMsg(-15, small, sizeof small), -6);
        EXPECT_STREQ(small, "Dosing ");
        EXPECT_EQ(KVL_GetErrorMsg(-3, text, sizeof text), 0);
        EXPECT_STREQ(text, "Replay: the recording holds no text of code -3");
        EXPECT_EQ(KVL_CloseDevice(h), 0);
        EXPECT_EQ(KVL_IsInFaultState(h, 0), -9220);
        EXPECT_EQ(message(-9220), "Replay: end of the recording after #7; made KVL_IsInFaultState(handle=1, unit=0)");
    });
    EXPECT_TRUE(child.passed()) << child.err;
}

// Each kind of divergence: its code, a text that names the sequence number and both calls within
// the window's buffer, the full detail once on the standard error, and every later call answering it.
TEST_F(ReplayTest, DivergencesAreNamed)
{
    struct Case {
        const char* name;
        const char* mode;
        std::function<int32_t()> calls;  // the calls up to the divergence; returns the last one's result
        int32_t code;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {"strict: another function", "strict",
         [] {
             uint32_t h = 0;
             KVL_OpenDevice(1, &h);
             return KVL_IsInFaultState(h, 0);
         },
         -9210,
         "Replay diverged at #2: recorded KVL_GetNumberOfDosingUnits(handle=1), made KVL_IsInFaultState(handle=1, unit=0)",
         "diverged at #2: recorded KVL_GetNumberOfDosingUnits(handle=1), made KVL_IsInFaultState(handle=1, unit=0)"},
        {"strict: other values", "strict",
         [] {
             uint32_t h = 0;
             KVL_OpenDevice(1, &h);
             KVL_GetNumberOfDosingUnits(h);
             return KVL_IsInFaultState(h, 1);
         },
         -9211,
         "Replay diverged at #3: recorded KVL_IsInFaultState(handle=1, unit=0), made KVL_IsInFaultState(handle=1, unit=1)",
         "diverged at #3: recorded KVL_IsInFaultState(handle=1, unit=0), made KVL_IsInFaultState(handle=1, unit=1)"},
        // Both calls in full would not fit: the value that differs.
        {"strict: other values, long", "strict",
         [] {
             uint32_t h = 0;
             KVL_OpenDevice(1, &h);
             KVL_GetNumberOfDosingUnits(h);
             KVL_IsInFaultState(h, 0);
             double volume = 0.30000000000000004, flow = 10;
             return KVL_DoseVolume(h, 0, &volume, &flow);
         },
         -9211, "Replay diverged at #4 KVL_DoseVolume: volume recorded 0.5, made 0.30000000000000004",
         "made KVL_DoseVolume(handle=1, unit=0, volume=0.30000000000000004, flow=10)"},
        {"following: a command out of order", "following",
         [] {
             uint32_t h = 0;
             KVL_OpenDevice(1, &h);
             return KVL_CloseDevice(h);
         },
         -9210,
         "Replay diverged at #4: recorded KVL_DoseVolume(handle=1, unit=0, volume=0.5, flow=10), made "
         "KVL_CloseDevice(handle=1)",
         "made KVL_CloseDevice(handle=1)"},
        {"following: a query never recorded", "following",
         [] {
             uint32_t h = 0;
             KVL_OpenDevice(1, &h);
             return KVL_IsInFaultState(h, 2);
         },
         -9212, "Replay diverged: KVL_IsInFaultState(handle=1, unit=2) was not recorded before #4",
         "where the next command is KVL_DoseVolume(handle=1, unit=0, volume=0.5, flow=10)"},
    };
    const std::string file = session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Child child = inChild(file.c_str(), c.mode, nullptr, [&] {
            EXPECT_EQ(c.calls(), c.code);
            EXPECT_EQ(message(c.code), c.text);
            EXPECT_LE(c.text.size(), 127u);
            // From now on every call answers the divergence, a recorded one too.
            EXPECT_EQ(KVL_GetNumberOfDosingUnits(1), c.code);
            EXPECT_EQ(KVL_CloseDevice(1), c.code);
            char small[8];
            EXPECT_EQ(KVL_GetErrorMsg(c.code, small, sizeof small), -9207);
            EXPECT_STREQ(small, c.text.substr(0, 7).c_str());
        });
        EXPECT_TRUE(child.passed()) << child.err;
        EXPECT_NE(child.err.find(c.detail), std::string::npos) << child.err;
        EXPECT_EQ(child.err.find("kolvane_dll replay: "), child.err.rfind("kolvane_dll replay: ")) << child.err;
    }
}

// Following: a program that polls at its own pace. A query between two commands, asked any number
// of times, gets the last answer recorded before the second command (or the latest one before, when
// it was not asked in between); a query after the last command holds the last answer, and only a
// command past the last one answers the end of the recording.
TEST_F(ReplayTest, FollowingTakesQueriesAtAnyPace)
{
    const std::string file = session();
    const Child child = inChild(file.c_str(), "following", nullptr, [] {
        uint32_t h = 0;
        EXPECT_EQ(KVL_OpenDevice(1, &h), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(KVL_IsInFaultState(h, 0), 0);
        double volume = 0.5, flow = 10;
        EXPECT_EQ(KVL_DoseVolume(h, 0, &volume, &flow), 0);
        EXPECT_EQ(flow, 9.5);
        EXPECT_EQ(KVL_GetNumberOfDosingUnits(h), 3);  // asked only before the dose: the latest answer so far
        EXPECT_EQ(KVL_IsInFaultState(h, 0), 1);
        EXPECT_EQ(KVL_CloseDevice(h), 0);
        EXPECT_EQ(KVL_IsInFaultState(h, 0), 1);
        EXPECT_EQ(KVL_Stop(h, 0), -9220);
        EXPECT_EQ(message(-9220), "Replay: end of the recording after #7; made KVL_Stop(handle=1, unit=0)");
        EXPECT_EQ(KVL_IsInFaultState(h, 0), 1);
    });
    EXPECT_TRUE(child.passed()) << child.err;
}

// KOLVANE_REPLAY_PACE=recorded waits as the recording did (the dose came 0.2 s after the start);
// without it nothing waits.
TEST_F(ReplayTest, RecordedPaceWaits)
{
    const std::string file = session();
    for (const char* pace : {"recorded", "none"}) {
        SCOPED_TRACE(pace);
        const Child child = inChild(file.c_str(), "strict", pace, [pace] {
            const auto start = std::chrono::steady_clock::now();
            uint32_t h = 0;
            KVL_OpenDevice(1, &h);
            KVL_GetNumberOfDosingUnits(h);
            KVL_IsInFaultState(h, 0);
            double volume = 0.5, flow = 10;
            EXPECT_EQ(KVL_DoseVolume(h, 0, &volume, &flow), 0);
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (std::string(pace) == "recorded")
                EXPECT_GE(waited, 0.199);
            else
                EXPECT_LT(waited, 0.15);
        });
        EXPECT_TRUE(child.passed()) << child.err;
    }
}

}  // namespace
