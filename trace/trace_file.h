// Reading a JSON Lines trace: its calls, a summary for people, and the trace-event JSON that
// Perfetto and chrome://tracing open.
#pragma once

#include "trace/json.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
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

// A line the caller has already taken from the stream, and its number: the lines before it were
// empty.
struct LineRead {
    std::string text;
    std::size_t number = 0;
};

// Reads the trace one line at a time, holding only that line: each call record goes to onCall,
// each other line's problem ("line N: ...") to onProblem; empty lines are skipped. A line the
// caller took already (to look at the trace's format) is read first, so that the stream is read
// once, from a pipe too.
void readCalls(std::istream& in, const std::function<void(const TracedCall&)>& onCall,
               const std::function<void(const std::string&)>& onProblem, const LineRead& taken = {});

// One line as a call record; nullopt, with the problem, when it is not one.
std::optional<TracedCall> parseCall(std::string_view line, std::string& problem);

// Reads every line into memory; for tests and small traces.
Trace readTrace(std::istream& in);

// Whether a line looks like a record of the text format ("0.000908 #2 [17884] KVL_...(").
bool isTextRecord(const std::string& line);

// Calls and total time per function, errors per code with their texts, and the slowest calls,
// gathered one call at a time in memory that grows with the number of functions, codes, texts and
// threads, never with the number of calls.
class Summary {
public:
    explicit Summary(std::size_t slowest) : slowest_(slowest) {}
    void add(const TracedCall& call);
    void addProblems(std::size_t count) { problems_ += count; }
    std::string text() const;

private:
    struct PerFunction {
        std::size_t calls = 0;
        std::size_t errors = 0;
        double total = 0;
        double max = 0;
    };
    std::size_t slowest_;
    std::map<std::string, PerFunction> functions_;
    std::map<int64_t, std::map<std::string, std::size_t>> errorTexts_;  // code -> text -> count
    std::map<int64_t, std::map<std::string, std::size_t>> errorFunctions_;
    std::set<std::pair<int64_t, int64_t>> threads_;
    std::vector<TracedCall> slow_;  // the slowest calls so far, a min-heap by duration
    std::size_t calls_ = 0;
    std::size_t errors_ = 0;
    std::size_t problems_ = 0;
    double total_ = 0;
};

std::string summary(const Trace& trace, std::size_t slowest);

// The calls as complete ("X") trace events, one process per traced process and one track per
// thread, each with its arguments, result and error text; written one call at a time.
class TraceEventWriter {
public:
    explicit TraceEventWriter(std::ostream& out);
    void add(const TracedCall& call);
    void finish();

private:
    std::ostream& out_;
    std::set<int64_t> processes_;
    bool first_ = true;
    std::string buffer_;
};

std::string traceEvents(const Trace& trace);

}  // namespace kvltrace
