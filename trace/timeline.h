// A trace as a person reads it: one line per event in the order the calls began. An event is a
// command (any call that changes something) with its arguments, its result and the library's text
// for an error, or a change that a query saw: the state flags, the drive state in the statusword,
// the fault code, the valve, the digital inputs, any other object dictionary entry read, and the
// connection opened and closed. The queries of every poll tick that see nothing new are not shown;
// a run of them becomes one line that counts the ticks. Memory does not grow with the trace.
#pragma once

#include "trace/trace_file.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace kvltrace {

struct TimelineOptions {
    std::optional<int64_t> unit;    // only the events of this dosing unit, and those of no unit
    std::optional<double> from, to;  // only the events in this time, in seconds since the trace began
    std::optional<int64_t> around;  // only the events near the call with this sequence number
    std::size_t context = 10;       // events shown before and after that call
};

class Timeline {
public:
    Timeline(std::ostream& out, const TimelineOptions& options);
    void add(const TracedCall& call);
    // Writes what is still pending (the last run of quiet ticks).
    void finish();
    // Whether later calls can show nothing more (after the events around a call).
    bool done() const { return done_; }
    std::size_t shown() const { return shown_; }
    // Whether the call with the sequence number asked for by --around was found.
    bool foundAround() const { return foundAround_; }

private:
    void event(const TracedCall& call, const std::string& text, bool marked = false);
    void emit(const std::string& line);
    void write(const std::string& line);
    void flushQuiet();
    bool inRange(const TracedCall& call) const;
    // The state a query saw, with its label; false when the call is not a query the timeline follows.
    bool observe(const TracedCall& call, std::string& key, std::string& label, std::string& state,
                 std::string& shownState) const;

    std::ostream& out_;
    TimelineOptions options_;
    std::map<std::string, std::string> states_;  // what each followed query last saw
    // The run of queries since the last event that saw nothing new: calls per query, and its times.
    std::map<std::string, std::size_t> quietCalls_;
    std::size_t quietTotal_ = 0;
    double quietFrom_ = 0, quietTo_ = 0;
    // --around: the lines before the call, then how many may follow it.
    std::deque<std::string> before_;
    std::size_t after_ = 0;
    bool foundAround_ = false;
    bool done_ = false;
    std::size_t shown_ = 0;
};

}  // namespace kvltrace
