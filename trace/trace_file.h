// Reading a JSON Lines trace: its calls, a summary for people, and the trace-event JSON that
// Perfetto and chrome://tracing open.
#pragma once

#include "trace/json.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kvltrace {

struct TracedCall {
    int64_t seq = 0;
    json::Value t;  // µs since the trace began, as written
    std::string time;
    int64_t pid = 0;
    int64_t thread = 0;
    std::string function;
    json::Value in;
    json::Value out;
    int64_t result = 0;
    json::Value dur;  // µs, as written
    std::optional<std::string> error;
};

struct Trace {
    std::vector<TracedCall> calls;
    std::vector<std::string> problems;  // "line N: ..." for each line that is not a call record
};

// Reads every line; empty lines are skipped, every other line that is not a call record is noted
// in problems.
Trace readTrace(std::istream& in);

// Calls and total time per function, errors per code with their texts, and the slowest calls.
std::string summary(const Trace& trace, std::size_t slowest);

// The calls as complete ("X") trace events, one process per traced process and one track per
// thread, each with its arguments, result and error text.
std::string traceEvents(const Trace& trace);

}  // namespace kvltrace
