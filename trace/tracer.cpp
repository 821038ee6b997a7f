/*
 * Loads the library that receives the calls, opens the trace file, and appends one formatted
 * record per call until a write fails or the process ends. Settings come from the environment; the
 * constructor then binds the target and opens the file, and only after that turns recording_ on. A
 * failed target does not prevent recording, so the two outcomes are kept apart: target_ is either
 * complete or empty, recording_ is on or off. Writers share the file and the record count under
 * mutex_. Error texts come from here for the trace's own codes or when there is no target,
 * otherwise from the target's KVL_GetErrorMsg.
 */
#include "trace/tracer.h"

#include "pump/kolvane_kit.h"

#include <cstdio>

namespace kvltrace {
namespace {

// The trace's own codes and their general texts; the failure of the running trace adds its details.
constexpr kvl::CodeText<const char*> kOwnCodes[] = {
    {kTargetNotLoaded, "Call trace: the target pump library cannot be loaded"},
    {kTargetIncomplete, "Call trace: the target library lacks a pump library function"},
    {kTargetIsTrace, "Call trace: the target library is the call trace itself"},
    {kFileNotWritable, "Call trace: the trace file cannot be opened for writing"},
    {kUnknownFormat, "Call trace: unknown KOLVANE_TRACE_FORMAT (use jsonl or text)"},
    {kNoBuffer, "Call trace: no text buffer (null pointer or size below 1)"},
    {kTextCut, "Call trace: text buffer too small: the text was cut"},
    {kTargetIsHostClient, "Call trace: inside a library host, the target library is the host's client"},
};
// isOwnCode tests this same range, so a code outside it would be passed to the target instead of
// being answered from the table.
static_assert(kvl::allWithin(kOwnCodes, kvl::kTraceErrors), "a code of the call trace lies outside its range");

constexpr const char* kReportPrefix = "kolvane_dll call trace: ";

void report(const std::string& text)
{
    std::string line = kReportPrefix + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The trace's own codes for a text it cannot copy whole.
constexpr kvl::TextCodes kTextCodes{kNoBuffer, kNoBuffer, kTextCut};

int32_t copyText(std::string_view text, char* buffer, int32_t size) { return kvl::copyText(text, buffer, size, kTextCodes); }

std::string defaultFileName(const std::string& format)
{
    std::string stamp;
    appendIsoTime(stamp, std::chrono::system_clock::now());  // 2026-12-16T17:29:42.123456Z
    std::string compact;
    // The first 19 characters end at the seconds, which drops the fraction and the Z; the Z is
    // added back below. 2026-12-16T17:29:42 becomes 20261216T172942, without the colons that
    // Windows refuses in file names.
    for (char c : stamp.substr(0, 19))
        if (c != '-' && c != ':')
            compact += c;
    return "kolvane-trace-" + compact + "Z-" + std::to_string(kvlplat::processId()) +
           (format == "text" ? ".txt" : ".jsonl");
}

}  // namespace

std::string ownCodeText(int32_t code)
{
    return kvl::codeText(kOwnCodes, code);
}

Settings settingsFromEnvironment(const std::string& ownFolder)
{
    Settings s;
    // A variable set to an empty string counts as unset, so the defaults apply to it too.
    auto nonEmpty = [](const char* name) -> std::optional<std::string> {
        auto v = kvlplat::environment(name);
        if (v && v->empty())
            return std::nullopt;
        return v;
    };
    s.format = nonEmpty("KOLVANE_TRACE_FORMAT").value_or("jsonl");
    if (auto target = nonEmpty("KOLVANE_TRACE_TARGET")) {
        s.target = *target;
    } else {
        s.target = kvl::defaultTarget(ownFolder);
    }
    // The format must be known by now, since it picks the default name's extension. An unknown
    // format gets .jsonl here, but the constructor then opens no file.
    s.file = nonEmpty("KOLVANE_TRACE_FILE").value_or(defaultFileName(s.format));
    return s;
}

void Tracer::fail(int32_t code, const std::string& text)
{
    // The first failure wins: with an unknown format and a target that cannot be loaded, failure_
    // stays -9004 and -9000 is only reported. Only the constructor calls this, so both fields are
    // fixed afterwards and can be read without a lock.
    if (failure_ == 0) {
        failure_ = code;
        failureText_ = text;
    }
    report(text);
}

Tracer::Tracer(const Settings& settings, const void* selfOpen) : filePath_(settings.file)
{
    bool knownFormat = true;
    if (settings.format == "jsonl") {
        format_ = Format::jsonl;
    } else if (settings.format == "text") {
        format_ = Format::text;
    } else {
        fail(kUnknownFormat, "Call trace: unknown KOLVANE_TRACE_FORMAT '" + settings.format + "' (use jsonl or text)");
        knownFormat = false;
    }

    std::string error;
    if (settings.target.empty()) {
        fail(kTargetNotLoaded, "Call trace: cannot find the trace library's own folder, so no target library");
    } else if (!(library_ = kvlplat::loadLibrary(settings.target, error))) {
        fail(kTargetNotLoaded, kvl::reasonFirst("Call trace: the target pump library cannot be loaded", error,
                                                settings.target));
    } else {
        // bind gives the name of a function the library lacks, or an empty view when it found them
        // all.
        const std::string_view missing = target_.bind(*library_);
        const bool complete = missing.empty();
        if (!complete)
            fail(kTargetIncomplete, "Call trace: the target library lacks " + std::string(missing) + ": " + settings.target);
        // The same function address means that loading the target gave back this very library,
        // whose calls would then come back to itself without end.
        const bool itself = complete && reinterpret_cast<const void*>(target_.KVL_OpenDevice) == selfOpen;
        if (itself)
            fail(kTargetIsTrace, "Call trace: the target library is the call trace itself: " + settings.target);
        // In a library host (which names its client), a target that is the client would start
        // another host, which loads this trace again.
        const bool hostClient =
            complete && !itself && target_.isFile(kvlplat::environment(kvl::kHostClientVariable).value_or(""));
        if (hostClient)
            fail(kTargetIsHostClient, "Call trace: inside a library host, the target library is the host's client, "
                                      "which would start hosts without end: " + settings.target);
        // A refused target leaves no function pointer behind: target_ is emptied before the
        // library its pointers lead into is released. The constructor still goes on to the file.
        if (!complete || itself || hostClient) {
            target_ = {};
            library_.reset();
        }
    }

    if (!knownFormat)
        return;  // nothing is recorded in a format nobody asked for
    if (!file_.open(filePath_, error)) {
        fail(kFileNotWritable, kvl::reasonFirst("Call trace: the trace file cannot be opened for writing", error, filePath_));
        return;
    }
    recording_ = true;
}

void Tracer::write(const CallRecord& call) noexcept
{
    try {
        // Each thread formats into its own string, which keeps its capacity between calls, so the
        // lock is held only for the write and not for the formatting.
        thread_local std::string line;
        line.clear();
        if (format_ == Format::jsonl)
            appendJson(line, call);
        else
            appendText(line, call);
        std::lock_guard lock(mutex_);
        // Another thread may have ended the recording, by a failed write or by finish, while this
        // one was formatting or waiting for the lock.
        if (!recording_.load(std::memory_order_relaxed))
            return;
        std::string error;
        if (file_.write(line.data(), line.size(), error)) {
            ++written_;
            return;
        }
        // Turned off under the lock, so writers still waiting see it and leave, and the report
        // appears once.
        recording_ = false;
        report("writing the trace file failed after " + std::to_string(written_) + " records (" + error +
               "); later calls are not recorded: " + filePath_);
    } catch (...) {
        // Out of memory while formatting: this record is lost, the call itself is not touched.
    }
}

void Tracer::finish() noexcept
{
    // Tested before the lock is taken: in a forked child the mutex may be held by a thread that
    // does not exist there, and the wait would never end.
    if (forked_.load())
        return;
    std::lock_guard lock(mutex_);
    recording_ = false;
    file_.close();
}

void Tracer::forgetInChild() noexcept
{
    // Only the forking thread lives on in the child: no lock (another thread may have held it).
    forked_ = true;
    recording_ = false;
    file_.forget();
}

std::optional<int32_t> Tracer::ownErrorMsg(int32_t code, char* buffer, int32_t size) const noexcept
try {
    // The code of the running trace's failure gets the text with its details, such as the path;
    // its other codes get the general text from the table. Building these strings can throw, which
    // the handler below turns into a fixed text that needs no allocation.
    if (isOwnCode(code))
        return copyText(code == failure_ ? failureText_ : ownCodeText(code), buffer, size);
    if (!target_.KVL_GetErrorMsg)
        return copyText("Call trace: no target library to give the text of code " + std::to_string(code),
                        buffer, size);
    return std::nullopt;
} catch (...) {
    return copyText("Call trace: out of memory", buffer, size);
}

bool Tracer::errorText(int32_t code, std::string_view& text, char* scratch, int32_t size) const noexcept
{
    std::optional<int32_t> own = ownErrorMsg(code, scratch, size);
    int32_t r = 0;
    if (own) {
        r = *own;
    } else {
        // Emptied first, so that a target that writes nothing yields an empty text and not what an
        // earlier call left. The scratch buffer must therefore hold at least one byte.
        scratch[0] = '\0';
        r = target_.KVL_GetErrorMsg(code, scratch, size);
    }
    // A cut text is still worth recording; other negative results mean there is no text to show.
    if (r < 0 && r != kTextCut)
        return false;
    text = boundedText(scratch, size);
    return true;
}

}  // namespace kvltrace
