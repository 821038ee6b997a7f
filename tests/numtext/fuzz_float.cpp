// Fuzzes the float reader. The first byte picks the separator, the rest is the text.
// Checked: nothing is thrown; a value read is finite and its general float text reads back as the
// value rounded to 15 digits; the result does not depend on which separator the user has; spaces
// around do not change it; and plain decimal texts read exactly as the C library reads them.
#include "numtext/numtext.h"
#include "tests/numtext/fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Digits with at most one period (at least one digit), optionally an exponent of 1 to 3 digits:
// the texts where this grammar and strtod's agree.
bool isPlainDecimal(const std::string& text)
{
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    int digits = 0;
    bool period = false;
    for (; pos < text.size(); ++pos) {
        if (text[pos] >= '0' && text[pos] <= '9')
            ++digits;
        else if (text[pos] == '.' && !period)
            period = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (pos == text.size())
        return true;
    if (text[pos] != 'e' && text[pos] != 'E')
        return false;
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    const std::size_t exponentDigits = text.size() - pos;
    if (exponentDigits < 1 || exponentDigits > 3)
        return false;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    const char other = separator == ',' ? '.' : ',';
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::optional<double> value;
    try {
        value = numtext::parseFloat(text, separator);
    } catch (...) {
        FUZZ_CHECK(!"parseFloat threw");
    }

    if (value) {
        FUZZ_CHECK(std::isfinite(*value));
        const std::string shown = numtext::formatFloat(*value, separator);
        const auto again = numtext::parseFloat(shown, separator);
        const auto expected = fuzzref::roundedTo15(*value);
        FUZZ_CHECK(again.has_value() == expected.has_value());
        // Zero of either sign is written "0" and reads back as positive zero.
        FUZZ_CHECK(!again || fuzzref::sameDouble(*again, *expected) || (*again == 0 && *expected == 0));
        (void)numtext::formatFixed6(*value);
    }

    // The same text written with the other separator reads the same.
    if (text.find(other) == std::string::npos) {
        std::string swapped = text;
        for (char& c : swapped) {
            if (c == separator)
                c = other;
        }
        const auto viaOther = numtext::parseFloat(swapped, other);
        FUZZ_CHECK(viaOther.has_value() == value.has_value());
        FUZZ_CHECK(!value || fuzzref::sameDouble(*viaOther, *value));
    }

    // Spaces around change nothing.
    if (size < 4096) {
        const auto padded = numtext::parseFloat("  " + text + " ", separator);
        FUZZ_CHECK(padded.has_value() == value.has_value());
        FUZZ_CHECK(!value || fuzzref::sameDouble(*padded, *value));
    }

    // Plain decimal texts read exactly as strtod reads them, overflow failing.
    if (separator == '.' && isPlainDecimal(text)) {
        const double reference = std::strtod(text.c_str(), nullptr);
        if (std::isinf(reference)) {
            FUZZ_CHECK(!value);
        } else {
            FUZZ_CHECK(value.has_value());
            FUZZ_CHECK(fuzzref::sameDouble(*value, reference));
        }
    }
    return 0;
}
