/*
 * Reads JSON trace lines into TracedCall values and turns those into a statistics text or a trace
 * event document. parseCall checks one line; readCalls applies it to a stream and hands calls and
 * problems to callbacks as they come, without storing them. Summary and TraceEventWriter take
 * calls one by one through add, while readTrace, summary and traceEvents do the same work on a
 * whole trace in memory. TraceEventWriter opens its document in the constructor, so finish must
 * close it after the last add.
 */
#include "trace/trace_file.h"

#include "trace/values.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <sstream>

namespace kvltrace {
namespace {

// Checks the members in turn but keeps the first problem found, and a single problem rejects the
// whole call. problem must be empty on entry, since any text in it counts as a failure at the end.
std::optional<TracedCall> callFrom(const json::Value& v, std::string& problem)
{
    using T = json::Value::Type;
    if (!v.is(T::object)) {
        problem = "not a JSON object";
        return std::nullopt;
    }
    TracedCall call;
    auto member = [&](const char* key, T type) -> const json::Value* {
        const json::Value* m = v.find(key);
        if (!m || !m->is(type)) {
            if (problem.empty())
                problem = std::string("missing or wrong \"") + key + "\"";
            return nullptr;
        }
        return m;
    };
    auto integer = [&](const char* key, int64_t& to) {
        if (const json::Value* m = member(key, T::number)) {
            if (auto i = m->integer())
                to = *i;
            else if (problem.empty())
                problem = std::string("\"") + key + "\" is not a whole number";
        }
    };
    integer("seq", call.seq);
    integer("pid", call.pid);
    integer("thread", call.thread);
    integer("result", call.result);
    // Times stay JSON values here, so TraceEventWriter can write them back as JSON without going
    // through a double.
    if (const json::Value* m = member("t", T::number))
        call.t = *m;
    if (const json::Value* m = member("dur", T::number))
        call.dur = *m;
    if (const json::Value* m = member("time", T::string))
        call.time = m->text;
    if (const json::Value* m = member("fn", T::string))
        call.function = m->text;
    if (const json::Value* m = member("in", T::object))
        call.in = *m;
    if (const json::Value* m = member("out", T::object))
        call.out = *m;
    // The one optional member: leaving it out is fine, but a value that is not a string rejects
    // the call.
    if (const json::Value* e = v.find("error")) {
        if (e->is(T::string))
            call.error = e->text;
        else if (problem.empty())
            problem = "\"error\" is not a string";
    }
    if (!problem.empty())
        return std::nullopt;
    return call;
}

std::string fixed(double value, int decimals)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Width counts bytes, so a character of several bytes in UTF-8 takes more than one. Text that is
// already long enough is returned whole, never cut.
std::string padLeft(const std::string& s, std::size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padRight(const std::string& s, std::size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string quoted(const std::string& text)
{
    std::string out;
    appendTextString(out, text);
    return out;
}

}  // namespace

std::optional<TracedCall> parseCall(std::string_view line, std::string& problem)
{
    std::optional<json::Value> v = json::parse(line, problem);
    if (!v)
        return std::nullopt;
    return callFrom(*v, problem);
}

// taken carries a line the caller has already read from the stream, with its number; it is handled
// first and counting goes on from there. A number of 0 means no line was taken. Bad lines are
// reported and reading continues.
void readCalls(std::istream& in, const std::function<void(const TracedCall&)>& onCall,
               const std::function<void(const std::string&)>& onProblem, const LineRead& taken)
{
    const auto readLine = [&](const std::string& line, std::size_t number) {
        // Blank lines, also those ending in a carriage return, are skipped without a problem but
        // still counted, so reported numbers match the input.
        if (line.empty() || line == "\r")
            return;
        std::string problem;
        std::optional<TracedCall> call = parseCall(line, problem);
        if (call)
            onCall(*call);
        else
            onProblem("line " + std::to_string(number) + ": " + problem);
    };
    std::size_t number = taken.number;
    if (number > 0)
        readLine(taken.text, number);
    std::string line;
    while (std::getline(in, line))
        readLine(line, ++number);
}

Trace readTrace(std::istream& in)
{
    Trace trace;
    readCalls(
        in, [&](const TracedCall& c) { trace.calls.push_back(c); },
        [&](const std::string& p) { trace.problems.push_back(p); });
    return trace;
}

// Tests the start of a line for the form appendText writes, such as "0.001520 #3 [4711] KVL_"; the
// rest of the line is not looked at. digits moves i past a run of digits and returns its length,
// so the tests depend on running from left to right. i never passes the end of the line, which
// keeps compare from throwing.
bool isTextRecord(const std::string& line)
{
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        return i - from;
    };
    if (digits() == 0 || i >= line.size() || line[i++] != '.' || digits() != 6)
        return false;
    if (line.compare(i, 2, " #") != 0)
        return false;
    i += 2;
    if (digits() == 0 || line.compare(i, 2, " [") != 0)
        return false;
    i += 2;
    if (digits() == 0 || line.compare(i, 6, "] KVL_") != 0)
        return false;
    return true;
}

namespace {

// The slower call first; of two equally slow, the earlier.
bool slower(const TracedCall& a, const TracedCall& b)
{
    const double x = a.dur.number(), y = b.dur.number();
    return x != y ? x > y : a.seq < b.seq;
}

}  // namespace

void Summary::add(const TracedCall& c)
{
    const double dur = c.dur.number();
    PerFunction& f = functions_[c.function];
    ++f.calls;
    f.total += dur;
    f.max = std::max(f.max, dur);
    total_ += dur;
    ++calls_;
    threads_.insert({c.pid, c.thread});
    if (c.result < 0) {
        ++f.errors;
        ++errors_;
        // A failed call without a text is filed under a placeholder, so the counts per text still
        // add up to the number of failures for the code.
        ++errorTexts_[c.result][c.error.value_or("(no text)")];
        ++errorFunctions_[c.result][c.function];
    }
    // With no slow calls wanted the heap stays empty, and the front() below must not be reached.
    if (slowest_ == 0)
        return;
    // A heap of at most slowest_ calls. Ordered by slower, its front is the fastest call kept, the
    // one to give way. With room for two and durations 5, 9 and 7, the front is 5 when 7 arrives,
    // so 7 replaces it and 9 and 7 remain. Memory for this list thus stays bounded however long
    // the trace is.
    if (slow_.size() < slowest_) {
        slow_.push_back(c);
        std::push_heap(slow_.begin(), slow_.end(), slower);
    } else if (slower(c, slow_.front())) {
        std::pop_heap(slow_.begin(), slow_.end(), slower);
        slow_.back() = c;
        std::push_heap(slow_.begin(), slow_.end(), slower);
    }
}

std::string Summary::text() const
{
    std::string out;
    out += std::to_string(calls_) + " calls from " + std::to_string(threads_.size()) + " thread(s), " +
           fixed(total_, 3) + " µs in the library, " + std::to_string(errors_) + " error(s)\n";
    if (problems_ > 0)
        out += std::to_string(problems_) + " line(s) were not call records\n";

    out += "\nCalls per function (by total time)\n";
    out += padRight("  function", 34) + padLeft("calls", 9) + padLeft("errors", 8) + padLeft("total µs", 15) +
           padLeft("mean µs", 12) + padLeft("max µs", 12) + "\n";
    // Copied into a vector to sort by total time; functions with equal totals keep their order
    // from functions_.
    std::vector<std::pair<std::string, PerFunction>> byTotal(functions_.begin(), functions_.end());
    std::stable_sort(byTotal.begin(), byTotal.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    // The mean cannot divide by zero, because add creates an entry and counts its first call
    // together.
    for (const auto& [name, f] : byTotal)
        out += padRight("  " + name, 34) + padLeft(std::to_string(f.calls), 9) + padLeft(std::to_string(f.errors), 8) +
               padLeft(fixed(f.total, 3), 14) + padLeft(fixed(f.total / static_cast<double>(f.calls), 3), 12) +
               padLeft(fixed(f.max, 3), 12) + "\n";

    out += "\nErrors per code\n";
    if (errorTexts_.empty())
        out += "  none\n";
    for (const auto& [code, texts] : errorTexts_) {
        std::size_t count = 0;
        for (const auto& [text, n] : texts)
            count += n;
        out += "  " + std::to_string(code) + ": " + std::to_string(count) + " ×, in";
        // at cannot throw here, since add enters a code into both error maps together.
        for (const auto& [function, n] : errorFunctions_.at(code))
            out += " " + function + " (" + std::to_string(n) + ")";
        out += "\n";
        // The count per text appears when a code has several texts; with one text it would equal
        // the count for the code.
        for (const auto& [text, n] : texts)
            out += "      " + quoted(text) + (texts.size() > 1 ? " (" + std::to_string(n) + ")" : "") + "\n";
    }

    // A heap is not fully sorted, and this method may not reorder the member, so a copy is sorted
    // with the slowest call first.
    std::vector<TracedCall> bySlowness = slow_;
    std::sort(bySlowness.begin(), bySlowness.end(), slower);
    out += "\nSlowest calls\n";
    for (const TracedCall& c : bySlowness)
        out += padLeft(fixed(c.dur.number(), 3), 14) + " µs  #" + std::to_string(c.seq) + " " + c.function + " = " +
               std::to_string(c.result) + "  at " + c.time + " [" + std::to_string(c.thread) + "]\n";
    return out;
}

std::string summary(const Trace& trace, std::size_t slowest)
{
    Summary s(slowest);
    for (const TracedCall& c : trace.calls)
        s.add(c);
    s.addProblems(trace.problems.size());
    return s.text();
}

TraceEventWriter::TraceEventWriter(std::ostream& out) : out_(out)
{
    out_ << "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n";
}

void TraceEventWriter::add(const TracedCall& c)
{
    // One buffer serves all calls and keeps its memory between them; the finished text goes to the
    // stream in one piece.
    std::string& out = buffer_;
    out.clear();
    // Puts the comma before an entry rather than after it, so the array never ends in a comma,
    // however many calls follow.
    auto separate = [&] {
        if (!first_)
            out += ",\n";
        first_ = false;
    };
    // insert reports whether the process number is new, so the entry that names a process is
    // written once, ahead of its first call.
    if (processes_.insert(c.pid).second) {
        separate();
        out += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(c.pid) +
               ",\"tid\":0,\"args\":{\"name\":\"kolvane_dll calls, process " + std::to_string(c.pid) + "\"}}";
    }
    separate();
    out += "{\"name\":";
    appendJsonString(out, c.function);
    // Phase X is a complete event, with start and duration in one entry. The format expects both
    // in microseconds, the unit the trace already uses, so no conversion is needed.
    out += ",\"cat\":\"kolvane_dll\",\"ph\":\"X\",\"ts\":";
    json::write(out, c.t);
    out += ",\"dur\":";
    json::write(out, c.dur);
    out += ",\"pid\":" + std::to_string(c.pid) + ",\"tid\":" + std::to_string(c.thread);
    out += ",\"args\":{\"seq\":" + std::to_string(c.seq) + ",\"time\":";
    appendJsonString(out, c.time);
    out += ",\"in\":";
    json::write(out, c.in);
    out += ",\"out\":";
    json::write(out, c.out);
    out += ",\"result\":" + std::to_string(c.result);
    if (c.error) {
        out += ",\"error\":";
        appendJsonString(out, *c.error);
    }
    out += "}}";
    out_ << out;
}

// Closes the array and the object opened by the constructor. Call it once, after the last add;
// without any calls the result is still valid JSON with an empty array.
void TraceEventWriter::finish() { out_ << "\n]}\n"; }

std::string traceEvents(const Trace& trace)
{
    std::ostringstream out;
    TraceEventWriter writer(out);
    for (const TracedCall& c : trace.calls)
        writer.add(c);
    writer.finish();
    return out.str();
}

}  // namespace kvltrace
