// The call trace's values, record lines and trace reading, without any library loaded.
#include "trace/json.h"
#include "trace/record.h"
#include "trace/trace_file.h"
#include "trace/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <tuple>

using namespace kvltrace;

namespace {

// appendReal adds to the end of a string, so a new one is made here for each value and the result
// holds that value's text alone.
std::string real(double d, Style style = Style::json)
{
    std::string s;
    appendReal(s, d, style);
    return s;
}

std::string jsonString(std::string_view bytes)
{
    std::string s;
    appendJsonString(s, bytes);
    return s;
}

std::string textString(std::string_view bytes)
{
    std::string s;
    appendTextString(s, bytes);
    return s;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes each value in both styles. They differ only for NaN and the infinities: JSON has no
// number for these, so they become quoted strings there, and the sign is kept in both styles.
TEST(TraceValues, DoublesAsShortestTextWithNonFiniteKept)
{
    struct Case {
        double value;
        const char* json;
        const char* text;
    } cases[] = {
        {0.1, "0.1", "0.1"},
        {100, "100", "100"},
        {50.01845117310329, "50.01845117310329", "50.01845117310329"},
        {-0.0, "-0", "-0"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {static_cast<double>(1.1f), "1.100000023841858", "1.100000023841858"},  // a float widened exactly
        {kNaN, "\"NaN\"", "NaN"},
        {-kNaN, "\"-NaN\"", "-NaN"},
        {kInf, "\"Infinity\"", "Infinity"},
        {-kInf, "\"-Infinity\"", "-Infinity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(real(c.value), c.json);
        EXPECT_EQ(real(c.value, Style::text), c.text);
    }
    // A float is widened, not rewritten from its short decimal form: 1.1f becomes
    // 1.100000023841858, never 1.1.
    EXPECT_EQ(valueOf(1.1f).real, static_cast<double>(1.1f));
}

// Draws random bit patterns instead of random values, so that every exponent is equally likely,
// the very small and very large ones included. About one pattern in 2048 is infinite or NaN and is
// skipped, since its JSON text is a quoted string and no number.
TEST(TraceValues, EveryFiniteDoubleReadsBackToTheSameBits)
{
    // The fixed seed gives the same patterns in each run, so a failure can be repeated.
    std::mt19937_64 random(12);
    for (int i = 0; i < 200000; ++i) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d))
            continue;
        const std::string s = real(d);
        double back = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
        // from_chars also reports success when it stops early, so the end pointer has to show that
        // the whole text was used.
        ASSERT_TRUE(ec == std::errc() && end == s.data() + s.size()) << s;
        // Compared as bits because -0.0 == 0.0 is true and would hide a lost sign.
        ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d)) << s;
    }
}

TEST(TraceValues, TextsEscapedNeverDropped)
{
    struct Case {
        std::string bytes;
        const char* json;
        const char* text;
    } cases[] = {
        {"plain", R"("plain")", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\n\r\t\x01\x7f", R"("\n\r\t\u0001\u007f")", R"("\n\r\t\x01\x7f")"},
        {std::string("a\0b", 3), R"("a\u0000b")", R"("a\x00b")"},
        {"\xC2\xB5l", "\"\xC2\xB5l\"", "\"\xC2\xB5l\""},                                // µl
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},          // U+1F600
        {"\xFF", R"("\udcff")", R"("\xff")"},                                          // never valid
        {"x\xC3", R"("x\udcc3")", R"("x\xc3")"},                                       // cut short
        {"\xC0\x80", R"("\udcc0\udc80")", R"("\xc0\x80")"},                            // overlong
        {"\xED\xA0\x80", R"("\udced\udca0\udc80")", R"("\xed\xa0\x80")"},              // surrogate
        {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
        {"\x80\xC2\xB5", "\"\\udc80\xC2\xB5\"", "\"\\x80\xC2\xB5\""},                  // stray continuation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(c.bytes), c.json);
        EXPECT_EQ(textString(c.bytes), c.text);
        std::string error;
        auto back = json::parse(jsonString(c.bytes), error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->text, c.bytes);
    }
}

// Lengths run from 0 to 11, so the empty string is covered as well. A quarter of the bytes are
// forced into 0x80 to 0xFF and half of the others land there by chance, about five in eight
// altogether, which gives many broken and some valid sequences.
TEST(TraceValues, AnyBytesSurviveJsonAndBack)
{
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x100);
        std::string error;
        auto back = json::parse(jsonString(bytes), error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(back->text, bytes);
    }
}

// The text ends at the first zero byte or at the given size, whichever comes first. A null pointer
// or a size of zero or less gives an empty text.
TEST(TraceValues, TextsReadWithinTheirBuffer)
{
    const char terminated[8] = "abc";
    const char full[3] = {'x', 'y', 'z'};  // no terminator within the buffer
    EXPECT_EQ(boundedText(nullptr, 10), "");
    EXPECT_EQ(boundedText(terminated, 0), "");
    EXPECT_EQ(boundedText(terminated, -1), "");
    EXPECT_EQ(boundedText(terminated, 8), "abc");
    EXPECT_EQ(boundedText(terminated, 2), "ab");
    // No zero byte comes within the size, so the size alone has to stop the read; going on would
    // leave the array.
    EXPECT_EQ(boundedText(full, 3), "xyz");
}

TEST(TraceValues, TimesAndMicroseconds)
{
    using namespace std::chrono;
    std::string s;
    // The fraction has six digits even when they are zeros, as the epoch below shows, so times
    // written this way have one length and sort as text.
    appendIsoTime(s, sys_days{2026y / December / 16} + 17h + 29min + 42s + 123456us);
    EXPECT_EQ(s, "2026-12-16T17:29:42.123456Z");
    s.clear();
    appendIsoTime(s, system_clock::time_point{});
    EXPECT_EQ(s, "1970-01-01T00:00:00.000000Z");
    // Nanoseconds go in and microseconds with three decimals come out: 1234 gives 1.234. The last
    // value does not fit in 32 bits. The first entry names the pair type, which the plain braces
    // after it take over.
    for (auto [ns, text] : {std::pair{0LL, "0.000"}, {7, "0.007"}, {1234, "1.234"}, {5000000001LL, "5000000.001"}}) {
        s.clear();
        appendMicros(s, ns);
        EXPECT_EQ(s, text);
    }
}

// A successful call with two plain inputs and two values passed in and out; the flow comes back
// lower than it was sent. The result and the error are left at their defaults, which the expected
// lines show as result 0 and no error text.
CallRecord doseRecord()
{
    CallRecord c;
    c.seq = 12;
    // JSON shows this in microseconds, 12345678.901, and the text line in seconds cut to six
    // decimals, 12.345678.
    c.sinceStartNs = 12'345'678'901;
    // One microsecond past midnight, so that the zeros in front of the fraction's last digit are
    // checked.
    c.wall = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::microseconds(1);
    c.pid = 40;
    c.thread = 41;
    c.function = "KVL_DoseVolume";
    c.argCount = 4;
    c.args[0] = {"handle", kvl::Dir::in, Value::ofInteger(1), {}};
    c.args[1] = {"unit", kvl::Dir::in, Value::ofInteger(0), {}};
    c.args[2] = {"volume", kvl::Dir::inout, Value::ofReal(0.5), Value::ofReal(0.5)};
    c.args[3] = {"flow", kvl::Dir::inout, Value::ofReal(100), Value::ofReal(50.0184511731033)};
    c.durationNs = 3250;
    return c;
}

// In JSON, "in" lists all four arguments and "out" only those the function can change. The text
// line puts both sides of such an argument together, as &100→50.0184511731033. The duration of
// 3250 ns shows as 3.250 µs in both.
TEST(TraceRecord, JsonAndTextLines)
{
    CallRecord c = doseRecord();
    std::string json, text;
    appendJson(json, c);
    appendText(text, c);
    EXPECT_EQ(json, R"({"seq":12,"t":12345678.901,"time":"2026-12-16T00:00:00.000001Z","pid":40,"thread":41,)"
                    R"("fn":"KVL_DoseVolume","in":{"handle":1,"unit":0,"volume":0.5,"flow":100},)"
                    R"("out":{"volume":0.5,"flow":50.0184511731033},"result":0,"dur":3.250})"
                    "\n");
    EXPECT_EQ(text, "12.345678 #12 [41] KVL_DoseVolume(handle=1, unit=0, volume=&0.5→0.5, "
                    "flow=&100→50.0184511731033) = 0  (3.250 µs)\n");

    c.result = -14;
    c.hasError = true;
    c.error = "Target \"beyond\"";
    // A null on both sides is written as plain null in the text line, without the & and the arrow.
    c.args[3].in = Value::null();
    c.args[3].out = Value::null();
    // The writers append, so the lines of the first round have to go before the strings are used
    // again.
    json.clear();
    text.clear();
    appendJson(json, c);
    appendText(text, c);
    EXPECT_NE(json.find(R"("flow":null},"out":{"volume":0.5,"flow":null},"result":-14,"dur":3.250,"error":"Target \"beyond\""})"),
              std::string::npos)
        << json;
    EXPECT_NE(text.find(R"(flow=null) = -14 "Target \"beyond\""  (3.250 µs))"), std::string::npos) << text;
}

// Object dictionary indices read as the dictionary writes them, in the text format; JSON keeps
// numbers. A value beyond an index's four digits (or negative) stays decimal.
TEST(TraceRecord, ObjectIndicesInHexadecimal)
{
    CallRecord c;
    c.function = "KVL_WriteObjDicEntryInt";
    c.argCount = 6;
    c.args[0] = {"handle", kvl::Dir::in, Value::ofInteger(1), {}};
    c.args[1] = {"unit", kvl::Dir::in, Value::ofInteger(0), {}};
    // Value and size stay decimal in the expected text although they are integers like the index:
    // the argument's name decides the format.
    c.args[2] = {"value", kvl::Dir::in, Value::ofInteger(34321), {}};
    c.args[3] = {"size", kvl::Dir::in, Value::ofInteger(2), {}};
    c.args[4] = {"index", kvl::Dir::in, Value::ofInteger(0x2F01), {}};
    c.args[5] = {"subindex", kvl::Dir::in, Value::ofInteger(0), {}};
    std::string json, text;
    appendJson(json, c);
    appendText(text, c);
    EXPECT_NE(text.find("(handle=1, unit=0, value=34321, size=2, index=0x2F01, subindex=0x00) = 0"), std::string::npos)
        << text;
    EXPECT_NE(json.find(R"("index":12033,"subindex":0})"), std::string::npos) << json;

    // The name sets the width, four digits for index and two for subindex. The first value past it
    // comes out decimal: 0x10000 as 65536 and 0x100 as 256.
    for (auto [name, value, shown] : {std::tuple{"index", 0x603F, "0x603F"}, {"index", 0x10000, "65536"},
                                      {"index", -1, "-1"}, {"subindex", 0x1A, "0x1A"}, {"subindex", 0x100, "256"}}) {
        std::string s;
        appendObjectIndex(s, name, value);
        EXPECT_EQ(s, shown) << name << " " << value;
    }
}

TEST(TraceJson, RejectsWhatIsNotJson)
{
    for (const char* bad : {"", "{", R"({"a":})", "[1,]", "01", "1.", "-", "nan", R"("\ud800")", R"("\udc00")",
                            R"("\x")", "\"a\nb\"", "\"\xFF\"", "{} {}", "tru"}) {
        std::string error;
        EXPECT_FALSE(json::parse(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // A hundred arrays inside each other are well-formed JSON, yet the parser limits the depth and
    // refuses them.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    std::string error;
    EXPECT_FALSE(json::parse(deep, error));
    auto v = json::parse(R"( {"n":-1.5e+3,"s":"\ud83d\ude00","a":[true,false,null],"i":9007199254740993} )", error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->find("n")->number(), -1500.0);
    EXPECT_EQ(v->find("s")->text, "\xF0\x9F\x98\x80");
    // This is 2^53 + 1. Read through a double it would come back as 9007199254740992.
    EXPECT_EQ(v->find("i")->integer(), 9007199254740993LL);  // beyond a double's whole numbers
    std::string back;
    json::write(back, *v);
    // A number is written with the text it was read from, so -1.5e+3 does not turn into -1500. The
    // surrogate pair comes out as the four UTF-8 bytes of its character.
    EXPECT_EQ(back, "{\"n\":-1.5e+3,\"s\":\"\xF0\x9F\x98\x80\",\"a\":[true,false,null],\"i\":9007199254740993}");
}

const char kTrace[] =
    R"({"seq":1,"t":10.000,"time":"2026-12-16T10:00:00.000010Z","pid":7,"thread":8,"fn":"KVL_OpenDevice","in":{"mode":1},"out":{"handle":1},"result":0,"dur":40.500})"
    "\n"
    R"({"seq":2,"t":60.000,"time":"2026-12-16T10:00:00.000060Z","pid":7,"thread":8,"fn":"KVL_GetSyringeLevelIs","in":{"handle":1,"unit":7},"out":{"level":null},"result":-7,"dur":0.250,"error":"Dosing unit index out of range"})"
    "\n"
    "not json\n"
    "\n"
    R"({"seq":3,"t":70.000,"time":"2026-12-16T10:00:00.000070Z","pid":7,"thread":9,"fn":"KVL_GetSyringeLevelIs","in":{"handle":1,"unit":0},"out":{"level":"NaN"},"result":0,"dur":1.250})"
    "\n"
    R"({"seq":4,"t":80.000,"time":"2026-12-16T10:00:00.000080Z","pid":7,"thread":8,"fn":"KVL_GetSyringeLevelIs","in":{"handle":1,"unit":9},"out":{"level":null},"result":-7,"dur":0.500,"error":"Dosing unit index out of range"})"
    "\n"
    R"({"seq":5,"t":90.000,"time":"2026-12-16T10:00:00.000090Z","pid":7,"thread":8,"fn":"KVL_Stop",)";  // cut short

// Each call reads from a new stream, so a test gets the whole sample whatever ran before it.
Trace readSample()
{
    std::istringstream in(kTrace);
    return readTrace(in);
}

TEST(TraceFile, ReadsCallsAndNamesOtherLines)
{
    Trace t = readSample();
    ASSERT_EQ(t.calls.size(), 4u);
    EXPECT_EQ(t.calls[1].function, "KVL_GetSyringeLevelIs");
    EXPECT_EQ(t.calls[1].result, -7);
    EXPECT_EQ(t.calls[1].error, "Dosing unit index out of range");
    EXPECT_EQ(t.calls[2].thread, 9);
    EXPECT_EQ(t.calls[2].out.find("level")->text, "NaN");
    ASSERT_EQ(t.problems.size(), 2u);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // problem begins with this line number.
    EXPECT_EQ(t.problems[0].rfind("line 3: ", 0), 0u) << t.problems[0];
    EXPECT_EQ(t.problems[1].rfind("line 7: ", 0), 0u) << t.problems[1];
}

// The columns are calls, errors, total, mean and longest time. KVL_GetSyringeLevelIs took 0.250 +
// 1.250 + 0.500 = 2.000 µs in three calls, so its mean is 0.667. The 2 passed to summary limits
// the list of slowest calls.
TEST(TraceFile, SummaryPerFunctionErrorsAndSlowest)
{
    const std::string s = summary(readSample(), 2);
    for (const char* expected : {
             "4 calls from 2 thread(s), 42.500 µs in the library, 2 error(s)\n",
             "2 line(s) were not call records\n",
             "  KVL_OpenDevice                          1       0        40.500      40.500      40.500\n",
             "  KVL_GetSyringeLevelIs                   3       2         2.000       0.667       1.250\n",
             "  -7: 2 ×, in KVL_GetSyringeLevelIs (2)\n      \"Dosing unit index out of range\"\n",
             "Slowest calls\n        40.500 µs  #1 KVL_OpenDevice = 0  at 2026-12-16T10:00:00.000010Z [8]\n"
             "         1.250 µs  #3 KVL_GetSyringeLevelIs = 0  at 2026-12-16T10:00:00.000070Z [9]\n",
         })
        EXPECT_NE(s.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << s;
    // The two spaces after each name match its row in the table; in the list of slowest calls a
    // single space follows the name.
    EXPECT_LT(s.find("KVL_OpenDevice  "), s.find("KVL_GetSyringeLevelIs  "));  // by total time
    EXPECT_EQ(s.find("#4 "), std::string::npos);                             // only the two slowest
}

TEST(TraceFile, EveryJsonEscapeOfAStringReadsBack)
{
    const std::string line = R"({"seq":1,"t":1,"time":"x","pid":1,"thread":1,"fn":"KVL_GetErrorMsg","in":{},)"
                             R"("out":{"buffer":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\udcff"},"result":-1,"dur":1,)"
                             R"("error":"a\/b"})";
    std::istringstream in(line + "\n");
    const Trace t = readTrace(in);
    // The message takes the first problem only if there is one, since indexing an empty list would
    // fail in its own way.
    ASSERT_EQ(t.calls.size(), 1u) << (t.problems.empty() ? "" : t.problems[0]);
    EXPECT_EQ(t.calls[0].out.find("buffer")->text, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xFF");
    EXPECT_EQ(t.calls[0].error, "a/b");
}

TEST(TraceFile, OneCodeUnderSeveralTextsIsCountedPerText)
{
    std::string lines;
    const char* texts[] = {"first", "second", "first", "second", "second"};
    for (int i = 0; i < 5; ++i)
        lines += R"({"seq":)" + std::to_string(i + 1) + R"(,"t":1,"time":"x","pid":1,"thread":1,"fn":"KVL_Stop",)" +
                 R"("in":{},"out":{},"result":-7,"dur":1,"error":")" + texts[i] + "\"}\n";
    std::istringstream in(lines);
    // Five calls share the code -7, split into 2 and 3 by their text. With 0 no slowest calls are
    // asked for.
    const std::string s = summary(readTrace(in), 0);
    EXPECT_NE(s.find("  -7: 5 ×, in KVL_Stop (5)\n      \"first\" (2)\n      \"second\" (3)\n"), std::string::npos) << s;
}

TEST(TraceFile, TraceEventsOpenAsJson)
{
    std::string error;
    auto doc = json::parse(traceEvents(readSample()), error);
    ASSERT_TRUE(doc) << error;
    const json::Value* events = doc->find("traceEvents");
    ASSERT_TRUE(events && events->is(json::Value::Type::array));
    ASSERT_EQ(events->items.size(), 5u);  // the process name, then the four calls
    EXPECT_EQ(events->items[0].find("ph")->text, "M");
    // Entry 0 is the process name, so entry 2 is the second call of the sample.
    const json::Value& e = events->items[2];
    EXPECT_EQ(e.find("name")->text, "KVL_GetSyringeLevelIs");
    EXPECT_EQ(e.find("ph")->text, "X");
    // Times are compared as text because a parsed number keeps its digits. Both fields are
    // microseconds in the trace event format, as t and dur are in the record, so no conversion
    // shows.
    EXPECT_EQ(e.find("ts")->text, "60.000");
    EXPECT_EQ(e.find("dur")->text, "0.250");
    EXPECT_EQ(e.find("pid")->integer(), 7);
    EXPECT_EQ(e.find("tid")->integer(), 8);
    const json::Value* args = e.find("args");
    EXPECT_EQ(args->find("seq")->integer(), 2);
    EXPECT_EQ(args->find("in")->find("unit")->integer(), 7);
    EXPECT_EQ(args->find("result")->integer(), -7);
    EXPECT_EQ(args->find("error")->text, "Dosing unit index out of range");
}

}  // namespace
