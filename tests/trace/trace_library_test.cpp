// The call trace library itself, linked as the pump library. Each case runs in a child process,
// since the trace reads its configuration once per process, at the first call.
#include "pump/kolvane_dll.h"
#include "tests/fixtures/child_test.h"
#include "trace/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

using kvltrace::json::Value;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fresh folder for one test's files.
class TraceTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the six X characters inside the string it is given, so the name is built
    // in a writable string and copied to dir_ only once the folder exists. A fatal failure here
    // makes GoogleTest skip the test's body.
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "kvl_trace_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    using Child = kvltest::ChildRun;

    // Runs body in a child process with the trace's variables set as given (nullptr: unset), its
    // standard error going to a file. The child passes when no expectation in it failed.
    Child inChild(const char* target, const char* file, const char* format, const std::function<void()>& body)
    {
        // The variables are set inside the child, before body makes its first library call, so
        // they reach the trace in time and never change the environment of the test process or of
        // a later child. A nullptr format leaves the variable unset, and the tests then read the
        // file as JSON lines.
        return kvltest::runInChild(path("stderr.txt"), [&] {
            auto set = [](const char* name, const char* value) {
                value ? setenv(name, value, 1) : unsetenv(name);
            };
            set("KOLVANE_TRACE_TARGET", target);
            set("KOLVANE_TRACE_FILE", file);
            set("KOLVANE_TRACE_FORMAT", format);
            set("KOLVANE_SIM_CONFIG", KVL_SIM_READY_CONFIG);  // units ready to dose
            body();
        });
    }

    // A file that cannot be opened reads as an empty string. The case with an unwritable trace
    // path depends on this, as its file never comes into being.
    static std::string readFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The file's lines, without the empty lines of the space the trace reserves ahead (trimmed
    // when the process exits normally; these children end with _exit).
    static std::vector<std::string> lines(const std::string& p)
    {
        // Empty lines are dropped wherever they stand, not just at the end, so a test that must
        // rule out gaps between records has to look at the raw text from readFile.
        std::vector<std::string> out;
        std::istringstream in(readFile(p));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(line);
        return out;
    }

    // A line that does not parse fails the test and is left out of the result, so the positions of
    // later records shift. Callers assert the size before they index.
    static std::vector<Value> records(const std::string& p)
    {
        std::vector<Value> out;
        for (const std::string& line : lines(p)) {
            std::string error;
            auto v = kvltrace::json::parse(line, error);
            EXPECT_TRUE(v) << error << " in " << line;
            if (v)
                out.push_back(std::move(*v));
        }
        return out;
    }

    std::string dir_;
};

// ---- a scripted run against the simulated pumps, read back ----

using Expected = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Args = std::vector<std::pair<std::string, Expected>>;

// One step of the script: what the caller passed and what it held afterwards, in the order the
// record must list them. The error text is compared only when result is negative; otherwise the
// record must have no error at all.
struct Call {
    std::string function;
    Args in;
    Args out;
    int32_t result;
    std::string error;  // for a negative result
};

// Whether the written value is the expected one, doubles to the bit.
bool same(const Value& v, const Expected& e)
{
    if (std::holds_alternative<std::nullptr_t>(e))
        return v.is(Value::Type::null);
    // integer() gives an optional, and an empty one equals no number, so a value that is not an
    // integer counts as a mismatch here.
    if (auto i = std::get_if<int64_t>(&e))
        return v.integer() == *i;
    if (auto s = std::get_if<std::string>(&e))
        return v.is(Value::Type::string) && v.text == *s;
    const double d = std::get<double>(e);
    // JSON has no numbers for NaN and the infinities, so they are expected as strings. The sign of
    // a NaN is taken from its sign bit, because comparing a NaN with zero is always false.
    if (std::isnan(d))
        return v.is(Value::Type::string) && v.text == (std::signbit(d) ? "-NaN" : "NaN");
    if (std::isinf(d))
        return v.is(Value::Type::string) && v.text == (d < 0 ? "-Infinity" : "Infinity");
    if (!v.is(Value::Type::number))
        return false;
    // Comparing bits tells -0.0 from 0.0, which == would call equal, and accepts no rounding:
    // 5e-324 must come back as itself and not as zero. The check on end refuses a number followed
    // by other characters.
    double back = 0;
    auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), back);
    return ec == std::errc() && end == v.text.data() + v.text.size() &&
           std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(d);
}

// Names are compared by position, so the order of the arguments is part of what is tested. The
// ASSERTs leave only this helper: the caller goes on with its next record, and the size check
// keeps the loop within members.
void expectArgs(const Value* object, const Args& expected, const std::string& where)
{
    ASSERT_TRUE(object && object->is(Value::Type::object)) << where;
    ASSERT_EQ(object->members.size(), expected.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(object->members[i].name, expected[i].first) << where;
        std::string written;
        kvltrace::json::write(written, object->members[i].value);
        EXPECT_TRUE(same(object->members[i].value, expected[i].second))
            << where << " " << expected[i].first << " written as " << written;
    }
}

TEST_F(TraceTest, ScriptedRunReadsBackExactly)
{
    const std::string file = path("run.jsonl");
    // Filled in the child's own memory, so the parent's copy stays empty. That is why the records
    // are read back and compared inside the child, where getpid() also gives the pid they must
    // carry.
    std::vector<Call> made;
    Child c = inChild(nullptr, file.c_str(), nullptr, [&] {
        // Each step makes a call and notes what the caller passed and got.
        uint32_t h = 0;
        int32_t r = KVL_OpenDevice(1, &h);
        made.push_back({"KVL_OpenDevice", {{"mode", 1}}, {{"handle", int64_t{h}}}, r, ""});
        r = KVL_GetNumberOfDosingUnits(h);
        made.push_back({"KVL_GetNumberOfDosingUnits", {{"handle", int64_t{h}}}, {}, r, ""});
        // The 8 bytes for the long text are too few, so this step expects the error for a cut
        // text. The record must hold the cut text just as the caller's buffer does, not the full
        // one.
        char shortText[16] = {}, longText[8] = {};
        r = KVL_GetVolumeUnitString(h, 1, shortText, sizeof shortText, longText, sizeof longText);
        made.push_back({"KVL_GetVolumeUnitString",
                        {{"handle", int64_t{h}}, {"unitIndex", 1}, {"shortSize", 16}, {"longSize", 8}},
                        {{"shortText", std::string(shortText)}, {"longText", std::string(longText)}}, r,
                        "Text buffer too small: the text was cut"});
        double d1 = 0, d2 = 0;
        r = KVL_GetSyringeParam(h, 0, &d1, &d2);
        made.push_back({"KVL_GetSyringeParam", {{"handle", int64_t{h}}, {"unit", 0}},
                        {{"innerDiameter", d1}, {"pistonStroke", d2}}, r, ""});
        double volume = 0.25, flow = 1000;
        r = KVL_DoseVolume(h, 1, &volume, &flow);
        // The call writes through both pointers, so the values passed in are spelled out as 0.25
        // and 1000.0, while the out list reads the variables after the call. Using the variables
        // on both sides would lose the flow as it was before clamping.
        made.push_back({"KVL_DoseVolume", {{"handle", int64_t{h}}, {"unit", 1}, {"volume", 0.25}, {"flow", 1000.0}},
                        {{"volume", volume}, {"flow", flow}}, r, ""});
        float pressure = 0;
        r = KVL_GetPressureIs(h, 1, &pressure);
        // Widening a float to double is exact, so the comparison to the bit also holds for this
        // float output.
        made.push_back({"KVL_GetPressureIs", {{"handle", int64_t{h}}, {"unit", 1}},
                        {{"pressure", static_cast<double>(pressure)}}, r, ""});
        int16_t current = 0;
        r = KVL_GetCurrentIs(h, 1, &current);
        made.push_back({"KVL_GetCurrentIs", {{"handle", int64_t{h}}, {"unit", 1}}, {{"current", int64_t{current}}}, r, ""});
        uint16_t inputs = 0;
        r = KVL_ReadDigInputs(h, 1, &inputs);
        made.push_back({"KVL_ReadDigInputs", {{"handle", int64_t{h}}, {"unit", 1}}, {{"inputs", int64_t{inputs}}}, r, ""});
        r = KVL_WriteDigOutputs(h, 1, 0x8000u);
        made.push_back({"KVL_WriteDigOutputs", {{"handle", int64_t{h}}, {"unit", 1}, {"word", 0x8000}}, {}, r, ""});
        r = KVL_SwitchValve(h, 0, 1);
        made.push_back({"KVL_SwitchValve", {{"handle", int64_t{h}}, {"unit", 0}, {"toOutput", 1}}, {}, r, ""});
        int32_t value = 0;
        r = KVL_ReadObjDicEntryInt(h, 0, &value, 4, 0x1000, 0);
        made.push_back({"KVL_ReadObjDicEntryInt",
                        {{"handle", int64_t{h}}, {"unit", 0}, {"size", 4}, {"index", 0x1000}, {"subindex", 0}},
                        {{"value", int64_t{value}}}, r, ""});
        // A refused call is recorded with its arguments too. NaN and -0.0 are values that ==
        // cannot check, which is what the string and bit comparisons in same() are for.
        r = KVL_SetSyringeParam(h, 2, kNaN, -0.0);
        made.push_back({"KVL_SetSyringeParam", {{"handle", int64_t{h}}, {"unit", 2}, {"innerDiameter", kNaN},
                        {"pistonStroke", -0.0}}, {}, r, "Argument is not a finite number"});
        // 5e-324 is the smallest positive double, so a writer that drops digits or rounds tiny
        // values to zero fails here.
        r = KVL_SetSyringeLimits(h, 2, -kInf, 5e-324);
        made.push_back({"KVL_SetSyringeLimits", {{"handle", int64_t{h}}, {"unit", 2}, {"limitMin", -kInf},
                        {"limitMax", 5e-324}}, {}, r, "Argument is not a finite number"});
        double level = 1.5;
        r = KVL_GetSyringeLevelIs(h, 7, &level);
        made.push_back({"KVL_GetSyringeLevelIs", {{"handle", int64_t{h}}, {"unit", 7}}, {{"level", level}}, r,
                        "Dosing unit index out of range"});
        r = KVL_GetSyringeLevelIs(h, 0, nullptr);
        made.push_back({"KVL_GetSyringeLevelIs", {{"handle", int64_t{h}}, {"unit", 0}}, {{"level", nullptr}}, r,
                        "A required pointer argument is null"});
        // The flow is both read and written through its pointer, so it belongs to both lists, and
        // a null pointer must show as null in each.
        r = KVL_GenerateFlow(h, 0, nullptr);
        made.push_back({"KVL_GenerateFlow", {{"handle", int64_t{h}}, {"unit", 0}, {"flow", nullptr}},
                        {{"flow", nullptr}}, r, "A required pointer argument is null"});
        char message[128];
        r = KVL_GetErrorMsg(-7, message, sizeof message);
        made.push_back({"KVL_GetErrorMsg", {{"code", -7}, {"size", 128}}, {{"buffer", std::string(message)}}, r, ""});
        // The buffer pointer is valid, but a size of 0 leaves no room for any text, so the record
        // must say null rather than repeat the message left there by the call before.
        r = KVL_GetErrorMsg(-7, message, 0);
        made.push_back({"KVL_GetErrorMsg", {{"code", -7}, {"size", 0}}, {{"buffer", nullptr}}, r,
                        "Text buffer size must be at least 1"});
        r = KVL_StopAllUnits(h);
        made.push_back({"KVL_StopAllUnits", {{"handle", int64_t{h}}}, {}, r, ""});
        r = KVL_CloseDevice(h);
        made.push_back({"KVL_CloseDevice", {{"handle", int64_t{h}}}, {}, r, ""});

        // The script's own sanity: the calls did what the simulated pumps do.
        EXPECT_EQ(made[0].result, 0);
        // The indices count the steps above from 0: 2 is the cut unit text, 4 the dose with its
        // flow as second output, 13 the level of unit 7. A step added or removed before them
        // shifts these numbers.
        EXPECT_EQ(made[2].result, -6);
        EXPECT_LT(std::get<double>(made[4].out[1].second), 1000.0);  // the flow, clamped
        EXPECT_EQ(made[13].result, -7);

        const std::vector<Value> written = records(file);
        ASSERT_EQ(written.size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            const Value& w = written[i];
            const Call& m = made[i];
            const std::string where = "record " + std::to_string(i + 1) + " " + m.function;
            EXPECT_EQ(w.find("seq")->integer(), static_cast<int64_t>(i + 1)) << where;
            EXPECT_EQ(w.find("fn")->text, m.function) << where;
            EXPECT_EQ(w.find("pid")->integer(), static_cast<int64_t>(getpid())) << where;
            EXPECT_EQ(w.find("result")->integer(), m.result) << where;
            expectArgs(w.find("in"), m.in, where + " in");
            expectArgs(w.find("out"), m.out, where + " out");
            const Value* error = w.find("error");
            // The presence of the error member is itself checked both ways: a negative result must
            // have it, any other result must not.
            if (m.result < 0) {
                ASSERT_TRUE(error) << where;
                EXPECT_EQ(error->text, m.error) << where;
            } else {
                EXPECT_FALSE(error) << where;
            }
            EXPECT_TRUE(std::regex_match(w.find("time")->text,
                                         std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
                << where;
            EXPECT_GE(w.find("dur")->number(), 0.0) << where;
            // The script runs on one thread, so the records stand in call order and their t may
            // stay equal but never fall.
            if (i > 0) {
                EXPECT_GE(w.find("t")->number(), written[i - 1].find("t")->number()) << where;
            }
        }
    });
    EXPECT_TRUE(c.passed()) << c.err;
    EXPECT_EQ(c.err, "");
}

// ---- the readable format, against the test target ----

TEST_F(TraceTest, TextLinesShowEveryArgument)
{
    const std::string file = path("run.txt");
    Child c = inChild(KVL_TEST_TARGET, file.c_str(), "text", [] {
        uint32_t h = 0;
        KVL_OpenDevice(1, &h);
        // The target writes 7 through each pointer that is not null, so an argument read and
        // written shows both values: volume appears as &0.5→7. The minus sign of the zero flow
        // must survive as &-0→7.
        double volume = 0.5, flow = -0.0;
        KVL_DoseVolume(5, 1, &volume, &flow);
        KVL_SetSyringeParam(5, 0, kNaN, -kInf);
        KVL_GetSyringeLevelIs(5, 0, nullptr);
        float pressure = 0;
        KVL_GetFlowRateIs(5, 2, nullptr);
        (void)pressure;
        // The target fills all three bytes with 0xFF, x, x, so only the size argument tells the
        // trace where the text ends. The byte that is not UTF-8 is expected as the escape \xff.
        char* small = new char[3];  // filled to the end with no terminator: read no further
        KVL_GetErrorMsg(-3, small, 3);
        delete[] small;
        char unit[4];
        KVL_GetFlowUnitString(5, 1, unit, sizeof unit, nullptr, 0);
        // 255 and 0xFFFFFFFF have their top bits set. They must be written as 255 and 4294967295,
        // which a signed reading would turn into negative numbers.
        KVL_SwitchValve(5, 0, 255);
        KVL_WriteDigOutputs(5, 1, 0xFFFFFFFFu);
        std::fflush(stdout);
        // Exiting here bypasses the end that the helper gives other children, so the exit status
        // has to carry the outcome of the expectations itself.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);  // a normal exit trims the reserved space
    });
    ASSERT_TRUE(c.passed()) << c.err;
    const char* expected[] = {
        R"(KVL_OpenDevice(mode=1, handle=&→7) = 0)",
        R"(KVL_DoseVolume(handle=5, unit=1, volume=&0.5→7, flow=&-0→7) = 0)",
        R"(KVL_SetSyringeParam(handle=5, unit=0, innerDiameter=NaN, pistonStroke=-Infinity) = 0)",
        R"(KVL_GetSyringeLevelIs(handle=5, unit=0, level=null) = 0)",
        R"(KVL_GetFlowRateIs(handle=5, unit=2, flow=null) = 0)",
        R"(KVL_GetErrorMsg(code=-3, buffer=&→"\xffxx", size=3) = 0)",
        R"(KVL_GetFlowUnitString(handle=5, unitIndex=1, shortText=&→"\xffxxx", shortSize=4, longText=null, longSize=0) = 0)",
        R"(KVL_SwitchValve(handle=5, unit=0, toOutput=255) = 0)",
        R"(KVL_WriteDigOutputs(handle=5, unit=1, word=4294967295) = 0)",
    };
    const std::string all = readFile(file);
    EXPECT_EQ(all.find("\n\n"), std::string::npos);
    // The ending is six bytes long, because µ takes two in UTF-8: space, two for µ, s, the bracket
    // and the newline. Together with the check for doubled newlines it shows that no reserved
    // space was left behind.
    EXPECT_EQ(all.substr(all.size() - 6), " µs)\n");
    const std::vector<std::string> got = lines(file);
    ASSERT_EQ(got.size(), std::size(expected));
    // The groups are the time, the sequence number, the thread and the call. Time, thread and
    // duration differ between runs, so only the number and the call are compared with fixed
    // values.
    const std::regex shape(R"((\d+\.\d{6}) #(\d+) \[(\d+)\] (.*)  \(\d+\.\d{3} µs\))");
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, shape)) << got[i];
        EXPECT_EQ(m[2].str(), std::to_string(i + 1));
        EXPECT_EQ(m[4].str(), expected[i]);
    }
}

// ---- a target that crashes inside a call ----

TEST_F(TraceTest, CrashInsideACallKeepsEveryEarlierRecord)
{
    const std::string file = path("crash.jsonl");
    Child c = inChild(KVL_TEST_TARGET, file.c_str(), nullptr, [] {
        uint32_t h = 0;
        KVL_OpenDevice(1, &h);
        double level = 0;
        KVL_GetSyringeLevelIs(h, 0, &level);
        KVL_GetNumberOfDosingUnits(h);
        float pressure = 0;
        KVL_GetPressureIs(h, 0, &pressure);  // crashes in the target
        std::fputs("not reached\n", stderr);
    });
    // The crash leaves no chance to flush or close anything, so each record must already be in the
    // file when its call returns. Four calls are made and three records expected: the one that
    // crashed never returned and has none.
    EXPECT_FALSE(c.passed());
    EXPECT_EQ(c.err.find("not reached"), std::string::npos);
    const std::vector<Value> written = records(file);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].find("seq")->integer(), 3);
    EXPECT_EQ(written[2].find("fn")->text, "KVL_GetNumberOfDosingUnits");
    EXPECT_EQ(written[1].find("out")->find("level")->integer(), 7);
}

// ---- the trace's own failures ----

TEST_F(TraceTest, OwnFailuresFailTheConnectionWithAClearText)
{
    const std::string missingDir = path("no/such/folder");
    const std::string missingTarget = missingDir + "/libkolvane_dll.so";
    const std::string unwritable = missingDir + "/trace.jsonl";
    // A failure to load the target leaves the trace file usable, so the failing calls are still
    // recorded. A bad file or format leaves nothing to record to, which is what recorded = false
    // stands for.
    struct Case {
        std::string target;  // empty: the default
        std::string file;    // empty: a file in the test's folder
        const char* format;
        int32_t code;
        std::string text;
        bool recorded;
    } cases[] = {
        {missingTarget, "", nullptr, -9000,
         "Call trace: the target pump library cannot be loaded (cannot open shared object file: No such file or "
         "directory): " + missingTarget,
         true},
        {"libm.so.6", "", nullptr, -9001, "Call trace: the target library lacks KVL_OpenDevice: libm.so.6", true},
        {KVL_TRACE_LIBRARY, "", nullptr, -9002,
         std::string("Call trace: the target library is the call trace itself: ") + KVL_TRACE_LIBRARY, true},
        {"", unwritable, nullptr, -9003,
         "Call trace: the trace file cannot be opened for writing (No such file or directory): " + unwritable, false},
        {"", "", "xml", -9004, "Call trace: unknown KOLVANE_TRACE_FORMAT 'xml' (use jsonl or text)", false},
    };
    for (const Case& k : cases) {
        const std::string file = k.file.empty() ? path("own.jsonl") : k.file;
        // The cases without a path of their own share own.jsonl, so the records of the case before
        // must be gone for the count below to hold.
        std::remove(file.c_str());
        Child c = inChild(k.target.empty() ? nullptr : k.target.c_str(), file.c_str(), k.format, [&] {
            uint32_t h = 0;
            EXPECT_EQ(KVL_OpenDevice(1, &h), k.code);
            EXPECT_EQ(h, 0u);
            char text[512] = {};
            EXPECT_EQ(KVL_GetErrorMsg(k.code, text, sizeof text), 0);
            EXPECT_EQ(std::string(text), k.text);
            // Twelve bytes hold eleven characters and the terminating zero, so the text is cut to
            // "Call trace:" and the call reports the cut with a code of its own.
            char small[12];
            EXPECT_EQ(KVL_GetErrorMsg(k.code, small, sizeof small), -9006);  // cut
            EXPECT_EQ(std::string(small), k.text.substr(0, 11));
            // The failure lasts: a second attempt gets the same code. The exact comparison of
            // standard error after the child ends shows that the message was not printed again.
            EXPECT_EQ(KVL_OpenDevice(1, &h), k.code);
            // Without a target every call answers the code; with one, the others reach it
            // (the simulator: no connection).
            EXPECT_EQ(KVL_GetNumberOfDosingUnits(1), k.recorded ? k.code : -1);
        });
        EXPECT_TRUE(c.passed()) << k.text;
        EXPECT_EQ(c.err, "kolvane_dll call trace: " + k.text + "\n");  // said once
        if (k.recorded) {
            const std::vector<Value> written = records(file);
            // Five records for the five calls in the child: two openings, two error texts and the
            // number of units.
            ASSERT_EQ(written.size(), 5u) << k.text;
            EXPECT_EQ(written[0].find("result")->integer(), k.code);
            EXPECT_EQ(written[0].find("error")->text, k.text);
        } else {
            EXPECT_EQ(readFile(file), "") << k.text;
        }
    }

    // A trace file that another traced process writes.
    const std::string file = path("busy.jsonl");
    // A flock lock belongs to the open file, not to the path, so the trace's own open of the same
    // file in the child conflicts with it. The descriptor must stay open until the child has
    // ended, since closing it frees the lock.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Child c = inChild(nullptr, file.c_str(), nullptr, [&] {
        uint32_t h = 0;
        EXPECT_EQ(KVL_OpenDevice(1, &h), -9003);
        char text[512] = {};
        KVL_GetErrorMsg(-9003, text, sizeof text);
        EXPECT_EQ(std::string(text),
                  "Call trace: the trace file cannot be opened for writing (in use by another traced process): " + file);
    });
    ::close(fd);
    EXPECT_TRUE(c.passed()) << c.err;
}

TEST_F(TraceTest, FullDiskEndsTheRecordingOnceAndChangesNoCall)
{
    const std::string file = path("full.jsonl");
    Child c = inChild(nullptr, file.c_str(), nullptr, [] {
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with "File too large" instead, which the trace can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};  // the file cannot grow past 1 MiB, as on a full disk
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        uint32_t h = 0;
        ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
        // The loop makes 8,000 calls, 8,002 with opening and closing, so the limit of 1,048,576
        // bytes leaves about 131 bytes for each. Shorter records could fit and the failure would
        // not occur. The second call in each round checks that error results also stay the same
        // after recording stops.
        for (int i = 0; i < 4000; ++i) {
            double level = 0;
            EXPECT_EQ(KVL_GetSyringeLevelMax(h, 0, &level), 0);
            EXPECT_GT(level, 10.0);
            EXPECT_EQ(KVL_GetSyringeLevelIs(h, 9, &level), -7);
        }
        EXPECT_EQ(KVL_CloseDevice(h), 0);
    });
    EXPECT_TRUE(c.passed()) << c.err;
    // The number of records that fit depends on their length, so the pattern accepts any count
    // from 1. It must match the whole of standard error, so a second message would fail the test.
    EXPECT_TRUE(std::regex_match(c.err, std::regex("kolvane_dll call trace: writing the trace file failed after "
                                                   "[1-9][0-9]* records \\(File too large\\); later calls are not "
                                                   "recorded: " + file + "\n")))
        << c.err;
    const std::vector<Value> written = records(file);  // whole records only
    ASSERT_GT(written.size(), 1000u);
    // Numbering starts at 1, so a last number equal to the count shows that no record was lost
    // before the recording stopped.
    EXPECT_EQ(written.back().find("seq")->integer(), static_cast<int64_t>(written.size()));
}

TEST_F(TraceTest, AFileCutShortWhileRecordingEndsTheRecordingNotTheProgram)
{
    const std::string file = path("cut.jsonl");
    Child c = inChild(nullptr, file.c_str(), nullptr, [&] {
        uint32_t h = 0;
        ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
        for (int i = 0; i < 100; ++i) {
            double level = 0;
            KVL_GetSyringeLevelMax(h, 0, &level);
        }
        // The file shrinks to nothing while the trace still has it in use. The remaining calls
        // must keep their results and the child must end normally, neither stopped by a signal nor
        // failing a call.
        ASSERT_EQ(::truncate(file.c_str(), 0), 0);  // as another program would
        for (int i = 0; i < 100; ++i) {
            double level = 0;
            EXPECT_EQ(KVL_GetSyringeLevelMax(h, 0, &level), 0);
        }
        EXPECT_EQ(KVL_CloseDevice(h), 0);
    });
    EXPECT_TRUE(c.passed()) << "status " << c.status << ": " << c.err;
    // The 101 records are the opening and the 100 calls before the cut. None of the calls after it
    // is counted.
    EXPECT_EQ(c.err, "kolvane_dll call trace: writing the trace file failed after 101 records (the file was cut "
                     "short by another program); later calls are not recorded: " + file + "\n");
}

// ---- two threads at once ----

TEST_F(TraceTest, TwoThreadsLeaveWholeRecords)
{
    for (const char* format : {"jsonl", "text"}) {
        const std::string file = path(std::string("threads.") + format);
        constexpr int kCalls = 2000;
        Child c = inChild(nullptr, file.c_str(), format, [] {
            uint32_t h = 0;
            ASSERT_EQ(KVL_OpenDevice(1, &h), 0);
            // Both threads wait here until the other has arrived, so their calls overlap instead
            // of one thread finishing before the other starts.
            std::latch start(2);
            auto work = [&](int32_t unit) {
                start.arrive_and_wait();
                for (int i = 0; i < kCalls; ++i) {
                    char s[32], l[64];
                    double level = 0;
                    KVL_GetFlowUnitString(h, unit, s, sizeof s, l, sizeof l);
                    KVL_GetSyringeLevelIs(h, unit, &level);
                }
            };
            std::thread a(work, 0), b(work, 1);
            a.join();
            b.join();
        });
        ASSERT_TRUE(c.passed()) << c.err;
        const std::vector<std::string> got = lines(file);
        // One opening plus 2 threads × 2,000 rounds × 2 calls makes 8,001 lines. A record torn or
        // merged by the other thread would change this count or fail the parsing below.
        ASSERT_EQ(got.size(), 1u + 4u * kCalls) << format;
        std::set<int64_t> seqs;
        std::set<std::string> threads;
        const std::regex text(R"(\d+\.\d{6} #(\d+) \[(\d+)\] KVL_\w+\(handle=1, unit.*\) = 0  \(\d+\.\d{3} µs\))");
        for (std::size_t i = 1; i < got.size(); ++i) {
            if (std::string(format) == "jsonl") {
                std::string error;
                auto v = kvltrace::json::parse(got[i], error);
                ASSERT_TRUE(v) << error << ": " << got[i];
                ASSERT_EQ(v->find("result")->integer(), 0) << got[i];
                seqs.insert(*v->find("seq")->integer());
                threads.insert(v->find("thread")->text);
            } else {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(got[i], m, text)) << got[i];
                seqs.insert(std::stoll(m[1].str()));
                threads.insert(m[2].str());
            }
        }
        // Records of two threads need not stand in the file in number order, so the numbers are
        // collected in a set. 8,000 distinct ones with 8,001 as the highest, beside the opening's
        // 1, mean that none is repeated or missing.
        EXPECT_EQ(seqs.size(), 4u * kCalls) << format;
        EXPECT_EQ(*seqs.rbegin(), 1 + 4 * kCalls) << format;
        EXPECT_EQ(threads.size(), 2u) << format;
    }
}

}  // namespace
