/*
 * Turns a JSON Lines call trace into a Recording and words its calls for messages. Each line is
 * parsed into a call, which recordFrom checks against the function table and packs into a
 * Recorded: the in-values as one comma-ended text, the out texts joined in one string. When the
 * last line is read, loadRecording sorts the records by sequence number and numbers the distinct
 * calls. The in-value text ties the parts together: appendInValue writes it, keyText looks calls
 * up by it, and describeCall and firstDifference split it again and pair the values with the
 * argument names of the table.
 */
#include "replay/recording.h"

#include "pump/kolvane_kit.h"
#include "trace/trace_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace kvlreplay {
namespace {

// The replay's own codes and their general texts; a failure or divergence adds its details.
constexpr kvl::CodeText<const char*> kOwnCodes[] = {
    {kNoFileNamed, "Replay: KOLVANE_REPLAY_FILE names no trace to replay"},
    {kCannotRead, "Replay: the trace cannot be read"},
    {kNotATrace, "Replay: the file is not a call trace"},
    {kTextFormat, "Replay: a text-format trace cannot be replayed (record with KOLVANE_TRACE_FORMAT=jsonl)"},
    {kBadLine, "Replay: a line of the trace is cut or not a call record"},
    {kBadSetting, "Replay: unknown KOLVANE_REPLAY_MODE or KOLVANE_REPLAY_PACE"},
    {kNoBuffer, "Replay: no text buffer (null pointer or size below 1)"},
    {kTextCut, "Replay: text buffer too small: the text was cut"},
    {kOutOfMemory, "Replay: out of memory"},
    {kOtherFunction, "Replay diverged: another function than the recorded one was called"},
    {kOtherValues, "Replay diverged: the recorded function was called with other values"},
    {kNotRecorded, "Replay diverged: the call was not recorded at this point"},
    {kEndOfRecording, "Replay: end of the recording"},
};
static_assert(kvl::allWithin(kOwnCodes, kvl::kReplayErrors), "a code of the replay lies outside its range");

enum class Kind { integer, real, text };

// How an argument's values travel, by its type in the function table.
constexpr Kind kindOf(const kvl::Arg& arg)
{
    // The beginning of the type decides, so that "double" and "double*" are both real. A type that
    // begins with none of these words counts as integer.
    if (arg.type.starts_with("double") || arg.type.starts_with("float"))
        return Kind::real;
    if (arg.type.starts_with("char"))
        return Kind::text;
    return Kind::integer;
}

// A buffer's size counts as an in-value, and an inout argument passes both this test and
// carriesOut. recordFrom and inNames must use the same test, or names and values would no longer
// pair up.
constexpr bool carriesIn(kvl::Dir dir) { return dir == kvl::Dir::in || dir == kvl::Dir::size || dir == kvl::Dir::inout; }
constexpr bool carriesOut(kvl::Dir dir)
{
    return dir == kvl::Dir::out || dir == kvl::Dir::inout || dir == kvl::Dir::text;
}

// A double as the trace writes it: a number, or one of the words for what JSON has no number for.
std::optional<double> realFrom(const kvltrace::json::Value& v)
{
    using T = kvltrace::json::Value::Type;
    if (v.is(T::number)) {
        const double d = v.number();
        // A NaN counts as unreadable here; a recorded NaN comes as one of the words below.
        return std::isnan(d) ? std::nullopt : std::optional<double>(d);
    }
    if (!v.is(T::string))
        return std::nullopt;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (v.text == "NaN")
        return nan;
    if (v.text == "-NaN")
        return -nan;
    if (v.text == "Infinity")
        return inf;
    if (v.text == "-Infinity")
        return -inf;
    return std::nullopt;
}

// One value of an argument, as a trace value; false when the JSON value is not one the argument can
// hold (nullable: a pointer argument, which may be null).
bool valueFrom(const kvltrace::json::Value& v, Kind kind, bool nullable, kvltrace::Value& to, std::string& text)
{
    using T = kvltrace::json::Value::Type;
    if (v.is(T::null)) {
        // Null is settled before the kind is looked at, so it fits a pointer argument of any kind
        // and is refused for a plain one.
        to = kvltrace::Value::null();
        return nullable;
    }
    switch (kind) {
    case Kind::integer:
        if (auto i = v.integer()) {
            to = kvltrace::Value::ofInteger(*i);
            return true;
        }
        return false;
    case Kind::real:
        if (auto d = realFrom(v)) {
            to = kvltrace::Value::ofReal(*d);
            return true;
        }
        return false;
    case Kind::text:
        if (!v.is(T::string))
            return false;
        // The caller takes the characters from text, not from the value, when it packs them into
        // the record.
        text = v.text;
        to = kvltrace::Value::ofText(text);
        return true;
    }
    return false;
}

// The record of one call, from the call as the trace reader gives it; false with the problem when a
// value is missing or of the wrong kind.
bool recordFrom(const kvltrace::TracedCall& c, Recorded& r, std::string& problem)
{
    const kvl::Function* f = kvl::find(c.function);
    if (!f) {
        problem = "unknown function \"" + c.function + "\"";
        return false;
    }
    if (c.seq < 1) {
        problem = "\"seq\" is not a positive number";
        return false;
    }
    // Checked before the cast below: 2147483648 would otherwise wrap to -2147483648 and pass for a
    // failed call.
    if (c.result < std::numeric_limits<int32_t>::min() || c.result > std::numeric_limits<int32_t>::max()) {
        problem = "\"result\" is beyond a 32-bit result";
        return false;
    }
    r.seq = static_cast<uint64_t>(c.seq);
    r.t = c.t.number();
    // A NaN compares false with everything and would spoil the ordered times that the replayer
    // searches.
    if (std::isnan(r.t)) {
        problem = "\"t\" is not a number";
        return false;
    }
    // A function's number is its index in kFunctions, so the enum and the table must keep the same
    // order.
    r.fn = static_cast<kvl::Fn>(f - kvl::kFunctions);
    r.result = static_cast<int32_t>(c.result);
    r.in.clear();
    r.texts.clear();
    for (std::size_t i = 0; i < f->argCount; ++i) {
        const kvl::Arg& arg = f->args[i];
        const Kind kind = kindOf(arg);
        // Every direction but in and size goes through a pointer of the caller, which may have
        // been null.
        const bool pointer = arg.dir != kvl::Dir::in && arg.dir != kvl::Dir::size;
        std::string text;
        kvltrace::Value value;
        if (carriesIn(arg.dir)) {
            const kvltrace::json::Value* v = c.in.find(arg.name);
            if (!v || !valueFrom(*v, kind, pointer, value, text)) {
                problem = c.function + ": " + (v ? "wrong" : "no") + " in-value of " + std::string(arg.name);
                return false;
            }
            // Values are appended in the order of the table, whatever their order in the trace
            // line; inNames gives the names in the same order.
            appendInValue(r.in, value);
        }
        OutValue& out = r.out[i];
        out = {};
        if (carriesOut(arg.dir)) {
            const kvltrace::json::Value* v = c.out.find(arg.name);
            if (!v || !valueFrom(*v, kind, true, value, text)) {
                problem = c.function + ": " + (v ? "wrong" : "no") + " out-value of " + std::string(arg.name);
                return false;
            }
            switch (value.kind) {
            case kvltrace::Value::Kind::integer: out.kind = OutValue::Kind::integer; break;
            case kvltrace::Value::Kind::real: out.kind = OutValue::Kind::real; break;
            case kvltrace::Value::Kind::text: out.kind = OutValue::Kind::text; break;
            default: out.kind = OutValue::Kind::null; break;
            }
            out.integer = value.integer;
            out.real = value.real;
            // Offsets, not pointers: texts still grows here, and the record is moved and sorted
            // later. With "OK" packed first, at 0 with size 2, the next text starts at 2.
            out.textAt = static_cast<uint32_t>(r.texts.size());
            out.textSize = static_cast<uint32_t>(text.size());
            r.texts += text;
        }
    }
    // Only a negative result keeps its error text, even an empty one; hasError tells that apart
    // from no text at all.
    if (c.result < 0 && c.error) {
        r.hasError = true;
        r.errorAt = static_cast<uint32_t>(r.texts.size());
        r.errorSize = static_cast<uint32_t>(c.error->size());
        r.texts += *c.error;
    }
    r.texts.shrink_to_fit();
    return true;
}

// The in-values of a call one by one, as appendInValue wrote them.
std::vector<std::string_view> splitIn(std::string_view in)
{
    // "1,0.5," gives "1" and "0.5": the closing comma ends the last value and adds no empty one.
    // This works because integers, reals and null are written without a comma of their own. The
    // parts are views into in and must not outlive it.
    std::vector<std::string_view> parts;
    while (!in.empty()) {
        const std::size_t comma = in.find(',');
        parts.push_back(in.substr(0, comma));
        in.remove_prefix(comma == std::string_view::npos ? in.size() : comma + 1);
    }
    return parts;
}

// The names of the arguments that carry a value in, in the order of the function table.
std::vector<std::string_view> inNames(kvl::Fn fn)
{
    std::vector<std::string_view> names;
    const kvl::Function& f = kvl::info(fn);
    for (std::size_t i = 0; i < f.argCount; ++i)
        if (carriesIn(f.args[i].dir))
            names.push_back(f.args[i].name);
    return names;
}

// One in-value for people: an object dictionary index in hexadecimal.
std::string shown(std::string_view name, std::string_view value)
{
    if (kvltrace::isObjectIndex(name)) {
        int64_t i = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), i);
        // Only a value that is a whole integer to its last character is converted; "null" is shown
        // as it stands.
        if (ec == std::errc() && end == value.data() + value.size()) {
            std::string out;
            kvltrace::appendObjectIndex(out, name, i);
            return out;
        }
    }
    return std::string(value);
}

}  // namespace

std::string ownCodeText(int32_t code) { return kvl::codeText(kOwnCodes, code); }

// Recorded values come here parsed, not as the characters of the trace, so 0.50 and 0.5 in a trace
// give the same text. A made call must be written by this function too, since calls are compared
// as texts.
void appendInValue(std::string& out, const kvltrace::Value& value)
{
    switch (value.kind) {
    case kvltrace::Value::Kind::integer: kvltrace::appendInteger(out, value.integer); break;
    case kvltrace::Value::Kind::real: kvltrace::appendReal(out, value.real, kvltrace::Style::json); break;
    default: out += "null"; break;
    }
    out += ',';
}

std::string keyText(kvl::Fn fn, std::string_view in)
{
    std::string key(kvl::info(fn).name);
    // For a function F, the in-values "1,0.5," give "F(1,0.5,". The parenthesis marks where the
    // name ends; none closes the key.
    key += '(';
    key += in;
    return key;
}

std::string describeCall(kvl::Fn fn, std::string_view in)
{
    const std::vector<std::string_view> names = inNames(fn);
    const std::vector<std::string_view> values = splitIn(in);
    std::string out(kvl::info(fn).name);
    out += '(';
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
        out += '=';
        out += shown(names[i], values[i]);
    }
    out += ')';
    return out;
}

// Compares the texts of the values, pair by pair, up to the shortest of the three lists; a surplus
// value is not reported.
std::string firstDifference(kvl::Fn fn, std::string_view recorded, std::string_view made)
{
    const std::vector<std::string_view> names = inNames(fn);
    const std::vector<std::string_view> a = splitIn(recorded), b = splitIn(made);
    for (std::size_t i = 0; i < names.size() && i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return std::string(names[i]) + " recorded " + shown(names[i], a[i]) + ", made " + shown(names[i], b[i]);
    return {};
}

bool loadRecording(std::istream& in, const std::string& name, Recording& recording, LoadFailure& failure)
{
    recording = {};
    std::string line;
    std::size_t number = 0;
    bool first = true;
    int64_t pid = 0;
    // Every refusal goes through here and empties the recording, so that the caller never holds
    // half a trace.
    auto fail = [&](int32_t code, const std::string& text) {
        failure = {code, text};
        recording = {};
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // The lone "\r" is an empty line of a file with CRLF line ends. Skipped lines are counted
        // all the same, which keeps the line numbers in the messages true to the file.
        if (line.empty() || line == "\r")
            continue;
        if (first && kvltrace::isTextRecord(line))
            return fail(kTextFormat, kvl::reasonFirst("Replay: a text-format trace", "record with KOLVANE_TRACE_FORMAT=jsonl", name));
        std::string problem;
        std::optional<kvltrace::TracedCall> call = kvltrace::parseCall(line, problem);
        // A new record for each line: recordFrom sets hasError but never clears it.
        Recorded r;
        if (call && !recordFrom(*call, r, problem))
            call.reset();
        if (!call) {
            // A problem in the first record means the file is no trace at all; after one good
            // record the same problem means a bad line.
            if (first)
                return fail(kNotATrace, kvl::reasonFirst("Replay: not a call trace",
                                                             "line " + std::to_string(number) + ": " + problem, name));
            return fail(kBadLine, "Replay: trace line " + std::to_string(number) + ": " + problem + "; file " + name);
        }
        if (first)
            pid = call->pid;
        first = false;
        // The line has passed all checks by now, so a broken record of another process also
        // refuses the trace.
        if (call->pid != pid) {
            ++recording.otherProcesses;
            continue;
        }
        recording.calls.push_back(std::move(r));
    }
    // The end of the file and a read error both end the loop, and only bad() tells them apart.
    // Tested before first, or a stream that fails at once would be reported as holding no call.
    if (in.bad())
        return fail(kCannotRead, "Replay: cannot read the trace: " + name);
    if (first)
        return fail(kNotATrace, kvl::reasonFirst("Replay: not a call trace", "it holds no call record", name));
    // Calls of several threads may be written out of the order they began in.
    std::stable_sort(recording.calls.begin(), recording.calls.end(),
                     [](const Recorded& a, const Recorded& b) { return a.seq < b.seq; });
    // Keys are numbered in order of first appearance: calls F, G, F with equal in-values get 0, 1,
    // 0. A number is used only when its text is new, so the keys run from 0 without gaps, and the
    // replayer can use them as indexes.
    for (Recorded& r : recording.calls) {
        auto [it, added] = recording.keys.try_emplace(keyText(r.fn, r.in), static_cast<uint32_t>(recording.keys.size()));
        r.key = it->second;
    }
    return true;
}

}  // namespace kvlreplay
