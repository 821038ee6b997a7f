// The client's state: the running host (if any), the handles it handed out, and the details of the
// last fault of each kind, all under one mutex.
#include "host/client.h"

#include "host/faults.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/system.h"
#include "pump/kolvane_kit.h"

#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace kvlhost {
namespace {

// Real hardware calls block while the pumps act: homing, a valve switch and opening a bus take
// seconds. A call that has not answered after 30 s is taken as hung.
constexpr int kDefaultTimeoutMs = 30000;
static_assert(4 + kMaxBody <= kvlplat::kMaxSend, "every message fits one send");

// How long a host whose channel closed may take to finish ending before it is killed.
constexpr int kReapMs = 2000;

const char kAnchor = 0;  // an address inside this library, to find its file

// This library's file, as an absolute path taken when the library is loaded: the loader may know it
// by a relative path, which would point elsewhere once the program changes its folder.
const std::string ownFile = kvlplat::moduleFile(&kAnchor);

const std::string ownFolder = kvlplat::moduleFolder(&kAnchor);

std::string environment(const char* name) { return kvlplat::environment(name).value_or(""); }

int timeoutFromEnvironment()
{
    std::string text = environment("KOLVANE_HOST_TIMEOUT_MS");
    int ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    return ec == std::errc{} && end == text.data() + text.size() && ms > 0 ? ms : kDefaultTimeoutMs;
}

// Where the host program and its target are: the environment, else beside this library (the
// host program in this folder or the one above it, the simulator in the one above it).
bool locate(std::string& program, std::string& target, std::string& why)
{
    const std::string& folder = ownFolder;
    const char sep = kvlplat::folderSeparator();
    if (folder.empty()) {
        why = "cannot find the library host client's own folder";
        return false;
    }
    program = environment("KOLVANE_HOST_PROGRAM");
    if (program.empty()) {
        const std::string name = kvlplat::programFileName("kolvane-dll-host");
        const std::string beside = folder + sep + name;
        const std::string above = folder + sep + ".." + sep + name;
        program = kvlplat::isExecutable(beside) ? beside : above;
        if (!kvlplat::isExecutable(program)) {
            why = "no host program (set KOLVANE_HOST_PROGRAM): " + beside + " or " + above;
            return false;
        }
    }
    target = environment("KOLVANE_HOST_TARGET");
    if (target.empty())
        target = kvl::defaultTarget(folder);
    return true;
}

std::string functionName(kvl::Fn fn) { return std::string(kvl::info(fn).name); }

// Where a call was when its channel failed.
enum class Phase { sending, receiving };

class Client {
public:
    int32_t call(kvl::Fn fn, std::span<const ArgRef> args)
    {
        if (std::optional<int32_t> answer = answerHere(fn, args))
            return *answer;
        if (!host_) {
            std::string why;
            if (!start(why))
                return fault(kHostErrStart, "Library host not started: " + why);
        }
        marshal(fn, args);
        if (std::optional<int32_t> failure = transact(fn))
            return *failure;
        return unmarshal(fn, args);
    }

    // After an exception inside call: the channel's state is unknown, so the host goes.
    int32_t internalFailure(kvl::Fn fn)
    {
        try {
            return endHost(kHostErrProtocol, "client failure in " + functionName(fn));
        } catch (...) {
            return kHostErrProtocol;
        }
    }

    std::mutex mutex;

private:
    // The answers the client gives without the host: a text buffer too large to pass, the text of
    // one of its own codes, and a handle of a host that has ended.
    std::optional<int32_t> answerHere(kvl::Fn fn, std::span<const ArgRef> args)
    {
        const Signature& sig = kSignatures[static_cast<int>(fn)];
        const kvl::Function& info = kvl::info(fn);
        for (std::size_t i = 0; i < sig.count; ++i)
            if (sig.args[i].dir == kvl::Dir::text && args[i].pointer && args[i + 1].value.i32 > kMaxTextSize)
                return fault(kHostErrBufferSize, functionName(fn) + ": " + std::string(info.args[i].name) + " of " +
                                                     std::to_string(args[i + 1].value.i32) +
                                                     " bytes, above the library host's maximum of " +
                                                     std::to_string(kMaxTextSize));

        if (fn == kvl::Fn::KVL_GetErrorMsg && hostFault(args[0].value.i32) && args[1].pointer &&
            args[2].value.i32 >= 1)
            return ownText(args[0].value.i32, static_cast<char*>(args[1].pointer), args[2].value.i32);

        if (kvl::takesHandle(fn)) {
            uint32_t h = args[0].value.u32;
            if (!handles_.count(h) && orphans_.count(h)) {
                if (fn == kvl::Fn::KVL_CloseDevice) {
                    orphans_.erase(h);  // the connection ended with its host
                    return 0;
                }
                return fault(kHostErrConnectionLost, "Connection lost (library host " + endCause_ + "): reconnect");
            }
        }
        return std::nullopt;
    }

    // The caller's arguments into the request.
    void marshal(kvl::Fn fn, std::span<const ArgRef> args)
    {
        const Signature& sig = kSignatures[static_cast<int>(fn)];
        Call& c = call_;
        c.fn = fn;
        for (std::size_t i = 0; i < sig.count; ++i) {
            Slot& s = c.slots[i];
            switch (sig.args[i].dir) {
            case kvl::Dir::in:
            case kvl::Dir::size:
                s.present = true;
                s.value = args[i].value;
                break;
            case kvl::Dir::out:
            case kvl::Dir::inout:
                s.present = args[i].pointer != nullptr;
                if (s.present)
                    std::memcpy(s.value.bytes, args[i].pointer, sig.args[i].width);
                break;
            case kvl::Dir::text:
                s.present = args[i].pointer != nullptr;
                break;
            }
        }
        // The library writes a text buffer and never reads it: the caller's bytes are not read
        // (the stated size may be larger than the buffer really is).
        for (std::size_t i = 0; i < sig.count; ++i)
            if (sig.args[i].dir == kvl::Dir::text)
                c.slots[i].text.assign(static_cast<std::size_t>(textBytes(c, i)), kUnwritten);
    }

    // Sends the request and reads the reply into it; the fault's code when either fails.
    std::optional<int32_t> transact(kvl::Fn fn)
    {
        writeRequest(call_, out_);
        const kvlplat::IoResult sent = host_->channel().send(out_.data(), out_.size());
        if (sent != kvlplat::IoResult::ok)
            return broken(fn, sent, Phase::sending);
        const Received got = receiveFrame(host_->channel(), timeoutMs_, body_);
        if (got.oversized)
            return endHost(kHostErrProtocol, "oversized reply to " + functionName(fn));
        if (!got.ok())
            return broken(fn, got.io, Phase::receiving);
        std::string why;
        if (!readReply(body_.data(), body_.size(), call_, why))
            return endHost(kHostErrProtocol, "malformed reply: " + why);
        return std::nullopt;
    }

    // The reply's values and texts back to the caller, and the handles it opened or closed.
    int32_t unmarshal(kvl::Fn fn, std::span<const ArgRef> args)
    {
        const Signature& sig = kSignatures[static_cast<int>(fn)];
        const Call& c = call_;
        for (std::size_t i = 0; i < sig.count; ++i) {
            const Slot& s = c.slots[i];
            kvl::Dir dir = sig.args[i].dir;
            if ((dir == kvl::Dir::out || dir == kvl::Dir::inout) && s.present)
                std::memcpy(args[i].pointer, s.value.bytes, sig.args[i].width);
            else if (dir == kvl::Dir::text && writtenText(s.text) > 0)
                std::memcpy(args[i].pointer, s.text.data(), writtenText(s.text));  // the text written, no more
        }
        if (fn == kvl::Fn::KVL_OpenDevice && c.result == 0 && args[1].pointer)
            handles_.insert(c.slots[1].value.u32);
        if (fn == kvl::Fn::KVL_CloseDevice && c.result == 0)
            handles_.erase(args[0].value.u32);
        return c.result;
    }

    bool start(std::string& why)
    {
        const int depth = hostDepth(environment(kHostDepthVariable));
        if (depth >= kMaxHostDepth) {
            why = "library hosts nested " + std::to_string(depth) + " deep (" + kHostDepthVariable +
                  "): the target leads back to the library host";
            return false;
        }
        std::string program, target;
        if (!locate(program, target, why))
            return false;
        const int timeoutMs = timeoutFromEnvironment();
        std::unique_ptr<kvlplat::ChildProcess> child = kvlplat::startChild(program, {target, ownFile}, why);
        if (!child) {
            why = kvl::reasonFirst("the host program cannot be started", why, program);
            return false;
        }

        const Received got = receiveFrame(child->channel(), timeoutMs, body_);
        bool loaded = false;
        std::string reason;
        if (got.ok() && readHello(body_.data(), body_.size(), loaded, reason, why)) {
            if (loaded) {
                host_ = std::move(child);
                timeoutMs_ = timeoutMs;
                return true;
            }
            why = reason;
        } else if (got.io == kvlplat::IoResult::closed) {
            kvlplat::ExitStatus status;
            if (!child->waitFor(kReapMs, status))
                status = child->kill();
            why = "the host program " + kvlplat::describe(status) + " before it greeted: " + program;
        } else if (got.io == kvlplat::IoResult::timeout) {
            why = "the host program did not greet within " + std::to_string(timeoutMs) + " ms: " + program;
        } else if (why.empty()) {
            why = "the host program sent no valid greeting: " + program;
        }
        child->kill();
        return false;
    }

    // The channel closed, timed out or failed during fn.
    int32_t broken(kvl::Fn fn, kvlplat::IoResult result, Phase phase)
    {
        if (result == kvlplat::IoResult::closed) {
            // A host that had ended before the call refuses the request itself; one that ends
            // during the call closes the channel before it answers.
            kvlplat::ExitStatus status;
            if (!host_->waitFor(kReapMs, status))
                status = host_->kill();
            lost(kvlplat::describe(status) + (phase == Phase::sending ? " before " : " during ") +
                 functionName(fn));
            return fault(kHostErrEnded, "Library host " + endCause_);
        }
        if (result == kvlplat::IoResult::timeout)
            return endHost(kHostErrTimeout, functionName(fn) + " silent for " + std::to_string(timeoutMs_) + " ms");
        return endHost(kHostErrProtocol, std::string("channel failed ") +
                                             (phase == Phase::sending ? "sending " : "receiving ") + functionName(fn));
    }

    // Ends the host for a fault of the host or its channel; the text is short enough for the
    // window's 128-character error buffer.
    int32_t endHost(HostError code, const std::string& cause)
    {
        if (host_)
            host_->kill();
        lost("ended: " + cause);
        if (code == kHostErrTimeout)
            return fault(code, cause + " (KOLVANE_HOST_TIMEOUT_MS): library host ended");
        return fault(code, "Library host " + endCause_);
    }

    // The host is gone: its handles are kept only so that closing them succeeds. cause says how
    // it went ("killed by signal 11 (Segmentation fault) during KVL_Stop").
    void lost(const std::string& cause)
    {
        endCause_ = cause;
        orphans_.insert(handles_.begin(), handles_.end());
        handles_.clear();
        host_.reset();
    }

    int32_t fault(HostError code, std::string detail)
    {
        details_[code] = std::move(detail);
        return code;
    }

    int32_t ownText(int32_t code, char* buffer, int32_t size)
    {
        auto found = details_.find(code);
        return kvl::copyText(found != details_.end() ? found->second : hostFault(code)->text, buffer, size,
                             kvl::kLibraryTextCodes);
    }

    std::unique_ptr<kvlplat::ChildProcess> host_;
    int timeoutMs_ = kDefaultTimeoutMs;
    std::set<uint32_t> handles_;  // handed out by the running host and not closed
    std::set<uint32_t> orphans_;  // handed out by hosts that have ended, not closed yet
    std::map<int32_t, std::string> details_;
    std::string endCause_;  // how the last host ended
    Call call_;
    std::vector<unsigned char> out_, body_;
};

Client& client()
{
    static Client c;
    return c;
}

}  // namespace

int32_t call(kvl::Fn fn, std::span<const ArgRef> args) noexcept
{
    Client& c = client();
    std::lock_guard lock(c.mutex);
    try {
        return c.call(fn, args);
    } catch (...) {
        return c.internalFailure(fn);
    }
}

}  // namespace kvlhost
