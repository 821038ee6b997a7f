// The conversion of a command's parameters on arbitrary bytes: the first byte picks the command and
// the unit count, the rest is its parameters message. A message that does not parse is what gRPC
// refuses before the server sees it. What the conversion accepts lies within what the library
// takes (a dosing unit that exists, finite numbers, the ranges of the library's argument types); what
// it refuses is a validation error naming one of that command's parameters.
#include "sila/convert.h"
#include "sila/errors.h"
#include "sila/features.h"

#include "../numtext/fuzz_common.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace kvlsila;

// The two names play no part in running a command. They only build the parameter prefix expected
// after a refusal, so a mismatched pair shows up only once a conversion throws.
struct Case {
    const char* feature;
    const char* command;
    std::function<bool(const uint8_t*, size_t, int32_t)> run;  // false: the message did not parse
};

// Hides the message type M behind one signature, so that commands with different messages fit in
// one table. The check is copied into the closure, and each run parses into a fresh M, so nothing
// carries over from one input to the next.
template <typename M, typename F>
Case make(const char* feature, const char* command, F check)
{
    return {feature, command, [check](const uint8_t* data, size_t size, int32_t units) {
                M m;
                if (!m.ParseFromArray(data, static_cast<int>(size)))
                    return false;
                check(m, units);
                return true;
            }};
}

// With units at 0 no unit can pass, so a conversion must then throw rather than return.
void unitIn(int32_t unit, int32_t units) { FUZZ_CHECK(unit >= 0 && unit < units); }

void move(const convert::Move& a, int32_t units)
{
    // Shared by the dose and level cases. The amount may be 0 but the flow may not. The isfinite
    // tests are needed because positive infinity would pass the comparisons alone.
    unitIn(a.unit, units);
    FUZZ_CHECK(std::isfinite(a.amount) && a.amount >= 0);
    FUZZ_CHECK(std::isfinite(a.flow) && a.flow > 0);
}

// The position in this table is what the first input byte selects, so inserting, removing or
// reordering entries changes which command a saved input exercises.
const Case kCases[] = {
    make<convert::mc::DoseVolume_Parameters>("MotionController", "DoseVolume",
                                             [](auto& m, int32_t u) { move(convert::dose(m, u), u); }),
    make<convert::mc::SetSyringeLevel_Parameters>("MotionController", "SetSyringeLevel",
                                                  [](auto& m, int32_t u) { move(convert::level(m, u), u); }),
    make<convert::mc::EmptySyringe_Parameters>("MotionController", "EmptySyringe", [](auto& m, int32_t u) {
        const auto a = convert::empty(m, u);
        unitIn(a.unit, u);
        FUZZ_CHECK(std::isfinite(a.flow) && a.flow > 0);
    }),
    make<convert::mc::FindHome_Parameters>("MotionController", "FindHome",
                                           [](auto& m, int32_t u) { unitIn(convert::findHome(m, u).unit, u); }),
    make<convert::mc::GenerateFlow_Parameters>("MotionController", "GenerateFlow", [](auto& m, int32_t u) {
        const auto a = convert::generateFlow(m, u);
        unitIn(a.unit, u);
        // Either sign is accepted here, unlike the flows above, which must be positive; only zero
        // is ruled out.
        FUZZ_CHECK(std::isfinite(a.value) && a.value != 0);
    }),
    make<convert::du::SetActiveUnits_Parameters>("DosingUnitService", "SetActiveUnits", [](auto& m, int32_t u) {
        const auto a = convert::activeUnits(m, u);
        unitIn(a.unit, u);
        FUZZ_CHECK(a.first >= 0 && a.second >= 0);
        // Comparing with the message's own values catches a number altered on the way, which could
        // still pass the sign check above.
        FUZZ_CHECK(a.first == m.volumeunit().value() && a.second == m.flowunit().value());
    }),
    make<convert::du::SetSyringeLimits_Parameters>("DosingUnitService", "SetSyringeLimits", [](auto& m, int32_t u) {
        const auto a = convert::limits(m, u);
        unitIn(a.unit, u);
        FUZZ_CHECK(std::isfinite(a.first) && std::isfinite(a.second) && a.first >= 0 && a.second >= 0);
    }),
    make<convert::pc::WriteDigitalOutputs_Parameters>("PeripheryController", "WriteDigitalOutputs",
                                                      [](auto& m, int32_t u) {
                                                          const auto a = convert::digitalOutputs(m, u);
                                                          unitIn(a.unit, u);
                                                          // The braces reject a narrowing conversion at
                                                          // compile time, so the comparison sees the whole
                                                          // word.
                                                          FUZZ_CHECK(int64_t{a.word} == m.word().value());
                                                      }),
    make<convert::pc::StartFlowProfile_Parameters>("PeripheryController", "StartFlowProfile", [](auto& m, int32_t u) {
        const auto a = convert::flowProfile(m, u);
        unitIn(a.unit, u);
        // An empty profile has to be refused, and an accepted one must keep its row count.
        FUZZ_CHECK(!a.rows.empty() && a.rows.size() == static_cast<std::size_t>(m.rows_size()));
        for (const auto& row : a.rows)
            FUZZ_CHECK(std::isfinite(row.flow));
        FUZZ_CHECK(a.firstRow >= 0 && a.cycles >= 0);
    }),
    make<convert::pc::WriteObjectDictionaryEntry_Parameters>(
        "PeripheryController", "WriteObjectDictionaryEntry", [](auto& m, int32_t u) {
            const auto a = convert::writeObject(m, u);
            unitIn(a.unit, u);
            FUZZ_CHECK(a.index >= 0 && a.index <= 0xFFFF && (a.size == 1 || a.size == 2 || a.size == 4));
            FUZZ_CHECK(a.subindex == m.subindex().value() && a.value == m.value().value());
        }),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without the first byte there is no selector, and size - 1 below would wrap around. A single
    // byte still runs, with an empty message.
    if (size < 1)
        return 0;
    // Byte 0x2B is 43: 43 % 10 picks entry 3, FindHome, and 43 / 16 gives 2 units. The 16 bytes
    // sharing a unit count cover all ten entries, so every command meets every count.
    const Case& c = kCases[data[0] % (sizeof kCases / sizeof kCases[0])];
    const int32_t units = data[0] / 16;  // 0 to 15 dosing units
    try {
        // The result is ignored, since a message that does not parse leaves nothing to check. Only
        // Failure is caught below; another exception type leaves this function and ends the run.
        c.run(data + 1, size - 1, units);
    } catch (const Failure& e) {
        FUZZ_CHECK(e.error().has_validationerror());
        const std::string prefix = feature(c.feature).commandFqi(c.command) + "/Parameter/";
        FUZZ_CHECK(e.error().validationerror().parameter().starts_with(prefix));
        // The prefix alone would satisfy starts_with, so this demands that some name follows the
        // last slash.
        FUZZ_CHECK(e.error().validationerror().parameter().size() > prefix.size());
        FUZZ_CHECK(!e.error().validationerror().message().empty());
    }
    return 0;
}
