/*
 * Turns one CallRecord into characters appended to the caller's string, as a JSON line or as a
 * readable line. The JSON form walks the argument array twice, once for the values going in and
 * once for those coming out; the readable form walks it once and lets the direction of an argument
 * decide which sides appear. Neither form clears the string or keeps state between calls, so
 * several records can be gathered in one buffer.
 */
#include "trace/record.h"

#include "numtext/numtext.h"

namespace kvltrace {
namespace {

void appendJsonValue(std::string& out, const Value& v)
{
    switch (v.kind) {
    case Value::Kind::integer: appendInteger(out, v.integer); break;
    case Value::Kind::real: appendReal(out, v.real, Style::json); break;
    case Value::Kind::text: appendJsonString(out, v.text); break;
    case Value::Kind::absent:
    case Value::Kind::null: out += "null"; break;
    }
}

void appendTextValue(std::string& out, const Value& v)
{
    switch (v.kind) {
    case Value::Kind::integer: appendInteger(out, v.integer); break;
    case Value::Kind::real: appendReal(out, v.real, Style::text); break;
    case Value::Kind::text: appendTextString(out, v.text); break;
    case Value::Kind::absent:
    case Value::Kind::null: out += "null"; break;
    }
}

// Appends "name":value for each argument whose chosen side is present.
template <typename Side>
void appendJsonObject(std::string& out, const CallRecord& call, Side side)
{
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < call.argCount; ++i) {
        const Value& v = side(call.args[i]);
        // An absent side leaves out the key, while a null value is written as "name":null, so the
        // two stay distinct for a reader. The comma depends on first rather than on i because
        // argument 0 may be the one skipped.
        if (v.kind == Value::Kind::absent)
            continue;
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += call.args[i].name;  // table names: letters only
        out += "\":";
        appendJsonValue(out, v);
    }
    out += '}';
}

// Writes value in decimal with leading zeros up to width; a longer number is written whole. Digits
// come out lowest first and are then appended in reverse: 1520 with width 6 gives 001520. value
// must not be negative and width must not exceed the 24 places of the buffer.
void appendPadded(std::string& out, int64_t value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0)
        out += digits[--n];
}

}  // namespace

void appendIsoTime(std::string& out, std::chrono::system_clock::time_point time)
{
    numtext::appendIsoTimeUtc(out, time, 6);
}

void appendJson(std::string& out, const CallRecord& call)
{
    out += "{\"seq\":";
    appendInteger(out, static_cast<int64_t>(call.seq));
    out += ",\"t\":";
    appendMicros(out, call.sinceStartNs);
    out += ",\"time\":\"";
    appendIsoTime(out, call.wall);
    out += "\",\"pid\":";
    appendInteger(out, static_cast<int64_t>(call.pid));
    out += ",\"thread\":";
    appendInteger(out, static_cast<int64_t>(call.thread));
    out += ",\"fn\":\"";
    // Goes out without escaping, so the name must hold no quote, backslash or control character.
    out += call.function;
    out += "\",\"in\":";
    appendJsonObject(out, call, [](const ArgRecord& a) -> const Value& { return a.in; });
    out += ",\"out\":";
    appendJsonObject(out, call, [](const ArgRecord& a) -> const Value& { return a.out; });
    out += ",\"result\":";
    appendInteger(out, call.result);
    out += ",\"dur\":";
    appendMicros(out, call.durationNs);
    if (call.hasError) {
        out += ",\"error\":";
        appendJsonString(out, call.error);
    }
    out += "}\n";
}

void appendText(std::string& out, const CallRecord& call)
{
    appendInteger(out, call.sinceStartNs / 1'000'000'000);
    out += '.';
    // The microseconds within the second, cut off rather than rounded, so they cannot carry into
    // the seconds already written: 1520114 ns gives 0 and 1520, shown as 0.001520.
    appendPadded(out, call.sinceStartNs / 1000 % 1'000'000, 6);
    out += " #";
    appendInteger(out, static_cast<int64_t>(call.seq));
    out += " [";
    appendInteger(out, static_cast<int64_t>(call.thread));
    out += "] ";
    out += call.function;
    out += '(';
    for (std::size_t i = 0; i < call.argCount; ++i) {
        const ArgRecord& a = call.args[i];
        if (i > 0)
            out += ", ";
        out += a.name;
        out += '=';
        switch (a.dir) {
        case kvl::Dir::in:
        case kvl::Dir::size:
            // The kind is checked too, because a null or text value has no integer to show as an
            // index.
            if (isObjectIndex(a.name) && a.in.kind == Value::Kind::integer)
                appendObjectIndex(out, a.name, a.in.integer);
            else
                appendTextValue(out, a.in);
            break;
        case kvl::Dir::inout:
            // A null going in is shown as a plain null, without the & and the arrow that stand for
            // a value passed by address.
            if (a.in.kind == Value::Kind::null) {
                out += "null";
                break;
            }
            out += '&';
            appendTextValue(out, a.in);
            out += "→";
            appendTextValue(out, a.out);
            break;
        case kvl::Dir::out:
        case kvl::Dir::text:
            if (a.out.kind == Value::Kind::null) {
                out += "null";
                break;
            }
            out += "&→";
            appendTextValue(out, a.out);
            break;
        }
    }
    out += ") = ";
    appendInteger(out, call.result);
    if (call.hasError) {
        out += ' ';
        appendTextString(out, call.error);
    }
    out += "  (";
    appendMicros(out, call.durationNs);
    out += " µs)\n";
}

}  // namespace kvltrace
