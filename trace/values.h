// How the call trace writes single values: integers, doubles (shortest text that reads back to the
// same bits), and texts read from a caller's buffer (bounded by the buffer's size, invalid UTF-8
// escaped rather than dropped), for JSON and for the readable text format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kvltrace {

// One argument value as recorded.
struct Value {
    enum class Kind : uint8_t { absent, null, integer, real, text };
    Kind kind = Kind::absent;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;

    static Value null() { return Value{Kind::null, 0, 0, {}}; }
    static Value ofInteger(int64_t v) { return Value{Kind::integer, v, 0, {}}; }
    static Value ofReal(double v) { return Value{Kind::real, 0, v, {}}; }
    static Value ofText(std::string_view t) { return Value{Kind::text, 0, 0, t}; }
};

// Integer types become integers; a float is widened to double, which is exact.
template <typename T>
Value valueOf(T v)
{
    if constexpr (std::is_floating_point_v<T>)
        return Value::ofReal(static_cast<double>(v));
    else
        return Value::ofInteger(static_cast<int64_t>(v));
}

// The text in a buffer of size bytes: up to its first zero byte, never past the end of the buffer.
// Empty for a null buffer or a size below 1.
std::string_view boundedText(const char* buffer, int64_t size);

// How a double is written when it is not a finite number.
enum class Style { json, text };

// Appends a finite double as the shortest decimal text that reads back to the same bits ("-0" for
// negative zero). Not-a-number and the infinities, which JSON cannot hold as numbers, become the
// JSON strings "NaN", "-NaN", "Infinity" and "-Infinity"; in the text style the same words unquoted.
void appendReal(std::string& out, double value, Style style);

void appendInteger(std::string& out, int64_t value);

// Whether an argument of this name is an object dictionary index or subindex, which people read in
// hexadecimal as the dictionary writes them.
constexpr bool isObjectIndex(std::string_view argument) { return argument == "index" || argument == "subindex"; }

// Appends an index as 0x2F01 (four digits) or a subindex as 0x00 (two); a value beyond that range, or
// negative, in decimal.
void appendObjectIndex(std::string& out, std::string_view argument, int64_t value);

// Appends nanoseconds as microseconds with three decimals: 1234 -> "1.234".
void appendMicros(std::string& out, int64_t nanoseconds);

// Appends bytes as a quoted JSON string. Valid UTF-8 is kept as it is; quote, backslash and control
// characters are escaped; each byte that is not part of valid UTF-8 becomes \udc80 .. \udcff (the
// byte plus 0xDC00, a lone low surrogate), so the original bytes can always be recovered.
void appendJsonString(std::string& out, std::string_view bytes);

// Appends bytes as a quoted string for people: valid UTF-8 as it is, quote and backslash escaped with
// a backslash, \n \r \t, and every other control character or invalid byte as \xNN.
void appendTextString(std::string& out, std::string_view bytes);

// The length of the valid UTF-8 character at the start of bytes (1 to 4), or 0 when the bytes there
// do not form one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8CharLength(std::string_view bytes);

}  // namespace kvltrace
