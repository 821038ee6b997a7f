// The window's number and text conventions. Everything here is locale-independent: digits are
// produced by std::to_chars and read by std::from_chars, never by printf or strtod, which follow
// the process locale once Qt has set it.
#include "numtext/numtext.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace numtext {

namespace {

// The decimal digits of a finite, non-zero magnitude rounded to 15 significant digits, trailing
// zeros dropped, and the exponent e for which the value is 0.d1d2... x 10^e.
struct Digits15 {
    std::string digits;
    int exponent = 0;
};

Digits15 roundTo15(double magnitude)
{
    // "d.dddddddddddddde+ddd": at most 1 + 1 + 14 + 2 + 3 characters.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, 14);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    Digits15 out;
    const std::size_t ePos = text.find('e');
    for (std::size_t i = 0; i < ePos; ++i) {
        if (text[i] != '.')
            out.digits.push_back(text[i]);
    }
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();

    int exponent10 = 0;
    const char* first = text.data() + ePos + 1;
    if (*first == '+')
        ++first;  // from_chars accepts a minus sign only
    std::from_chars(first, text.data() + text.size(), exponent10);
    out.exponent = exponent10 + 1;
    return out;
}

std::string upperHex(uint64_t value, std::size_t minDigits)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string reversed;
    do {
        reversed.push_back(kHexDigits[value & 0xFU]);
        value >>= 4;
    } while (value != 0);
    while (reversed.size() < minDigits)
        reversed.push_back('0');
    return std::string(reversed.rbegin(), reversed.rend());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Shared integer reader for both widths. Bits is 32 or 64; the result is the value as a bit
// pattern of that width, held in the low bits of a uint64_t.
std::optional<uint64_t> parseIntBits(std::string_view text, unsigned bits)
{
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    const uint64_t mask = bits == 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0'
               && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }

    if (pos >= text.size())
        return std::nullopt;  // empty, a sign alone or a prefix alone

    uint64_t value = 0;
    if (hex) {
        const uint64_t topNibble = uint64_t{0xF} << (bits - 4);
        for (; pos < text.size(); ++pos) {
            const int digit = hexValue(text[pos]);
            if (digit < 0)
                return std::nullopt;
            if ((value & topNibble) != 0)
                return std::nullopt;  // more than the width's significant bits
            value = (value << 4) | static_cast<uint64_t>(digit);
        }
        if (negative)
            value = (~value + 1) & mask;
        return value;
    }

    // Decimal: the magnitude may reach 2^(bits-1) when negative, 2^(bits-1) - 1 otherwise.
    const uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    for (; pos < text.size(); ++pos) {
        if (!isDigit(text[pos]))
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(text[pos] - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative)
        value = (~value + 1) & mask;
    return value;
}

// value (not negative) with at least `width` digits, zeros in front.
void appendPadded(std::string& out, int64_t value, int width)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    for (auto length = r.ptr - digits; length < width; ++length)
        out += '0';
    out.append(digits, r.ptr);
}

}  // namespace

std::string formatFloat(double value, char separator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";  // negative zero too

    const Digits15 rounded = roundTo15(std::fabs(value));
    const std::string& d = rounded.digits;
    const int e = rounded.exponent;

    std::string out;
    if (std::signbit(value))
        out.push_back('-');

    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            out.push_back('0');
            out.push_back(separator);
            out.append(static_cast<std::size_t>(-e), '0');
            out += d;
        } else if (d.size() <= static_cast<std::size_t>(e)) {
            out += d;
            out.append(static_cast<std::size_t>(e) - d.size(), '0');
        } else {
            out.append(d, 0, static_cast<std::size_t>(e));
            out.push_back(separator);
            out.append(d, static_cast<std::size_t>(e));
        }
        return out;
    }

    out.push_back(d[0]);
    if (d.size() > 1) {
        out.push_back(separator);
        out.append(d, 1);
    }
    out.push_back('E');
    const int shown = e - 1;
    if (shown < 0)
        out.push_back('-');
    out += std::to_string(shown < 0 ? -shown : shown);
    return out;
}

std::string formatFixed6(double value)
{
    if (std::isnan(value))
        return std::signbit(value) ? "-NAN" : "+NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "+INF";
    // Like C's "%.6f": the sign follows the sign bit, so negative zero and tiny negative values
    // show "-0.000000". The largest double has 309 integer digits.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 6);
    return std::string(buffer.data(), result.ptr);
}

std::string formatInt(int64_t value)
{
    return std::to_string(value);
}

std::string formatMillivolts(int32_t value)
{
    return std::to_string(value) + " mV";
}

std::string formatHexWord(uint32_t value)
{
    return "0x" + upperHex(value, 4);
}

std::string formatHex8(int32_t value)
{
    return upperHex(static_cast<uint64_t>(static_cast<int64_t>(value)), 8);
}

std::optional<double> parseFloat(std::string_view text, char separator)
{
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size && text[pos] == ' ')
        ++pos;

    bool negative = false;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    // The significant digits (leading zeros dropped) and the decimal exponent of the value as
    // 0.d1d2... x 10^exponent. Only the first kKeptDigits digits matter for the correctly rounded
    // double; the rest count only as "something non-zero follows".
    constexpr std::size_t kKeptDigits = 800;
    std::string significant;
    bool droppedNonZero = false;
    int64_t exponent = 0;
    bool sawDigit = false;
    bool sawSeparator = false;

    for (; pos < size; ++pos) {
        const char c = text[pos];
        if (c == separator && !sawSeparator) {
            sawSeparator = true;
            continue;
        }
        if (!isDigit(c))
            break;
        sawDigit = true;
        if (significant.empty() && c == '0') {
            if (sawSeparator)
                --exponent;  // a leading zero after the separator
            continue;
        }
        if (!sawSeparator)
            ++exponent;
        if (significant.size() < kKeptDigits)
            significant.push_back(c);
        else if (c != '0')
            droppedNonZero = true;
    }
    if (!sawDigit && !sawSeparator)
        return std::nullopt;

    if (pos < size && (text[pos] == 'E' || text[pos] == 'e')) {
        ++pos;
        bool exponentNegative = false;
        if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
            exponentNegative = text[pos] == '-';
            ++pos;
        }
        int scale = 0;
        while (pos < size && isDigit(text[pos]) && scale < 500) {
            scale = scale * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos < size && isDigit(text[pos]))
            return std::nullopt;  // a digit left over
        exponent += exponentNegative ? -scale : scale;
    }

    while (pos < size && text[pos] == ' ')
        ++pos;
    if (pos != size)
        return std::nullopt;

    const double zero = negative ? -0.0 : 0.0;
    if (significant.empty())
        return zero;
    // Beyond these the value is certainly infinite or certainly rounds to zero as a double.
    if (exponent > 310)
        return std::nullopt;
    if (exponent < -330)
        return zero;

    std::string normalized = "0.";
    normalized.reserve(significant.size() + 16);
    normalized += significant;
    if (droppedNonZero)
        normalized.push_back('1');
    normalized.push_back('e');
    normalized += std::to_string(exponent);

    double magnitude = 0;
    const auto result = std::from_chars(normalized.data(), normalized.data() + normalized.size(),
                                        magnitude, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (exponent > 0)
            return std::nullopt;  // beyond the double range
        return zero;              // underflow: below half the smallest denormal
    }
    if (result.ec != std::errc() || std::isinf(magnitude))
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

std::optional<int32_t> parseInt32(std::string_view text)
{
    const auto bits = parseIntBits(text, 32);
    if (!bits)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*bits));
}

std::optional<int64_t> parseInt64(std::string_view text)
{
    const auto bits = parseIntBits(text, 64);
    if (!bits)
        return std::nullopt;
    return static_cast<int64_t>(*bits);
}

ConvertError::ConvertError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' ist kein g\u00FCltiger Integerwert")
{
}

int32_t toInt32(std::string_view text)
{
    const auto value = parseInt32(text);
    if (!value)
        throw ConvertError(text);
    return *value;
}

int64_t toInt64(std::string_view text)
{
    const auto value = parseInt64(text);
    if (!value)
        throw ConvertError(text);
    return *value;
}

char separatorFromLocaleText(std::string_view decimalPoint)
{
    return decimalPoint.size() == 1 ? decimalPoint[0] : '.';
}

void appendIsoTimeUtc(std::string& out, std::chrono::system_clock::time_point time, int fractionDigits)
{
    using namespace std::chrono;
    fractionDigits = fractionDigits < 0 ? 0 : fractionDigits > 9 ? 9 : fractionDigits;
    const auto ns = floor<nanoseconds>(time);
    const auto day = floor<days>(ns);
    const year_month_day date{day};
    const int64_t inDay = (ns - day).count();  // nanoseconds since midnight
    appendPadded(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendPadded(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendPadded(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    appendPadded(out, inDay / 3'600'000'000'000, 2);
    out += ':';
    appendPadded(out, inDay / 60'000'000'000 % 60, 2);
    out += ':';
    appendPadded(out, inDay / 1'000'000'000 % 60, 2);
    if (fractionDigits > 0) {
        int64_t divisor = 1;
        for (int i = fractionDigits; i < 9; ++i)
            divisor *= 10;
        out += '.';
        appendPadded(out, inDay % 1'000'000'000 / divisor, fractionDigits);
    }
    out += 'Z';
}

}  // namespace numtext
