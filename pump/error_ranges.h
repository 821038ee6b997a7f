// The result codes each implementation of the pump library may answer of its own, as ranges that
// never overlap: the simulated pumps use small negative codes like the maker's library, the call
// trace, the library host and the replay codes far below them, so that a code tells which layer
// failed. Each implementation checks the table of its codes against its range: the trace's, the
// host's and the replay's when they are compiled, the simulator's (whose texts are made at run time)
// in its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kvlpump {

struct ErrorRange {
    int32_t first;  // the most negative code
    int32_t last;   // the code nearest 0

    constexpr bool contains(int32_t code) const { return code >= first && code <= last; }
    // Every code of a table lies in the range.
    constexpr bool containsAll(std::initializer_list<int32_t> codes) const
    {
        for (int32_t code : codes)
            if (!contains(code))
                return false;
        return true;
    }
    constexpr bool overlaps(ErrorRange other) const { return first <= other.last && other.first <= last; }
};

inline constexpr ErrorRange kSimulatorErrors{-99, -1};
inline constexpr ErrorRange kTraceErrors{-9099, -9000};
inline constexpr ErrorRange kHostErrors{-9199, -9100};
inline constexpr ErrorRange kReplayErrors{-9299, -9200};

static_assert(!kSimulatorErrors.overlaps(kTraceErrors) && !kSimulatorErrors.overlaps(kHostErrors) &&
              !kTraceErrors.overlaps(kHostErrors));
// One of an implementation's own codes with its general text, for a table of them.
struct CodeText {
    int32_t code;
    const char* text;
};

// Whether every code of the table lies in the range.
template <std::size_t N>
constexpr bool allIn(ErrorRange range, const CodeText (&table)[N])
{
    for (const CodeText& entry : table)
        if (!range.contains(entry.code))
            return false;
    return true;
}

// The general text of a code of the table, or "Unknown error code N".
template <std::size_t N>
std::string textOf(const CodeText (&table)[N], int32_t code)
{
    for (const CodeText& entry : table)
        if (entry.code == code)
            return entry.text;
    return "Unknown error code " + std::to_string(code);
}

static_assert(!kReplayErrors.overlaps(kSimulatorErrors) && !kReplayErrors.overlaps(kTraceErrors) &&
              !kReplayErrors.overlaps(kHostErrors));

}  // namespace kvlpump
