// Fuzzes the float texts with arbitrary bit patterns: 8 bytes as a double, or 4 bytes as a float
// widened to double. Checked: the general text reads back as the value rounded to 15 digits in
// both separators, "%.6f" matches the C library's in the "C" locale, and the special values give
// their fixed texts.
#include "numtext/numtext.h"
#include "tests/numtext/fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    double value = 0;
    if (size >= 8) {
        std::memcpy(&value, data, sizeof value);
    } else if (size >= 4) {
        float narrow = 0;
        std::memcpy(&narrow, data, sizeof narrow);
        value = narrow;
    } else {
        return 0;
    }

    const std::string fixed = numtext::formatFixed6(value);
    if (std::isnan(value)) {
        FUZZ_CHECK(numtext::formatFloat(value, '.') == "NAN");
        FUZZ_CHECK(fixed == (std::signbit(value) ? "-NAN" : "+NAN"));
        return 0;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK(numtext::formatFloat(value, ',') == (value < 0 ? "-INF" : "INF"));
        FUZZ_CHECK(fixed == (value < 0 ? "-INF" : "+INF"));
        return 0;
    }

    char reference[400];
    std::snprintf(reference, sizeof reference, "%.6f", value);
    FUZZ_CHECK(fixed == reference);

    const auto expected = fuzzref::roundedTo15(value);
    for (const char separator : {'.', ','}) {
        const std::string text = numtext::formatFloat(value, separator);
        FUZZ_CHECK(text.size() <= 24);
        FUZZ_CHECK(text.find(separator == '.' ? ',' : '.') == std::string::npos);
        const auto back = numtext::parseFloat(text, separator);
        FUZZ_CHECK(back.has_value() == expected.has_value());
        // Zero of either sign is written "0" and reads back as positive zero.
        FUZZ_CHECK(!back || fuzzref::sameDouble(*back, *expected) || (*back == 0 && *expected == 0));
    }
    return 0;
}
