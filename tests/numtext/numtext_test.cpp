// The number and text conventions, checked against tables of exact texts and, for the float
// texts, against the C library's own conversions run in the "C" locale.
#include "numtext/numtext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using numtext::formatFixed6;
using numtext::formatFloat;
using numtext::parseFloat;
using numtext::parseInt32;
using numtext::parseInt64;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinDenormal = std::numeric_limits<double>::denorm_min();

// Bitwise equality, so that 0 and -0 differ.
bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string describe(std::optional<double> v)
{
    if (!v)
        return "(fails)";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", *v);
    return buffer;
}

// The value rounded to 15 significant digits, by the C library in the "C" locale whatever the
// process locale: the reference for reading a general float text back. Empty when the rounded
// value lies beyond the double range.
std::optional<double> roundedTo15(double value)
{
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    const double rounded = std::strtod(buffer, nullptr);
    uselocale(previous);
    freelocale(cLocale);
    if (std::isinf(rounded))
        return std::nullopt;
    return rounded;
}

// Switches the whole process to a German locale (comma separator) for one test, as Qt does at
// start, and back to "C" afterwards. When the machine has no such locale it compiles one into a
// temporary folder with localedef.
class CommaLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (trySet())
            return;
        folder_ = std::filesystem::temp_directory_path() / ("numtext_locale_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            setenv("LOCPATH", folder_.c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    }

    void SetUp() override
    {
        if (!trySet())
            GTEST_SKIP() << "no German locale can be had on this machine";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        char probe[32];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the C library should now follow the comma locale";
    }

    void TearDown() override { std::setlocale(LC_ALL, "C"); }

private:
    static bool trySet()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr)
                return true;
        }
        return false;
    }

    static inline std::filesystem::path folder_;
};

// ---------------------------------------------------------------------------------------------
// General float text

struct FloatTextCase {
    double value;
    char separator;
    const char* text;
};

TEST(FormatFloat, ExactTexts)
{
    const FloatTextCase cases[] = {
        {0.0, '.', "0"},
        {-0.0, '.', "0"},
        {1.5, '.', "1.5"},
        {1.5, ',', "1,5"},
        {-2.5, ',', "-2,5"},
        {100.0, '.', "100"},
        {0.1, '.', "0.1"},
        {12345.678, ',', "12345,678"},
        // The fixed-point range is 0.0001 up to 15 integer digits.
        {0.001, '.', "0.001"},
        {0.0001, '.', "0.0001"},
        {0.00012345, ',', "0,00012345"},
        {0.00001, '.', "1E-5"},
        {0.000015, '.', "1.5E-5"},
        {-0.000015, ',', "-1,5E-5"},
        {123456789012345.0, '.', "123456789012345"},
        {999999999999999.0, '.', "999999999999999"},
        {100000000000000.0, '.', "100000000000000"},
        {1234567890123456.0, '.', "1.23456789012346E15"},
        {1e15, '.', "1E15"},
        {1e100, '.', "1E100"},
        {-1.25e-100, ',', "-1,25E-100"},
        // Rounding that carries into a new digit, and with it a new exponent.
        {std::nextafter(1.0, 0.0), '.', "1"},
        {std::nextafter(1e15, 0.0), '.', "1E15"},
        {0.00009999999999999999, '.', "0.0001"},
        {9.9999999999999999e22, '.', "1E23"},
        // 15 digits from the exact binary value: a widened float shows its own digits.
        {static_cast<double>(0.1f), '.', "0.100000001490116"},
        {static_cast<double>(-3.3f), ',', "-3,29999995231628"},
        {1.0 / 3.0, ',', "0,333333333333333"},
        {2.0 / 3.0, '.', "0.666666666666667"},
        // The extremes and the denormals.
        {kMax, '.', "1.79769313486232E308"},
        {-kMax, ',', "-1,79769313486232E308"},
        {kMinNormal, '.', "2.2250738585072E-308"},
        {kMinDenormal, '.', "4.94065645841247E-324"},
        {-kMinDenormal, ',', "-4,94065645841247E-324"},
        {std::nextafter(kMinNormal, 0.0), '.', "2.2250738585072E-308"},
        {kInf, '.', "INF"},
        {-kInf, ',', "-INF"},
        {kNaN, '.', "NAN"},
        {-kNaN, ',', "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFloat(c.value, c.separator), c.text) << "value " << describe(c.value);
}

// ---------------------------------------------------------------------------------------------
// Fixed "%.6f" text and the integer texts

TEST(FormatFixed6, ExactTexts)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.000000"},
        {1.5, "1.500000"},
        {-2.25, "-2.250000"},
        {1000000.25, "1000000.250000"},
        {123456789.123456789, "123456789.123457"},
        {0.0000015, "0.000002"},
        {1e-7, "0.000000"},
        // As C prints it: the sign follows the sign bit, also when the digits are all zero.
        {-0.0, "-0.000000"},
        {-1e-9, "-0.000000"},
        {kInf, "+INF"},
        {-kInf, "-INF"},
        {kNaN, "+NAN"},
        {-kNaN, "-NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFixed6(c.value), c.text) << "value " << describe(c.value);

    const std::string largest = formatFixed6(kMax);
    EXPECT_EQ(largest.size(), 309u + 7u);
    EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
    EXPECT_EQ(largest.substr(largest.size() - 7), ".000000");
}

TEST(FormatIntegers, ExactTexts)
{
    EXPECT_EQ(numtext::formatInt(0), "0");
    EXPECT_EQ(numtext::formatInt(-5), "-5");
    EXPECT_EQ(numtext::formatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(numtext::formatMillivolts(1234), "1234 mV");
    EXPECT_EQ(numtext::formatMillivolts(-32768), "-32768 mV");
    EXPECT_EQ(numtext::formatHexWord(0), "0x0000");
    EXPECT_EQ(numtext::formatHexWord(0xab), "0x00AB");
    EXPECT_EQ(numtext::formatHexWord(0x1A2B3), "0x1A2B3");
    EXPECT_EQ(numtext::formatHex8(10), "0000000A");
    EXPECT_EQ(numtext::formatHex8(0x7FFFFFFF), "7FFFFFFF");
    EXPECT_EQ(numtext::formatHex8(-1), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(numtext::formatHex8(std::numeric_limits<int32_t>::min()), "FFFFFFFF80000000");
}

// Once Qt has set the process locale, printf writes commas; none of these texts may follow it.
TEST_F(CommaLocale, TextsIgnoreTheProcessLocale)
{
    EXPECT_EQ(formatFixed6(1.5), "1.500000");
    EXPECT_EQ(formatFixed6(-1234.25), "-1234.250000");
    EXPECT_EQ(formatFloat(1.5, '.'), "1.5");
    EXPECT_EQ(formatFloat(1.5e-20, '.'), "1.5E-20");
    EXPECT_EQ(numtext::formatMillivolts(-7), "-7 mV");
    EXPECT_EQ(parseFloat("1.5", '.'), 1.5);
    EXPECT_EQ(parseFloat("1,5", '.'), std::nullopt);
    EXPECT_EQ(parseFloat("2,5E-1", ','), 0.25);
    EXPECT_EQ(parseFloat("2.5", ','), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Float from text

struct ParseFloatCase {
    const char* text;
    char separator;
    std::optional<double> value;
};

TEST(ParseFloat, Grammar)
{
    const auto fails = std::optional<double>();
    const ParseFloatCase cases[] = {
        {"0", '.', 0.0},
        {"1.5", '.', 1.5},
        {"1,5", ',', 1.5},
        {"-1.5", '.', -1.5},
        {"+1.5", '.', 1.5},
        {"   -1,5E3   ", ',', -1500.0},
        {"1 ", '.', 1.0},
        {"00000000000000000000012", '.', 12.0},
        {"0.1", '.', 0.1},
        {"123456789012345678901234567890", '.', 123456789012345678901234567890.0},
        // Digits may be missing on either side of the separator; a separator alone reads 0.
        {".5", '.', 0.5},
        {"5.", '.', 5.0},
        {".", '.', 0.0},
        {"-,", ',', -0.0},
        {",E7", ',', 0.0},
        // The exponent: either letter, optional sign, digits that may be missing.
        {"1E3", '.', 1000.0},
        {"1e-3", '.', 0.001},
        {"1e+2", '.', 100.0},
        {"1e", '.', 1.0},
        {"1E+", '.', 1.0},
        {"1e- ", '.', 1.0},
        {"1E0000000000000000002", '.', 100.0},
        // Only the user's separator, no thousands separators, the space character only.
        {"1.5", ',', fails},
        {"1,5", '.', fails},
        {"1,000.5", '.', fails},
        {"1 000", '.', fails},
        {"1.2.3", '.', fails},
        {"\t1", '.', fails},
        {"1\t", '.', fails},
        {"1\n", '.', fails},
        // Neither digit nor separator, or something else left over.
        {"", '.', fails},
        {"   ", '.', fails},
        {"+", '.', fails},
        {"-", '.', fails},
        {"+-1", '.', fails},
        {"E5", '.', fails},
        {"e", '.', fails},
        {"0x10", '.', fails},
        {"1e1.5", '.', fails},
        {"1E5 5", '.', fails},
        {"INF", '.', fails},
        {"NAN", '.', fails},
        {"1d", '.', fails},
        // Exponent digits are read while the exponent is below 500; a digit left over fails.
        {"0E499", '.', 0.0},
        {"0E500", '.', 0.0},
        {"0E4999", '.', 0.0},
        {"0E5000", '.', fails},
        {"1E-499", '.', 0.0},
        {"-1E-500", '.', -0.0},
        {"1E-5000", '.', fails},
        {"1E-308", '.', 1e-308},
        // Beyond the double range fails (the extended range is wider still); underflow rounds.
        {"1E499", '.', fails},
        {"1E500", '.', fails},
        {"1E4999", '.', fails},
        {"1E5000", '.', fails},
        {"1.7976931348623157E308", '.', kMax},
        {"-1.7976931348623158E308", '.', -kMax},
        {"1.7976931348623159E308", '.', fails},
        {"1.79769313486232E308", '.', fails},
        {"-1E309", '.', fails},
        {"2.2250738585072011E-308", '.', std::nextafter(kMinNormal, 0.0)},
        {"4.9406564584124654E-324", '.', kMinDenormal},
        {"2.4703282292062328E-324", '.', kMinDenormal},
        {"2.4703282292062327E-324", '.', 0.0},
        {"-1E-400", '.', -0.0},
        // Correct rounding at a tie between two doubles: to even.
        {"9007199254740993", '.', 9007199254740992.0},
        {"9007199254740995", '.', 9007199254740996.0},
    };
    for (const auto& c : cases) {
        const auto got = parseFloat(c.text, c.separator);
        const bool ok = got.has_value() == c.value.has_value()
                        && (!got || sameDouble(*got, *c.value));
        EXPECT_TRUE(ok) << "text [" << c.text << "] separator " << c.separator << ": got "
                        << describe(got) << ", expected " << describe(c.value);
    }
}

// A million digits read in linear time, and a digit far down still decides the rounding.
TEST(ParseFloat, VeryLongTexts)
{
    const std::string million(1000000, '0');

    EXPECT_EQ(parseFloat("9007199254740993." + million, '.'), 9007199254740992.0);
    EXPECT_EQ(parseFloat("9007199254740993." + million + "1", '.'), 9007199254740994.0);
    EXPECT_EQ(parseFloat("1" + million, '.'), std::nullopt);
    EXPECT_EQ(parseFloat("0," + million + "1", ','), 0.0);
    EXPECT_EQ(parseFloat(million + "1.5" + million, '.'), 1.5);
    EXPECT_EQ(parseFloat("0." + std::string(1000000, '3'), '.'), 1.0 / 3.0);
    EXPECT_EQ(parseFloat(std::string(1000000, '9'), '.'), std::nullopt);
    EXPECT_EQ(parseFloat(std::string(1000000, ' ') + "7" + std::string(1000000, ' '), '.'), 7.0);
    EXPECT_EQ(parseFloat("1E" + million + "1", '.'), 10.0);
    EXPECT_EQ(parseFloat(std::string(1000000, '1') + "x", '.'), std::nullopt);
}

// Reading the general float text back gives the value rounded to 15 digits.
void checkRoundTrip(char separator)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> decade(-5.0, 17.0);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        double value;
        if (i % 2 == 0) {
            // Any bit pattern: every exponent, denormals included.
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                continue;
        } else {
            // The fixed-point range and its borders.
            value = std::pow(10.0, decade(random)) * ((random() & 1) ? -1.0 : 1.0);
        }
        const std::string text = formatFloat(value, separator);
        const auto expected = roundedTo15(value);
        const auto got = parseFloat(text, separator);
        ASSERT_EQ(got.has_value(), expected.has_value()) << text;
        if (got && !sameDouble(*got, *expected) && !(*got == 0 && *expected == 0))
            FAIL() << "value " << describe(value) << " text " << text << " read " << describe(got)
                   << ", expected " << describe(expected);
        ++checked;
    }
    EXPECT_GT(checked, 190000);
}

TEST(ParseFloat, RoundTripPeriod)
{
    checkRoundTrip('.');
}

TEST_F(CommaLocale, RoundTripComma)
{
    checkRoundTrip(',');
}

TEST_F(CommaLocale, RoundTripPeriodUnderACommaLocale)
{
    checkRoundTrip('.');
}

// ---------------------------------------------------------------------------------------------
// Integers from text

struct ParseIntCase {
    const char* text;
    std::optional<int64_t> value;
};

TEST(ParseInt32, Grammar)
{
    const auto fails = std::optional<int64_t>();
    const ParseIntCase cases[] = {
        {"0", 0},
        {"123", 123},
        {"-123", -123},
        {"+123", 123},
        {"-0", 0},
        {"   42", 42},
        {"00000000000000000000042", 42},
        // Every hexadecimal prefix, digits of either case.
        {"$ff", 255},
        {"xFf", 255},
        {"XfF", 255},
        {"0xFF", 255},
        {"0Xab", 171},
        {"-$10", -16},
        {"+0x10", 16},
        {"  $7FFFFFFF", 2147483647},
        // Hexadecimal is a 32-bit pattern with any number of leading zeros, a minus negating it.
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"$80000000", -2147483648},
        {"-$80000000", -2147483648},
        {"$0000000000000000FFFFFFFF", -1},
        {"$100000000", fails},
        {"0x1FFFFFFFF", fails},
        // Decimal must fit the signed width.
        {"2147483647", 2147483647},
        {"2147483648", fails},
        {"-2147483648", -2147483648},
        {"-2147483649", fails},
        {"99999999999999999999999", fails},
        // Nothing after the digits, not even a space; empty, lone signs and prefixes fail.
        {"42 ", fails},
        {"$ff ", fails},
        {"", fails},
        {"   ", fails},
        {"+", fails},
        {"-", fails},
        {"$", fails},
        {"x", fails},
        {"X", fails},
        {"0x", fails},
        {"0X", fails},
        {"-$", fails},
        {" +0x", fails},
        // Anything else.
        {"--1", fails},
        {"+-1", fails},
        {"- 1", fails},
        {"$-1", fails},
        {"0x 1", fails},
        {"\t1", fails},
        {"1a", fails},
        {"0x1g", fails},
        {"12.0", fails},
        {"1e3", fails},
        {"00x1", fails},
        {"x0x1", fails},
        {"$$1", fails},
        {"#1", fails},
    };
    for (const auto& c : cases) {
        const auto got = parseInt32(c.text);
        if (c.value)
            EXPECT_EQ(got, std::optional<int32_t>(static_cast<int32_t>(*c.value))) << "[" << c.text << "]";
        else
            EXPECT_EQ(got, std::nullopt) << "[" << c.text << "]";
    }
}

TEST(ParseInt64, Grammar)
{
    const auto fails = std::optional<int64_t>();
    const ParseIntCase cases[] = {
        {"2147483648", 2147483648},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", fails},
        {"-9223372036854775809", fails},
        {"$FFFFFFFF", 4294967295},
        {"-$FFFFFFFF", -4294967295},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"-0xFFFFFFFFFFFFFFFF", 1},
        {"x8000000000000000", std::numeric_limits<int64_t>::min()},
        {"$00000000FFFFFFFFFFFFFFFF", -1},
        {"$10000000000000000", fails},
        {" -12", -12},
        {"12 ", fails},
        {"0X", fails},
        {"", fails},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInt64(c.text), c.value) << "[" << c.text << "]";
}

TEST(ToInt, FailureCarriesTheMessage)
{
    EXPECT_EQ(numtext::toInt32("$FFFFFFFF"), -1);
    EXPECT_EQ(numtext::toInt64("$FFFFFFFF"), 4294967295);

    const struct {
        const char* text;
        bool wide;
    } failures[] = {{"12 ", false}, {"", false}, {"%s%n%d", false}, {"2147483648", false},
                    {"0x", true}, {"9223372036854775808", true}};
    for (const auto& f : failures) {
        const std::string expected = std::string("'") + f.text + "' ist kein g\xC3\xBCltiger Integerwert";
        try {
            if (f.wide)
                numtext::toInt64(f.text);
            else
                numtext::toInt32(f.text);
            ADD_FAILURE() << "no exception for [" << f.text << "]";
        } catch (const numtext::ConvertError& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
}

TEST(SeparatorFromLocaleText, OneByteOrPeriod)
{
    EXPECT_EQ(numtext::separatorFromLocaleText(","), ',');
    EXPECT_EQ(numtext::separatorFromLocaleText("."), '.');
    EXPECT_EQ(numtext::separatorFromLocaleText(""), '.');
    EXPECT_EQ(numtext::separatorFromLocaleText(", "), '.');
    EXPECT_EQ(numtext::separatorFromLocaleText("\xD9\xAB"), '.');  // Arabic decimal separator
}

TEST(IsoTimeUtc, DigitsCutOff)
{
    using namespace std::chrono;
    const system_clock::time_point afternoon = sys_days{2026y / December / 16} + 17h + 29min + 42s + 123456789ns;
    const struct {
        system_clock::time_point time;
        int digits;
        const char* text;
    } cases[] = {
        {afternoon, 6, "2026-12-16T17:29:42.123456Z"},
        {afternoon, 3, "2026-12-16T17:29:42.123Z"},
        {afternoon, 9, "2026-12-16T17:29:42.123456789Z"},
        {afternoon, 0, "2026-12-16T17:29:42Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999999ns, 3, "2024-02-29T23:59:59.999Z"},
        {sys_days{2024y / March / 1} + 5ms, 6, "2024-03-01T00:00:00.005000Z"},
        {system_clock::time_point{}, 6, "1970-01-01T00:00:00.000000Z"},
        {system_clock::time_point{} - 1ns, 6, "1969-12-31T23:59:59.999999Z"},
        {system_clock::time_point{} - 1ns, 3, "1969-12-31T23:59:59.999Z"},
        {sys_days{1901y / January / 2} + 3h + 4min + 5s + 6ms, 3, "1901-01-02T03:04:05.006Z"},
    };
    for (const auto& c : cases) {
        std::string out = "at ";
        numtext::appendIsoTimeUtc(out, c.time, c.digits);
        EXPECT_EQ(out, std::string("at ") + c.text) << c.digits << " digits";
    }
}

}  // namespace
