// The call trace's process-wide state: where calls go (the target library and its functions),
// where records go (the trace file and its format), and the trace's own failures with their codes.
#pragma once

#include "platform/dynlib.h"
#include "pump/result_codes.h"
#include "pump/kolvane_binding.h"
#include "pump/kolvane_dll_info.h"
#include "trace/record.h"
#include "platform/system.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kvltrace {

// The trace's own result codes lie in -9000 .. -9099, far from any pump library's.
enum OwnCode : int32_t {
    kTargetNotLoaded = -9000,
    kTargetIncomplete = -9001,
    kTargetIsTrace = -9002,
    kFileNotWritable = -9003,
    kUnknownFormat = -9004,
    kNoBuffer = -9005,
    kTextCut = -9006,
    kTargetIsHostClient = -9007,
};
constexpr bool isOwnCode(int32_t code) { return kvl::kTraceErrors.contains(code); }

// The general text of one of the trace's own codes ("Unknown error code N" for an unused one).
std::string ownCodeText(int32_t code);

enum class Format { jsonl, text };

// The configuration, from the environment (see settingsFromEnvironment).
struct Settings {
    std::string target;      // the library calls go to; empty: the trace's own folder is unknown
    std::string file;        // the trace file
    std::string format;      // "jsonl" or "text"
};

// KOLVANE_TRACE_TARGET (default: the pump library in the folder above the trace's own),
// KOLVANE_TRACE_FILE (default: kolvane-trace-<UTC start time>-<process id>.jsonl or .txt in the
// current folder), KOLVANE_TRACE_FORMAT (default jsonl). ownFolder: the trace library's folder, as
// an absolute path (empty: unknown).
Settings settingsFromEnvironment(const std::string& ownFolder);

class Tracer {
public:
    // Loads the target and opens the file. A failure leaves failure() set, its text in
    // failureText(), and is reported once on the standard error. selfOpen: the trace's own
    // KVL_OpenDevice, to refuse a target that is the trace itself. Inside a library host, a target
    // that is the host's client is refused too: it would start a host, which loads this trace again.
    Tracer(const Settings& settings, const void* selfOpen);

    // 0, or the trace's own code for why it cannot do its work.
    int32_t failure() const { return failure_; }
    const std::string& failureText() const { return failureText_; }

    // The target's functions, each null when there is no target.
    const kvl::Binding& target() const { return target_; }

    // Whether calls are recorded: the file is open and no write has failed.
    bool recording() const { return recording_.load(std::memory_order_relaxed); }

    uint64_t nextSeq() { return seq_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::chrono::steady_clock::time_point start() const { return start_; }

    // Writes the call's record to the file in one piece, under a lock, before returning. The first
    // failed write is reported once on the standard error and ends the recording.
    void write(const CallRecord& call) noexcept;

    // Ends the recording and trims the file's reserved tail: at the exit of the process.
    void finish() noexcept;

    // Ends the recording without touching the file: in a child process after a fork, which shares
    // the file with its parent.
    void forgetInChild() noexcept;

    // KVL_GetErrorMsg as the trace answers it: for its own codes, and for every code when there is
    // no target. nullopt: the call goes to the target.
    std::optional<int32_t> ownErrorMsg(int32_t code, char* buffer, int32_t size) const noexcept;

    // The text of a negative result for the record: the trace's own, or what the target's
    // KVL_GetErrorMsg writes into the scratch buffer (a call the caller does not see). False when
    // there is none.
    bool errorText(int32_t code, std::string_view& text, char* scratch, int32_t size) const noexcept;

private:
    void fail(int32_t code, const std::string& text);

    Format format_ = Format::jsonl;
    std::string filePath_;
    std::unique_ptr<kvlplat::DynLib> library_;
    kvl::Binding target_;
    int32_t failure_ = 0;
    std::string failureText_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> forked_{false};
    std::atomic<uint64_t> seq_{0};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    kvlplat::AppendFile file_;
    uint64_t written_ = 0;
};

}  // namespace kvltrace
