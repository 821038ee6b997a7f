/*
 * Turns a sequence of traced calls into readable lines, reporting commands and changed states and
 * folding queries that show nothing new into a count. Calls enter through add, which hands
 * commands and changes to event and counts the remaining queries as quiet. event flushes the quiet
 * run before its own line, and emit then prints, holds back or drops a line depending on whether a
 * call was asked for. Calls must arrive in trace order, because states_ keeps the last state per
 * followed query, and finish must come last to release a pending run.
 */
#include "trace/timeline.h"

#include "pump/kolvane_dll_info.h"
#include "trace/values.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kvltrace {
namespace {

using T = json::Value::Type;

// Six decimals keep whole microseconds: 1520.114 becomes 0.001520. A number too long for the
// buffer gives "?".
std::string seconds(double micros)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, micros / 1e6, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Keeps the low 4 * digits bits, so a negative value shows as its two's complement: -1 with 4
// digits is 0xFFFF. The mask for 16 digits is written out because shifting a 64-bit number by 64
// is undefined; digits must lie between 1 and 16.
std::string hex(int64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto u = static_cast<uint64_t>(value) & (digits >= 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * digits)) - 1);
    std::string out = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(u >> shift) & 0xF];
    return out;
}

// A recorded value for people: numbers as written, texts quoted, object dictionary indices in
// hexadecimal; an entry's value also in hexadecimal.
std::string shownValue(std::string_view fn, std::string_view name, const json::Value& v)
{
    std::string out;
    if (v.is(T::string)) {
        appendTextString(out, v.text);
        return out;
    }
    if (!v.is(T::number))
        return "null";
    const std::optional<int64_t> i = v.integer();
    if (i && isObjectIndex(name)) {
        appendObjectIndex(out, name, *i);
        return out;
    }
    out = v.text;
    // Four digits are enough for anything that fits 16 bits, signed or unsigned; larger values get
    // eight. So -2 adds (0xFFFE) and 70000 adds (0x00011170), while zero adds nothing.
    if (i && name == "value" && fn.find("ObjDicEntry") != std::string_view::npos && *i != 0)
        out += " (" + hex(*i, *i >= -0x8000 && *i <= 0xFFFF ? 4 : 8) + ")";
    return out;
}

std::string errorSuffix(const TracedCall& c)
{
    if (c.result >= 0 || !c.error)
        return {};
    std::string out = " ";
    appendTextString(out, *c.error);
    return out;
}

// A command as a call: its arguments but the handle, an in/out value as in→out when the library
// changed it, an out value as →out; then the result and the text of an error.
std::string commandText(const TracedCall& c, const kvl::Function* f)
{
    std::string out = c.function + "(";
    bool first = true;
    const auto arg = [&](std::string_view name, const std::string& text) {
        if (!first)
            out += ", ";
        first = false;
        out += name;
        out += '=';
        out += text;
    };
    // With a table entry the arguments follow the table's order and directions. For a function the
    // table does not know, the recorded input members are listed as they stand, and the outputs
    // are left out because nothing tells how they pair up.
    if (f) {
        for (std::size_t i = 0; i < f->argCount; ++i) {
            const kvl::Arg& a = f->args[i];
            const json::Value* in = c.in.find(a.name);
            const json::Value* o = c.out.find(a.name);
            if (a.handle || a.dir == kvl::Dir::size || a.dir == kvl::Dir::text)
                continue;
            const std::string inText = in ? shownValue(c.function, a.name, *in) : std::string();
            const std::string outText = o ? shownValue(c.function, a.name, *o) : std::string();
            if (a.dir == kvl::Dir::in)
                arg(a.name, inText);
            else if (a.dir == kvl::Dir::inout)
                arg(a.name, inText == outText ? inText : inText + "→" + outText);
            else
                arg(a.name, "→" + outText);
        }
    } else {
        for (const json::Member& m : c.in.members)
            arg(m.name, shownValue(c.function, m.name, m.value));
    }
    return out + ") = " + std::to_string(c.result) + errorSuffix(c);
}

// The drive's state by the statusword's bits, as a CiA 402 drive shows it.
const char* driveState(int64_t statusword)
{
    // The patterns exclude one another, so the order of the tests does not matter. Mask 0x4F
    // ignores bit 5, which the patterns under 0x6F need. For example 0x0637 gives 0x07 under 0x4F,
    // matching none of the first four, and 0x27 under 0x6F, which is "Operation enabled".
    const auto masked = [&](int mask, int value) { return (statusword & mask) == value; };
    if (masked(0x4F, 0x08))
        return "Fault";
    if (masked(0x4F, 0x0F))
        return "Fault reaction active";
    if (masked(0x4F, 0x40))
        return "Switch on disabled";
    if (masked(0x4F, 0x00))
        return "Not ready to switch on";
    if (masked(0x6F, 0x21))
        return "Ready to switch on";
    if (masked(0x6F, 0x23))
        return "Switched on";
    if (masked(0x6F, 0x27))
        return "Operation enabled";
    if (masked(0x6F, 0x07))
        return "Quick stop active";
    return "unknown";
}

// Gives nothing both for a missing member and for one that is not a whole number, so callers
// handle the two alike.
std::optional<int64_t> member(const json::Value& object, const char* name)
{
    const json::Value* v = object.find(name);
    return v ? v->integer() : std::nullopt;
}

}  // namespace

Timeline::Timeline(std::ostream& out, const TimelineOptions& options) : out_(out), options_(options) {}

// Both time limits are inclusive. A call that names no unit passes the unit filter.
bool Timeline::inRange(const TracedCall& c) const
{
    const double s = c.t.number() / 1e6;
    if (options_.from && s < *options_.from)
        return false;
    if (options_.to && s > *options_.to)
        return false;
    if (options_.unit) {
        const std::optional<int64_t> unit = member(c.in, "unit");
        if (unit && *unit != *options_.unit)
            return false;
    }
    return true;
}

// Fills key with what is being watched, state with the value add compares, and shownState with the
// value it prints. The last two differ for the statusword: its raw bits are printed but not
// compared, so a bit that leaves the drive state as it was makes no event.
bool Timeline::observe(const TracedCall& c, std::string& key, std::string& label, std::string& state,
                       std::string& shownState) const
{
    struct Flag {
        const char* function;
        const char* label;
        const char* yes;
        const char* no;
    };
    static constexpr Flag kFlags[] = {
        {"KVL_IsDosingFinished", "dosing finished", "yes", "no"},
        {"KVL_IsCalibrationFinished", "calibration finished", "yes", "no"},
        {"KVL_IsOperational", "operational", "yes", "no"},
        {"KVL_IsInFaultState", "fault state", "yes", "no"},
        {"KVL_IsValveSwitchedToOutput", "valve", "to the output", "to the input"},
    };
    const std::optional<int64_t> unit = member(c.in, "unit");
    // Process and unit are part of the key, so the same query on two units keeps two separate
    // histories.
    const std::string who = "process " + std::to_string(c.pid) + " unit " + (unit ? std::to_string(*unit) : "-") + " ";
    const std::string error = "error " + std::to_string(c.result) + errorSuffix(c);
    for (const Flag& f : kFlags) {
        if (c.function != f.function)
            continue;
        key = who + f.function;
        label = f.label;
        // An error counts as a state of its own. A query that keeps failing with the same code and
        // text is therefore reported once, and its recovery shows up as another change.
        state = c.result < 0 ? error : c.result > 0 ? f.yes : f.no;
        shownState = state;
        return true;
    }
    if (c.function == "KVL_ReadDigInputs") {
        key = who + c.function;
        label = "digital inputs";
        const std::optional<int64_t> inputs = member(c.out, "inputs");
        state = c.result < 0 ? error : inputs ? hex(*inputs, 4) : "?";
        shownState = state;
        return true;
    }
    if (c.function == "KVL_ReadObjDicEntryInt") {
        const std::optional<int64_t> index = member(c.in, "index"), subindex = member(c.in, "subindex");
        const std::optional<int64_t> value = member(c.out, "value");
        // Without both numbers there is no key to follow, and add then counts the call as quiet.
        if (!index || !subindex)
            return false;
        std::string entry;
        appendObjectIndex(entry, "index", *index);
        entry += '/';
        appendObjectIndex(entry, "subindex", *subindex);
        // The entry goes into the key, so reading several object dictionary entries in turn does
        // not look like one value changing back and forth.
        key = who + c.function + " " + entry;
        if (c.result < 0 || !value) {
            label = "entry " + entry;
            state = shownState = error;
        } else if (*index == 0x6041 && *subindex == 0) {
            label = "drive state";
            state = driveState(*value);
            shownState = state + " (statusword " + hex(*value, 4) + ")";
        } else if (*index == 0x603F && *subindex == 0) {
            label = "fault code";
            state = shownState = hex(*value, 4);
        } else {
            label = "entry " + entry;
            state = shownState = std::to_string(*value) + " (" + hex(*value, 8) + ")";
        }
        return true;
    }
    return false;
}

// Commands are reported regardless of earlier calls, queries when their state differs from the
// last one seen. The call asked for by sequence number is reported in either case, even outside
// the time and unit filters.
void Timeline::add(const TracedCall& c)
{
    if (done_)
        return;
    const kvl::Function* f = kvl::find(c.function);
    const bool around = options_.around && c.seq == *options_.around;
    const bool shown = inRange(c);
    const std::optional<int64_t> unit = member(c.in, "unit");
    const std::string prefix = unit ? "unit " + std::to_string(*unit) + ": " : std::string();

    if (!f || !kvl::isQuery(*f)) {
        std::string text = commandText(c, f);
        if (c.function == "KVL_OpenDevice" && c.result == 0)
            text = "connection opened: " + text;
        else if (c.function == "KVL_CloseDevice" && c.result == 0)
            text = "connection closed: " + text;
        if (shown || around)
            event(c, prefix + text, around);
        return;
    }

    std::string key, label, state, shownState;
    if (observe(c, key, label, state, shownState)) {
        // The state is stored even when the call is filtered out, so the first change inside the
        // range names the true state before it. try_emplace leaves an existing entry untouched; a
        // first sighting has no earlier state and prints without an arrow.
        auto [it, first] = states_.try_emplace(key, state);
        if (first || it->second != state) {
            const std::string before = first ? std::string() : it->second + " → ";
            it->second = state;
            if (shown || around)
                event(c, prefix + label + ": " + before + shownState, around);
            return;
        }
    }
    if (around) {
        event(c, prefix + commandText(c, f) + "  (nothing new)", true);
        return;
    }
    if (!shown)
        return;
    // Function name plus input arguments identify a query, so the same function asked about two
    // units is counted under two keys.
    std::string query = c.function;
    json::write(query, c.in);
    ++quietCalls_[query];
    if (quietTotal_++ == 0)
        quietFrom_ = c.t.number();
    quietTo_ = c.t.number();
}

// The number of ticks is the highest count of any single query: three queries polled 50 times give
// 50 ticks and 150 queries. A run in which no query repeats is dropped without a line. The start
// time needs no reset, since add sets it again when the total is zero.
void Timeline::flushQuiet()
{
    std::size_t ticks = 0;
    for (const auto& [query, calls] : quietCalls_)
        ticks = std::max(ticks, calls);
    if (ticks >= 2)
        emit(seconds(quietFrom_) + "  … " + std::to_string(ticks) + " ticks, " + std::to_string(quietTotal_) +
             " queries saw nothing new, until " + seconds(quietTo_));
    quietCalls_.clear();
    quietTotal_ = 0;
}

void Timeline::event(const TracedCall& c, const std::string& text, bool marked)
{
    // Must come first: the quiet run happened before this call, and for the marked call its line
    // still has to land in before_ ahead of the loop that writes those lines out.
    flushQuiet();
    const std::string line = seconds(c.t.number()) + (marked ? " >#" : "  #") + std::to_string(c.seq) + "  " + text;
    if (!marked) {
        emit(line);
        return;
    }
    foundAround_ = true;
    for (const std::string& earlier : before_)
        write(earlier);
    before_.clear();
    write(line);
    after_ = options_.context;
    // With a context of zero nothing may follow the marked call, so the timeline is done at once.
    done_ = after_ == 0;
}

void Timeline::write(const std::string& line)
{
    out_ << line << "\n";
    ++shown_;
}

// A line for the output: at once, or, near a call asked for, kept among the last lines before it or
// counted among those after it.
void Timeline::emit(const std::string& line)
{
    if (!options_.around) {
        write(line);
    } else if (!foundAround_) {
        // Adding before trimming keeps the last context lines and also works for a context of
        // zero, which leaves the queue empty. If the call is never found, these lines are never
        // written.
        before_.push_back(line);
        if (before_.size() > options_.context)
            before_.pop_front();
    } else if (after_ > 0) {
        write(line);
        done_ = --after_ == 0;
    }
}

void Timeline::finish()
{
    if (!done_)
        flushQuiet();
}

}  // namespace kvltrace
