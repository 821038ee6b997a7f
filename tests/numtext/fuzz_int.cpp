// Fuzzes the integer readers. Checked: nothing but ConvertError is thrown, and that exactly when
// the reader fails, with the exact message; a 32-bit result is the low half of the 64-bit one;
// a value's decimal and hexadecimal texts read back; and plain decimal and hexadecimal texts
// agree with the C library's readers.
#include "numtext/numtext.h"
#include "tests/numtext/fuzz_common.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <typename Parse, typename Convert>
auto checkReader(const std::string& text, Parse parse, Convert convert)
{
    const auto value = parse(text);
    try {
        const auto converted = convert(text);
        FUZZ_CHECK(value.has_value());
        FUZZ_CHECK(converted == *value);
    } catch (const numtext::ConvertError& error) {
        FUZZ_CHECK(!value.has_value());
        // what() is a C string: a text with a zero byte shows up to that byte.
        const std::string message = "'" + text + "' ist kein g\xC3\xBCltiger Integerwert";
        FUZZ_CHECK(std::strcmp(error.what(), message.c_str()) == 0);
    } catch (...) {
        FUZZ_CHECK(!"an exception other than ConvertError");
    }
    return value;
}

// The reference for " *[+-]?digits" (base 10) or " *[+-]?prefix hexdigits" (base 16), from
// strtoull on the digits alone. Empty when the text has another shape.
struct Reference {
    bool shaped = false;
    bool negative = false;
    int base = 10;
    std::string digits;
};

Reference shapeOf(const std::string& text)
{
    Reference r;
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string::npos)
        return r;
    if (text[pos] == '+' || text[pos] == '-') {
        r.negative = text[pos] == '-';
        ++pos;
    }
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
        r.base = 16;
        pos += 2;
    } else if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        r.base = 16;
        pos += 1;
    }
    r.digits = text.substr(pos);
    if (r.digits.empty())
        return r;
    const char* allowed = r.base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (r.digits.find_first_not_of(allowed) != std::string::npos)
        return r;
    r.shaped = true;
    return r;
}

void checkAgainstReference(const std::string& text, std::optional<int64_t> v64, std::optional<int32_t> v32)
{
    const Reference r = shapeOf(text);
    if (!r.shaped) {
        FUZZ_CHECK(!v64 && !v32);
        return;
    }
    const std::size_t firstSignificant = r.digits.find_first_not_of('0');
    const std::string significant =
        firstSignificant == std::string::npos ? "0" : r.digits.substr(firstSignificant);
    const bool fits64 = r.base == 16 ? significant.size() <= 16 : significant.size() <= 20;
    uint64_t magnitude = 0;
    bool overflow = !fits64;
    if (fits64) {
        errno = 0;
        magnitude = std::strtoull(significant.c_str(), nullptr, r.base);
        overflow = errno == ERANGE;
    }

    if (r.base == 16) {
        FUZZ_CHECK(v64.has_value() == !overflow);
        if (v64)
            FUZZ_CHECK(static_cast<uint64_t>(*v64) == (r.negative ? 0 - magnitude : magnitude));
        FUZZ_CHECK(v32.has_value() == (significant.size() <= 8));
        if (v32)
            FUZZ_CHECK(static_cast<uint32_t>(*v32) == static_cast<uint32_t>(r.negative ? 0 - magnitude : magnitude));
        return;
    }
    const uint64_t limit64 = r.negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    const uint64_t limit32 = r.negative ? (uint64_t{1} << 31) : (uint64_t{1} << 31) - 1;
    FUZZ_CHECK(v64.has_value() == (!overflow && magnitude <= limit64));
    FUZZ_CHECK(v32.has_value() == (!overflow && magnitude <= limit32));
    if (v64)
        FUZZ_CHECK(static_cast<uint64_t>(*v64) == (r.negative ? 0 - magnitude : magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto v32 = checkReader(text, numtext::parseInt32, numtext::toInt32);
    const auto v64 = checkReader(text, numtext::parseInt64, numtext::toInt64);

    // Every 32-bit text is a 64-bit text, and the 32-bit value is its low half.
    if (v32) {
        FUZZ_CHECK(v64.has_value());
        FUZZ_CHECK(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v64))) == *v32);
    }
    checkAgainstReference(text, v64, v32);

    // Texts of a value read back.
    if (v64) {
        FUZZ_CHECK(numtext::parseInt64(numtext::formatInt(*v64)) == v64);
    }
    if (v32) {
        FUZZ_CHECK(numtext::parseInt32(numtext::formatInt(*v32)) == v32);
        FUZZ_CHECK(numtext::parseInt64("$" + numtext::formatHex8(*v32)) == std::optional<int64_t>(*v32));
    }
    return 0;
}
