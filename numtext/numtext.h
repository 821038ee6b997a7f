// The window's number and text conventions, both ways, as plain functions without global state.
// Every function that depends on the user's decimal separator takes it as an argument; none of
// them follows the C library's locale (which Qt changes at start).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace numtext {

// General float text: 15 significant digits rounded from the exact binary value, trailing zeros
// dropped, fixed-point for decimal exponents -3..15 and scientific otherwise ("1.5E-5", "1E15"),
// "0" for both zeros, "INF", "-INF", "NAN". A float argument is widened exactly by the caller's
// implicit conversion to double.
std::string formatFloat(double value, char separator);

// "%.6f" with a period whatever the locale; "+INF", "-INF", "+NAN", "-NAN" for the special values
// (the NaN's sign from its sign bit). As in C, the sign follows the sign bit, so negative zero and
// negative values that round to zero give "-0.000000".
std::string formatFixed6(double value);

// Decimal integer text ("-5").
std::string formatInt(int64_t value);

// "%d mV".
std::string formatMillivolts(int32_t value);

// "0x%04X": upper-case hexadecimal, at least four digits.
std::string formatHexWord(uint32_t value);

// Upper-case hexadecimal with at least 8 digits and no prefix of the value widened with its sign
// to 64 bits: 10 gives "0000000A", -1 gives sixteen "F".
std::string formatHex8(int32_t value);

// Float from text in the window's grammar (spaces around, sign, digits with at most one separator,
// optional exponent). Empty when the text is not a number or its value is beyond the double range.
// The value is the correctly rounded double of the decimal text; a value too small for a double
// rounds to the nearest denormal or to zero (a zero keeps the text's sign).
std::optional<double> parseFloat(std::string_view text, char separator);

// Integers from text: leading spaces, optional sign, decimal digits or "$", "x", "X", "0x", "0X" and
// hexadecimal digits; nothing after the digits. Empty when the text is not an integer.
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

// Thrown by the throwing variants: the message is "'<text>' ist kein gültiger Integerwert" (UTF-8).
class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(std::string_view text);
};
int32_t toInt32(std::string_view text);   // throws ConvertError
int64_t toInt64(std::string_view text);   // throws ConvertError

// The decimal separator to use, from the locale's decimal-point text (UTF-8): its one byte when it
// is a single character of one byte, else a period.
char separatorFromLocaleText(std::string_view decimalPoint);

// ISO 8601 UTC time text "2026-12-16T17:29:42.123456Z" with `fractionDigits` (0..9) digits of the
// second, cut off, not rounded: the text is that of the time's start of that fraction, also before
// 1970. No separator and no fraction for 0 digits.
void appendIsoTimeUtc(std::string& out, std::chrono::system_clock::time_point time, int fractionDigits);

}  // namespace numtext
