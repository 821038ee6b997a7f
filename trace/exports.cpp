// The call trace's exported functions, generated from the function table. Each forwards its
// arguments unchanged to the target library's function of the same name and returns its result; the
// record of the call (every argument by its table name, the value going in and the value coming
// out, the result and, for a negative result, the target's text for it) is in the file before the
// function returns.
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_info.h"
#include "pump/kolvane_dll_pp.h"
#include "trace/tracer.h"

#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kvltrace {
namespace {

Tracer& tracer();

// The value an argument brings in, by its direction in the table.
template <kvl::Fn F, std::size_t I, typename Args>
Value valueIn(const Args& args)
{
    constexpr kvl::Arg arg = kvl::info(F).args[I];
    const auto a = std::get<I>(args);
    if constexpr (arg.dir == kvl::Dir::in || arg.dir == kvl::Dir::size) {
        static_assert(!std::is_pointer_v<decltype(a)>);
        return valueOf(a);
    } else if constexpr (arg.dir == kvl::Dir::inout) {
        return a ? valueOf(*a) : Value::null();
    } else {
        return Value{};  // out and text bring nothing in
    }
}

// The value an argument carries out after the call, by its direction in the table.
template <kvl::Fn F, std::size_t I, typename Args>
Value valueOut(const Args& args)
{
    constexpr kvl::Function fn = kvl::info(F);
    constexpr kvl::Arg arg = fn.args[I];
    const auto a = std::get<I>(args);
    if constexpr (arg.dir == kvl::Dir::out || arg.dir == kvl::Dir::inout) {
        static_assert(std::is_pointer_v<decltype(a)>);
        return a ? valueOf(*a) : Value::null();
    } else if constexpr (arg.dir == kvl::Dir::text) {
        static_assert(I + 1 < fn.argCount && fn.args[I + 1].dir == kvl::Dir::size);
        const std::string_view text = boundedText(a, std::get<I + 1>(args));
        return a && std::get<I + 1>(args) >= 1 ? Value::ofText(text) : Value::null();
    } else {
        return Value{};
    }
}

template <kvl::Fn F, typename Args, std::size_t... I>
void captureIn(CallRecord& call, const Args& args, std::index_sequence<I...>)
{
    ((call.args[I] = ArgRecord{kvl::info(F).args[I].name, kvl::info(F).args[I].dir, valueIn<F, I>(args), {}}), ...);
}

template <kvl::Fn F, typename Args, std::size_t... I>
void captureOut(CallRecord& call, const Args& args, std::index_sequence<I...>)
{
    ((call.args[I].out = valueOut<F, I>(args)), ...);
}

template <kvl::Fn F, typename... A>
int32_t forward(Tracer& t, A... a) noexcept
{
    if constexpr (F == kvl::Fn::KVL_GetErrorMsg) {
        if (std::optional<int32_t> own = t.ownErrorMsg(a...))
            return *own;
    }
    const auto target = t.target().get<F>();
    if (!target)
        return t.failure();
    if constexpr (F == kvl::Fn::KVL_OpenDevice) {
        // The trace cannot record: refuse the connection, so the failure is seen, rather than run
        // untraced.
        if (t.failure() != 0)
            return t.failure();
    }
    return target(a...);
}

template <kvl::Fn F, typename... A>
int32_t traced(A... a) noexcept
{
    static_assert(sizeof...(A) == kvl::info(F).argCount);
    Tracer& t = tracer();
    if (!t.recording())
        return forward<F>(t, a...);

    const auto args = std::make_tuple(a...);
    constexpr auto indexes = std::make_index_sequence<sizeof...(A)>{};
    CallRecord call;
    call.function = kvl::info(F).name;
    call.argCount = sizeof...(A);
    captureIn<F>(call, args, indexes);
    call.seq = t.nextSeq();
    call.wall = std::chrono::system_clock::now();
    const auto begin = std::chrono::steady_clock::now();

    call.result = forward<F>(t, a...);

    const auto end = std::chrono::steady_clock::now();
    call.sinceStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(begin - t.start()).count();
    call.durationNs = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
    thread_local const uint64_t thread = kvlplat::threadId();
    thread_local const uint64_t pid = kvlplat::processId();  // per thread: right again after a fork
    call.thread = thread;
    call.pid = pid;
    captureOut<F>(call, args, indexes);
    thread_local char errorScratch[1024];
    if (call.result < 0)
        call.hasError = t.errorText(call.result, call.error, errorScratch, sizeof errorScratch);
    t.write(call);
    return call.result;
}

}  // namespace
}  // namespace kvltrace

#define KVL_FUNCTION(fname, result, ...)                                       \
    extern "C" KVL_EXPORT int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__))          \
    {                                                                          \
        return kvltrace::traced<kvl::Fn::fname>(KVL_PP_NAMES(__VA_ARGS__));    \
    }
#include "pump/kolvane_dll_functions.h"

namespace kvltrace {
namespace {

Tracer* g_tracer = nullptr;

// The trace library's own folder, as an absolute path taken when the library is loaded: the loader
// may know it by a relative path, which would point elsewhere once the program changes its folder.
const std::string ownFolder = kvlplat::moduleFolder(reinterpret_cast<const void*>(&KVL_OpenDevice));

void finishTrace() { g_tracer->finish(); }
void forgetTraceInChild() { g_tracer->forgetInChild(); }

// Built at the first call of any function, from the environment of that moment. Never destroyed:
// other threads may still call while the process exits; at exit the recording ends and the file is
// trimmed.
Tracer& tracer()
{
    static Tracer* t = [] {
        const auto self = reinterpret_cast<const void*>(&KVL_OpenDevice);
        g_tracer = new Tracer(settingsFromEnvironment(ownFolder), self);
        std::atexit(finishTrace);
        kvlplat::onForkInChild(forgetTraceInChild);
        return g_tracer;
    }();
    return *t;
}

}  // namespace
}  // namespace kvltrace
