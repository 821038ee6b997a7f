// The replay's 56 exported functions, generated from the function table. Each takes its in-values,
// asks the replayer which recorded call answers it, writes that call's out-values into the caller's
// variables and returns its result; nothing is written per function.
#include "platform/system.h"
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_info.h"
#include "pump/kolvane_dll_pp.h"
#include "pump/kolvane_kit.h"
#include "replay/replayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kvlreplay {
namespace {

constexpr const char* kReportPrefix = "kolvane_dll replay: ";

void report(const std::string& text)
{
    const std::string line = kReportPrefix + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The replay's state: the recording and how to follow it, or why there is none.
class Replay {
public:
    Replay()
    {
        try {
            load();
        } catch (...) {
            fail(kOutOfMemory, "Replay: out of memory reading the trace");
        }
    }

    std::mutex mutex;

    int32_t failure() const { return failure_; }
    Replayer& replayer() { return *replayer_; }

    // µs since the replay began, when it follows the recorded pace.
    std::optional<double> elapsed() const
    {
        if (!paced_)
            return std::nullopt;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
    }

    // Waits until the recorded call's time has come, when the replay follows the recorded pace.
    void waitFor(const Recorded& call) const
    {
        if (paced_)
            std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double, std::micro>(
                                                           replayer_->sinceFirst(call))));
    }

    // A call that is answered by a code of the replay: the first divergence and the first end of the
    // recording go to the standard error in full.
    void reportOwn(int32_t code)
    {
        if (code == kEndOfRecording && !endReported_) {
            endReported_ = true;
            report(replayer_->endText());
        } else if (const auto& d = replayer_->divergence(); d && !divergenceReported_) {
            divergenceReported_ = true;
            report(d->detail);
        }
    }

    // KVL_GetErrorMsg: the replay's own texts, and the library's texts by code from the recording.
    int32_t errorMsg(int32_t code, char* buffer, int32_t size) const
    {
        if (!isOwnCode(code) && !replayer_)
            return failure_;
        if (!isOwnCode(code)) {
            if (const auto& d = replayer_->divergence())
                return d->code;
            const std::optional<Replayer::ErrorText> t = replayer_->errorText(code, size);
            if (!t)
                return copyOwn("Replay: the recording holds no text of code " + std::to_string(code), buffer, size);
            if (!t->result)
                return kvl::copyText(t->text, buffer, size, kvl::kLibraryTextCodes);
            // The recorded answer to the same question, as it was.
            if (buffer && size >= 1) {
                const std::size_t n = std::min(t->text.size(), static_cast<std::size_t>(size) - 1);
                std::memcpy(buffer, t->text.data(), n);
                buffer[n] = '\0';
            }
            return *t->result;
        }
        std::string text = ownCodeText(code);
        if (code == failure_)
            text = failureText_;
        else if (replayer_ && replayer_->divergence() && replayer_->divergence()->code == code)
            text = replayer_->divergence()->text;
        else if (replayer_ && code == kEndOfRecording && !replayer_->endText().empty())
            text = replayer_->endText();
        return copyOwn(text, buffer, size);
    }

private:
    static int32_t copyOwn(const std::string& text, char* buffer, int32_t size)
    {
        return kvl::copyText(text, buffer, size, kvl::TextCodes{kNoBuffer, kNoBuffer, kTextCut});
    }

    void fail(int32_t code, const std::string& text)
    {
        failure_ = code;
        failureText_ = text;
        report(text);
    }

    void load()
    {
        const auto setting = [](const char* name) {
            std::optional<std::string> v = kvlplat::environment(name);
            return v ? *v : std::string();
        };
        const std::string file = setting("KOLVANE_REPLAY_FILE"), mode = setting("KOLVANE_REPLAY_MODE"),
                          pace = setting("KOLVANE_REPLAY_PACE");
        Mode m = Mode::strict;
        if (mode == "following")
            m = Mode::following;
        else if (!mode.empty() && mode != "strict")
            return fail(kBadSetting, "Replay: unknown KOLVANE_REPLAY_MODE '" + mode + "' (use strict or following)");
        if (pace == "recorded")
            paced_ = true;
        else if (!pace.empty() && pace != "none")
            return fail(kBadSetting, "Replay: unknown KOLVANE_REPLAY_PACE '" + pace + "' (use recorded or none)");
        if (file.empty())
            return fail(kNoFileNamed, "Replay: KOLVANE_REPLAY_FILE names no trace to replay");
        // The setting is UTF-8 on every system.
        std::ifstream in(std::filesystem::path(std::u8string(file.begin(), file.end())), std::ios::binary);
        if (!in)
            return fail(kCannotRead, kvl::reasonFirst("Replay: cannot read the trace", std::strerror(errno), file));
        Recording recording;
        LoadFailure failure;
        if (!loadRecording(in, file, recording, failure))
            return fail(failure.code, failure.text);
        if (recording.otherProcesses > 0)
            report(file + ": the calls of the first process are replayed; " +
                   std::to_string(recording.otherProcesses) + " calls of other processes are left out");
        replayer_.emplace(std::move(recording), m);
        start_ = std::chrono::steady_clock::now();
    }

    int32_t failure_ = 0;
    std::string failureText_;
    std::optional<Replayer> replayer_;
    bool paced_ = false;
    std::chrono::steady_clock::time_point start_;
    bool divergenceReported_ = false;
    bool endReported_ = false;
};

// Built at the first call of any function, from the environment of that moment; never destroyed,
// since other threads may still call while the process exits.
Replay& replay()
{
    static Replay* r = new Replay();
    return *r;
}

// Appends the in-value an argument brings, by its direction in the table.
template <kvl::Fn F, std::size_t I, typename Args>
void appendIn(std::string& in, const Args& args)
{
    constexpr kvl::Arg arg = kvl::info(F).args[I];
    const auto a = std::get<I>(args);
    if constexpr (arg.dir == kvl::Dir::in || arg.dir == kvl::Dir::size)
        appendInValue(in, kvltrace::valueOf(a));
    else if constexpr (arg.dir == kvl::Dir::inout)
        appendInValue(in, a ? kvltrace::valueOf(*a) : kvltrace::Value::null());
}

// Writes the recorded out-value of an argument into the caller's variable. After a failed call only
// a text is written (a library may cut a text and say so); the numbers stay as the caller had them.
template <kvl::Fn F, std::size_t I, typename Args>
void writeOut(const Recorded& call, const Args& args)
{
    constexpr kvl::Function fn = kvl::info(F);
    constexpr kvl::Arg arg = fn.args[I];
    const auto a = std::get<I>(args);
    const OutValue& v = call.out[I];
    if constexpr (arg.dir == kvl::Dir::out || arg.dir == kvl::Dir::inout) {
        using T = std::remove_pointer_t<decltype(a)>;
        if (!a || call.result < 0)
            return;
        if (v.kind == OutValue::Kind::integer)
            *a = static_cast<T>(v.integer);
        else if (v.kind == OutValue::Kind::real)
            *a = static_cast<T>(v.real);
    } else if constexpr (arg.dir == kvl::Dir::text) {
        static_assert(I + 1 < fn.argCount && fn.args[I + 1].dir == kvl::Dir::size);
        const int32_t size = std::get<I + 1>(args);
        if (!a || size < 1 || v.kind != OutValue::Kind::text)
            return;
        const std::string_view text = call.outText(I);
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(a, text.data(), n);
        a[n] = '\0';
    }
}

template <kvl::Fn F, typename Args, std::size_t... I>
void appendIns(std::string& in, const Args& args, std::index_sequence<I...>)
{
    (appendIn<F, I>(in, args), ...);
}

template <kvl::Fn F, typename Args, std::size_t... I>
void writeOuts(const Recorded& call, const Args& args, std::index_sequence<I...>)
{
    (writeOut<F, I>(call, args), ...);
}

template <kvl::Fn F, typename... A>
int32_t replayed(A... a) noexcept
try {
    static_assert(sizeof...(A) == kvl::info(F).argCount);
    Replay& r = replay();
    std::unique_lock lock(r.mutex);
    if constexpr (F == kvl::Fn::KVL_GetErrorMsg)
        return r.errorMsg(a...);
    if (r.failure() != 0)
        return r.failure();
    const auto args = std::make_tuple(a...);
    constexpr auto indexes = std::make_index_sequence<sizeof...(A)>{};
    thread_local std::string in;
    in.clear();
    appendIns<F>(in, args, indexes);
    const Replayer::Answer answer = r.replayer().answer(F, in, r.elapsed());
    if (!answer.call) {
        r.reportOwn(answer.code);
        return answer.code;
    }
    // The recorded calls stay as they are while the replay runs: the answer is read without the lock.
    lock.unlock();
    r.waitFor(*answer.call);
    writeOuts<F>(*answer.call, args, indexes);
    return answer.call->result;
} catch (...) {
    return kOutOfMemory;
}

}  // namespace
}  // namespace kvlreplay

#define KVL_FUNCTION(fname, result, ...)                                         \
    extern "C" KVL_EXPORT int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__))      \
    {                                                                            \
        return kvlreplay::replayed<kvl::Fn::fname>(KVL_PP_NAMES(__VA_ARGS__));   \
    }
#include "pump/kolvane_dll_functions.h"
