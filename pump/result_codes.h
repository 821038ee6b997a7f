// The result codes each implementation of the pump library may answer of its own, as ranges that
// never overlap: the simulated pumps use small negative codes like the maker's library, the call
// trace and the library host codes far below them, so that a code tells which layer failed. Each
// implementation checks the table of its codes against its range: the trace's and the host's when
// they are compiled, the simulator's (whose texts are made at run time) in its tests.
#pragma once

#include <cstdint>
#include <initializer_list>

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

static_assert(!kSimulatorErrors.overlaps(kTraceErrors) && !kSimulatorErrors.overlaps(kHostErrors) &&
              !kTraceErrors.overlaps(kHostErrors));

}  // namespace kvlpump
