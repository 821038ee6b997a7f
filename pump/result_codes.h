// The result codes each implementation of the pump library may answer of its own, and the one shape
// of a table of such codes and their texts, with its lookup.
//
// The codes lie in ranges that never overlap: the simulated pumps use small negative codes like the
// maker's library, the call trace, the library host and the replay codes far below them, so that a
// code tells which layer failed. Each implementation keeps one table of its codes and their texts and
// checks it against its range: the trace's, the host's and the replay's when they are compiled, the
// simulator's (whose texts are made at run time) in its tests.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace kvl {

struct ErrorRange {
    int32_t first;  // the most negative code
    int32_t last;   // the code nearest 0

    constexpr bool contains(int32_t code) const { return code >= first && code <= last; }
    constexpr bool overlaps(ErrorRange other) const { return first <= other.last && other.first <= last; }
};

inline constexpr ErrorRange kSimulatorErrors{-99, -1};
inline constexpr ErrorRange kTraceErrors{-9099, -9000};
inline constexpr ErrorRange kHostErrors{-9199, -9100};
inline constexpr ErrorRange kReplayErrors{-9299, -9200};

static_assert(!kSimulatorErrors.overlaps(kTraceErrors) && !kSimulatorErrors.overlaps(kHostErrors) &&
              !kTraceErrors.overlaps(kHostErrors));
static_assert(!kReplayErrors.overlaps(kSimulatorErrors) && !kReplayErrors.overlaps(kTraceErrors) &&
              !kReplayErrors.overlaps(kHostErrors));

// One row of an implementation's table: a code and its text (a const char* for a table fixed when
// compiled, a std::string for texts made at run time).
template <typename Text>
struct CodeText {
    int32_t code;
    Text text;
};

// The row of a code in a table, or nullptr.
template <typename Table>
constexpr auto findCode(const Table& table, int32_t code) -> decltype(&*std::begin(table))
{
    for (const auto& row : table)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The text of a code in a table; a code the table lacks gets a text naming it.
template <typename Table>
std::string codeText(const Table& table, int32_t code)
{
    if (const auto* row = findCode(table, code))
        return std::string(row->text);
    return "Unknown error code " + std::to_string(code);
}

// Every code of a table lies in the range.
template <typename Table>
constexpr bool allWithin(const Table& table, ErrorRange range)
{
    for (const auto& row : table)
        if (!range.contains(row.code))
            return false;
    return true;
}

}  // namespace kvl
