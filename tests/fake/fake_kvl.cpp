/*
 * Stands in for the pump library so that code calling it can be tested against scripted answers.
 * The library's function table is expanded into one exported definition per function, and each
 * packs its arguments into a list and hands them to answer(). That records the call, settles its
 * result from the script or from a natural default, then writes numbers, texts and state changes
 * in that order. The script and the call log are two globals shared by every call, so a test
 * starts with reset(), fills script(), runs its code and then reads calls(), callTexts() or
 * count().
 */
#include "tests/fake/fake_kvl.h"

#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_info.h"
#include "pump/kolvane_dll_pp.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace fakekvl {
namespace {

Script g_script;
std::vector<Call> g_calls;

// One argument as the library received it: a value (in, size) or a pointer (out, inout, text).
using Pointer = std::variant<double*, float*, int16_t*, uint16_t*, int32_t*, uint32_t*, char*>;
// Only one half is meaningful, and the table's direction for the argument says which. The other
// keeps its default, integer 0 or a null double pointer.
struct Arg {
    std::variant<int64_t, double> value;
    Pointer pointer;
};

template <typename T>
Arg argOf(T v)
{
    Arg a;
    // A pointer must have exactly one of the types listed in Pointer, or the assignment does not
    // compile. Integers are widened to 64 bits, so an unsigned 0xFFFFFFFF stays 4294967295 in the
    // log instead of turning into -1.
    if constexpr (std::is_pointer_v<T>)
        a.pointer = v;
    else if constexpr (std::is_floating_point_v<T>)
        a.value = static_cast<double>(v);
    else
        a.value = static_cast<int64_t>(v);
    return a;
}

using Args = std::span<const Arg>;

std::string numberText(double v)
{
    char buf[64];
    // Gives the shortest text that reads back as the same double: 10.0 becomes "10" and 1000000.0
    // becomes "1e+06". A float is widened first, so 0.1f appears as 0.10000000149011612.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string valueText(const std::variant<int64_t, double>& v)
{
    if (const auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    return numberText(std::get<double>(v));
}

bool isNull(const Pointer& p)
{
    return std::visit([](auto* q) { return q == nullptr; }, p);
}

// The value an in/out pointer points to, as text.
std::string pointeeText(const Pointer& p)
{
    return std::visit(
        [](auto* q) -> std::string {
            using T = std::remove_pointer_t<decltype(q)>;
            if constexpr (std::is_floating_point_v<T>)
                return numberText(static_cast<double>(*q));
            else
                return std::to_string(static_cast<int64_t>(*q));
        },
        p);
}

int64_t integerAt(Args args, size_t i)
{
    return std::get<int64_t>(args[i].value);
}

// Must run before any output is written, so that an inout argument shows what the caller passed
// in. A handle 7, unit 1 and a non-null out pointer give "7,1,*".
std::string argsText(const kvl::Function& f, Args args)
{
    std::string text;
    for (size_t i = 0; i < f.argCount; ++i) {
        if (i > 0)
            text += ',';
        const kvl::Dir dir = f.args[i].dir;
        if (dir == kvl::Dir::in || dir == kvl::Dir::size)
            text += valueText(args[i].value);
        else if (isNull(args[i].pointer))
            text += "null";
        else
            text += dir == kvl::Dir::inout ? pointeeText(args[i].pointer) : "*";
    }
    return text;
}

// Argument 2 of a per-unit call, -1 for the calls that address no unit.
int32_t unitOf(const kvl::Function& f, Args args)
{
    // The argument's name in the table decides, not its type, so a call whose second argument is
    // something else gets -1.
    if (f.argCount >= 2 && f.args[1].name == "unit")
        return static_cast<int32_t>(integerAt(args, 1));
    return -1;
}

template <typename M>
const typename M::mapped_type* lookup(const M& m, const Call& c)
{
    // The key for one unit wins over the plain name: for unit 1, "KVL_GetFlowRateIs@1" is tried
    // before "KVL_GetFlowRateIs". The pointer returned leads into the script's own map, so it must
    // not be kept across a change to that map.
    if (auto it = m.find(c.name + "@" + std::to_string(c.unit)); it != m.end())
        return &it->second;
    if (auto it = m.find(c.name); it != m.end())
        return &it->second;
    return nullptr;
}

bool popQueued(const std::string& key, int32_t& r)
{
    auto it = g_script.queued.find(key);
    // A drained queue stays in the map and counts as absent. r is left untouched then, which
    // resultOf relies on to fall back to the natural answer.
    if (it == g_script.queued.end() || it->second.empty())
        return false;
    r = it->second.front();
    it->second.pop_front();
    return true;
}

// The scripted result of a call, or the natural one.
int32_t resultOf(const Call& c, int32_t natural)
{
    int32_t r = natural;
    // Queued results go first, even a queue under the plain name before a fixed result for the
    // unit. With -1 and 0 queued and 5 fixed, successive calls return -1, 0, 5, 5.
    if (popQueued(c.name + "@" + std::to_string(c.unit), r) || popQueued(c.name, r))
        return r;
    if (const int32_t* fixed = lookup(g_script.results, c))
        return *fixed;
    return r;
}

bool inList(int64_t index, const std::vector<UnitText>& list)
{
    return index >= 0 && static_cast<uint64_t>(index) < list.size();
}

int32_t sizeOf(const std::vector<UnitText>& list, const std::optional<int32_t>& count)
{
    // A scripted count overrides the list's real length, so the two can disagree: with three texts
    // and a count of 5, indexes 3 and 4 are announced but answer -2.
    return count.value_or(static_cast<int32_t>(list.size()));
}

// ---- The functions whose answers are special -------------------------------------------------

// The answer when the script gives none; 0 for every function not named here.
int32_t naturalAnswer(kvl::Fn fn, Args args)
{
    switch (fn) {
    case kvl::Fn::KVL_GetNumberOfDosingUnits:
        return g_script.dosingUnits;
    case kvl::Fn::KVL_GetNumberOfVolumeUnits:
        return sizeOf(g_script.volumeUnits, g_script.volumeUnitCount);
    case kvl::Fn::KVL_GetNumberOfFlowUnits:
        return sizeOf(g_script.flowUnits, g_script.flowUnitCount);
    case kvl::Fn::KVL_GetActiveVolumeUnit:
        return g_script.activeVolumeUnit;
    case kvl::Fn::KVL_GetActiveFlowUnit:
        return g_script.activeFlowUnit;
    case kvl::Fn::KVL_GetVolumeUnitString:
        return inList(integerAt(args, 1), g_script.volumeUnits) ? 0 : -2;
    case kvl::Fn::KVL_GetFlowUnitString:
        return inList(integerAt(args, 1), g_script.flowUnits) ? 0 : -2;
    default:
        return 0;
    }
}

// Which scripted value the i-th out parameter takes; none for a parameter left untouched.
std::optional<size_t> outValueIndex(kvl::Fn fn, Args args, size_t i)
{
    // The index normally counts out and inout parameters only. Here it is the channel instead, so
    // ints of {100, 200} give 100 on channel 0 and 200 on channel 1.
    if (fn == kvl::Fn::KVL_ReadAnalogInput) {   // the channel picks the value
        const int64_t channel = integerAt(args, 2);
        return channel >= 0 ? std::optional<size_t>(static_cast<size_t>(channel)) : std::nullopt;
    }
    return i;
}

struct Texts {
    std::vector<std::string> texts;   // one per text buffer, in order
    bool unterminated = false;
};

// The texts a call writes into its buffers, or none.
std::optional<Texts> textsOf(kvl::Fn fn, Args args, int32_t result)
{
    const auto unitTexts = [&](const std::vector<UnitText>& list) -> std::optional<Texts> {
        const int64_t index = integerAt(args, 1);
        // Both checks are needed because the script can override the natural answer: a scripted
        // failure suppresses the texts of a valid index, and a scripted 0 must not read past the
        // list.
        if (result != 0 || !inList(index, list))
            return std::nullopt;
        const UnitText& t = list[static_cast<size_t>(index)];
        return Texts{{t.shortText, t.longText}, g_script.unitStringsUnterminated};
    };
    switch (fn) {
    // The call's own result is not looked at, so the text is written even when the script makes
    // this call fail. An unlisted code -5 gives "Fake error -5".
    case kvl::Fn::KVL_GetErrorMsg: {
        if (g_script.errorMsgLeavesBuffer)
            return std::nullopt;
        const auto code = static_cast<int32_t>(integerAt(args, 0));
        auto it = g_script.errorTexts.find(code);
        return Texts{{it != g_script.errorTexts.end() ? it->second : "Fake error " + std::to_string(code)},
                     g_script.errorMsgUnterminated};
    }
    case kvl::Fn::KVL_GetVolumeUnitString:
        return unitTexts(g_script.volumeUnits);
    case kvl::Fn::KVL_GetFlowUnitString:
        return unitTexts(g_script.flowUnits);
    default:
        return std::nullopt;
    }
}

// What a call changes in the fake's state, and outputs that have a default beyond the script.
void afterCall(kvl::Fn fn, Args args, const Call& call, bool writeOuts)
{
    const int32_t result = call.result;
    switch (fn) {
    case kvl::Fn::KVL_OpenDevice:   // the script's handle unless ints give one
        if (auto* handle = std::get<uint32_t*>(args[1].pointer); handle && writeOuts && !lookup(g_script.ints, call))
            *handle = g_script.handle;
        break;
    // The choice is kept only on result 0, so a scripted failure leaves the old unit for
    // KVL_GetActiveVolumeUnit to report.
    case kvl::Fn::KVL_SetActiveVolumeUnit:
        if (result == 0)
            g_script.activeVolumeUnit = static_cast<int32_t>(integerAt(args, 2));
        break;
    case kvl::Fn::KVL_SetActiveFlowUnit:
        if (result == 0)
            g_script.activeFlowUnit = static_cast<int32_t>(integerAt(args, 2));
        break;
    default:
        break;
    }
}

// ---- The generic path of every call ----------------------------------------------------------

// Copies text into a buffer of size bytes, with its terminating zero, or without one when asked.
void copyText(const std::string& text, char* buf, int64_t size, bool unterminated)
{
    if (!buf || size <= 0)
        return;
    // Fills the whole buffer by repeating the text: "ml" in 5 bytes becomes "mlmlm". An empty text
    // is filled with 'x', since the modulo would otherwise divide by zero.
    if (unterminated) {
        for (int64_t i = 0; i < size; ++i)
            buf[i] = text.empty() ? 'x' : text[static_cast<size_t>(i) % text.size()];
        return;
    }
    // One byte is reserved for the zero, so "Fake" in 3 bytes becomes "Fa", and a size of 1 leaves
    // just the terminator.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// Writes the scripted out values: doubles into floating pointers, ints into integer ones.
void writeOutValues(kvl::Fn fn, const Call& call, Args args)
{
    const std::vector<double>* doubles = lookup(g_script.doubles, call);
    const std::vector<int64_t>* ints = lookup(g_script.ints, call);
    const kvl::Function& f = kvl::info(fn);
    size_t outIndex = 0;
    for (size_t i = 0; i < f.argCount; ++i) {
        if (f.args[i].dir != kvl::Dir::out && f.args[i].dir != kvl::Dir::inout)
            continue;
        // The position advances for both number types and for null pointers too. A function with a
        // double output followed by an integer one therefore takes doubles[0] and ints[1], not
        // ints[0].
        const std::optional<size_t> at = outValueIndex(fn, args, outIndex++);
        if (!at)
            continue;
        std::visit(
            [&](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (!std::is_same_v<T, char>) {
                    if constexpr (std::is_floating_point_v<T>) {
                        // A null pointer, no script entry or a list that is too short leaves the
                        // caller's variable as it was.
                        if (p && doubles && *at < doubles->size())
                            *p = static_cast<T>((*doubles)[*at]);
                    } else {
                        if (p && ints && *at < ints->size())
                            *p = static_cast<T>((*ints)[*at]);
                    }
                }
            },
            args[i].pointer);
    }
}

void writeTexts(const kvl::Function& f, Args args, const Texts& t)
{
    size_t next = 0;
    // The size is read from the argument right after the buffer, hence the stop one short of the
    // end.
    for (size_t i = 0; i + 1 < f.argCount && next < t.texts.size(); ++i) {
        if (f.args[i].dir == kvl::Dir::text)
            copyText(t.texts[next++], std::get<char*>(args[i].pointer), integerAt(args, i + 1), t.unterminated);
    }
}

// Records one call, resolves its result and writes what it writes.
int32_t answer(kvl::Fn fn, std::initializer_list<Arg> list)
{
    const Args args(list.begin(), list.size());
    const kvl::Function& f = kvl::info(fn);
    Call call{std::string(f.name), argsText(f, args), unitOf(f, args), 0};
    call.result = resultOf(call, naturalAnswer(fn, args));
    // Logged before the callback and the throw, so a call that throws still counts. The log holds
    // a copy, and the local call stays valid if the callback clears the log.
    g_calls.push_back(call);
    if (g_script.onCall)
        g_script.onCall(call);
    if (const std::string* text = lookup(g_script.throws, call))
        throw std::runtime_error(*text);

    // Zero and positive results count as success; a negative one leaves the numeric outputs alone
    // unless the script asks otherwise. Texts are not held back by this, as textsOf applies its
    // own conditions.
    const bool writeOuts = call.result >= 0 || g_script.writeOutsOnFailure;
    if (writeOuts)
        writeOutValues(fn, call, args);
    if (const std::optional<Texts> texts = textsOf(fn, args, call.result))
        writeTexts(f, args, *texts);
    afterCall(fn, args, call, writeOuts);
    return call.result;
}

}  // namespace

Script& script() { return g_script; }

void reset()
{
    // Also drops the callback, the queues and the active units that earlier calls had set.
    g_script = Script{};
    g_calls.clear();
}

// The reference follows the live log, so later calls show up in it; references to single entries
// do not survive its growth.
const std::vector<Call>& calls() { return g_calls; }

std::vector<std::string> callTexts()
{
    std::vector<std::string> out;
    for (const auto& c : g_calls)
        out.push_back(c.text());
    return out;
}

std::vector<std::string> callTexts(const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& c : g_calls)
        if (c.name == name)
            out.push_back(c.text());
    return out;
}

int count(const std::string& name)
{
    return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) { return c.name == name; }));
}

// Forgets the calls but keeps the script, including partly used queues, so a test can set up first
// and then check only what follows.
void clearCalls() { g_calls.clear(); }

}  // namespace fakekvl

// Every function of the library, generated from its table.
#define FAKE_ARG_(dir, type, name) fakekvl::argOf(name)
// Including the table expands this once per row. The row's name must match both the declared
// function and an enumerator of kvl::Fn, and its parameters are passed to answer() in table order,
// which the lookups by argument position depend on.
#define KVL_FUNCTION(fname, result, ...)                                           \
    extern "C" int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__))                   \
    {                                                                              \
        return fakekvl::answer(kvl::Fn::fname, {KVL_PP_MAP(FAKE_ARG_, __VA_ARGS__)}); \
    }
#include "pump/kolvane_dll_functions.h"
#undef FAKE_ARG_
