// One recorded call and its two written forms: a JSON object on one line, or one readable line.
#pragma once

#include "pump/kolvane_dll_info.h"
#include "trace/values.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvltrace {

// An argument by its name in the function table, with the value going in and the value coming out
// (absent where its direction has none).
struct ArgRecord {
    std::string_view name;
    kvl::Dir dir = kvl::Dir::in;
    Value in;
    Value out;
};

struct CallRecord {
    uint64_t seq = 0;
    int64_t sinceStartNs = 0;  // when the call began, monotonic, since the trace began
    std::chrono::system_clock::time_point wall;  // when the call began
    uint64_t pid = 0;
    uint64_t thread = 0;
    std::string_view function;
    ArgRecord args[kvl::kMaxArgs];
    std::size_t argCount = 0;
    int32_t result = 0;
    int64_t durationNs = 0;
    bool hasError = false;  // a negative result whose text the library gave
    std::string_view error;
};

// Appends the call as one JSON object and a line feed:
// {"seq":3,"t":1520.114,"time":"2026-12-16T17:29:42.123456Z","pid":4711,"thread":4711,
//  "fn":"KVL_DoseVolume","in":{"handle":1,"unit":0,"volume":0.5,"flow":100},
//  "out":{"volume":0.5,"flow":50.0184511731033},"result":0,"dur":2.75}
// plus "error":"<text>" for a negative result. "t" and "dur" are microseconds.
void appendJson(std::string& out, const CallRecord& call);

// Appends the call as one readable line and a line feed:
// 0.001520 #3 [4711] KVL_DoseVolume(handle=1, unit=0, volume=&0.5→0.5, flow=&100→50.0184511731033) = 0  (2.750 µs)
void appendText(std::string& out, const CallRecord& call);

// Appends the time as ISO 8601 UTC with microseconds: 2026-12-16T17:29:42.123456Z.
void appendIsoTime(std::string& out, std::chrono::system_clock::time_point time);

}  // namespace kvltrace
