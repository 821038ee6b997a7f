/*
 * Turns single values into the characters of a trace record, appending to a string the caller
 * owns. Numbers go through std::to_chars, which ignores the locale, so the decimal sign is always
 * a point. Both string writers share one walk over the bytes: utf8CharLength decides what is a
 * valid character and is copied unchanged, while single bytes go to an escape function that
 * differs between JSON and text.
 */
#include "trace/values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kvltrace {

std::string_view boundedText(const char* buffer, int64_t size)
{
    if (!buffer || size < 1)
        return {};
    const auto n = static_cast<std::size_t>(size);
    // The search stops at the given size because the buffer may have no zero byte: "OK" in a
    // buffer of size 2 gives both characters. The view points into the buffer and lives no longer
    // than it.
    const void* zero = std::memchr(buffer, 0, n);
    return {buffer, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : n};
}

void appendReal(std::string& out, double value, Style style)
{
    const char* word = nullptr;
    // The sign bit is read directly, since every comparison with a NaN is false.
    if (std::isnan(value))
        word = std::signbit(value) ? "-NaN" : "NaN";
    else if (std::isinf(value))
        word = value < 0 ? "-Infinity" : "Infinity";
    if (word) {
        if (style == Style::json)
            out += '"';
        out += word;
        if (style == Style::json)
            out += '"';
        return;
    }
    // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
    // the conversion cannot run out of room.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void appendInteger(std::string& out, int64_t value)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void appendObjectIndex(std::string& out, std::string_view argument, int64_t value)
{
    const int digits = argument == "subindex" ? 2 : 4;
    // Four bits per digit: the limit is 256 for a subindex and 65536 for an index.
    if (value < 0 || value >= (int64_t{1} << (4 * digits))) {
        appendInteger(out, value);
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "0x";
    // Highest digit first: 12033 is shifted by 12, 8, 4 and 0 and gives 2, F, 0, 1.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

void appendMicros(std::string& out, int64_t nanoseconds)
{
    // The sign is written separately because the whole part may be zero: -50 gives "-0.050", while
    // -50 / 1000 alone would lose the minus.
    if (nanoseconds < 0) {
        out += '-';
        nanoseconds = -nanoseconds;
    }
    appendInteger(out, nanoseconds / 1000);
    const auto rest = static_cast<int>(nanoseconds % 1000);
    out += '.';
    out += static_cast<char>('0' + rest / 100);
    out += static_cast<char>('0' + rest / 10 % 10);
    out += static_cast<char>('0' + rest % 10);
}

std::size_t utf8CharLength(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; 0x80 to 0xBF are
    // continuation bytes and cannot start a character.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so b(1) stays inside the view. ED A0 80 fails here, as A0 lies
    // above the 9F allowed after ED.
    if (bytes.size() < length || b(1) < low || b(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    return length;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c)
{
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// Walks bytes, handing each valid multi-byte character to the output unchanged and each single byte
// (ASCII or invalid) to escape(byte, valid).
template <typename Escape>
void walk(std::string& out, std::string_view bytes, Escape escape)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            escape(c, true);
            ++i;
            continue;
        }
        const std::size_t n = utf8CharLength(bytes.substr(i));
        // Only one byte is given up, so a valid character right after it is still found: E2 82 41
        // yields two invalid bytes and then a plain A.
        if (n == 0) {
            escape(c, false);
            ++i;
        } else {
            out.append(bytes.data() + i, n);
            i += n;
        }
    }
}

// Appends an ASCII byte as it is, or as its short escape (quote, backslash, line feed, carriage
// return, tab); false for the other control characters, which each format escapes in its own way.
bool appendPrintable(std::string& out, unsigned char c)
{
    switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: break;
    }
    if (c < 0x20 || c == 0x7F)
        return false;
    out += static_cast<char>(c);
    return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes)
{
    out += '"';
    walk(out, bytes, [&out](unsigned char c, bool valid) {
        if (!valid) {
            out += "\\udc";
            appendHexByte(out, c);
        } else if (!appendPrintable(out, c)) {
            out += "\\u00";
            appendHexByte(out, c);
        }
    });
    out += '"';
}

void appendTextString(std::string& out, std::string_view bytes)
{
    out += '"';
    walk(out, bytes, [&out](unsigned char c, bool valid) {
        // The validity test must come first: appendPrintable would append a byte such as 0xFF raw.
        if (!valid || !appendPrintable(out, c)) {
            out += "\\x";
            appendHexByte(out, c);
        }
    });
    out += '"';
}

}  // namespace kvltrace
