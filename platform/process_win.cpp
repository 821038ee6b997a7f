// Child processes on Windows. The channel is one duplex pipe with a random name and a single
// instance: the parent creates it, connects the child's end itself before the child exists, and
// checks that the one client is itself, so no third process can be on it. Unlike an anonymous pipe
// (CreatePipe), the parent's end allows overlapped reads, which is how a receive waits with a
// timeout. The child's end is the only handle the child inherits besides copies of the standard
// streams (PROC_THREAD_ATTRIBUTE_HANDLE_LIST); its value is the text on the child's command line.
// Those handles are made inheritable only for the moment of CreateProcess, so that a process another
// thread starts meanwhile cannot inherit them. The child starts suspended, is put into a job object
// of its own that kills it when the job's last handle closes (this process's, at its end whatever
// the way), and only then runs.
#include "platform/process.h"
#include "platform/win_api.h"
#include "platform/win_text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

namespace kvlplat {
namespace {

using win::systemMessage;
using win::widen;

std::string systemReason(const char* what, DWORD error) { return std::string(what) + ": " + systemMessage(error); }

bool isClosedError(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// One end of the pipe. The parent's end is overlapped (waits with a timeout); the child's end is a
// plain synchronous handle, which waits for ever or, with a timeout, looks for data now and then.
class PipeChannel final : public Channel {
public:
    PipeChannel(HANDLE pipe, bool overlapped) : pipe_(pipe), overlapped_(overlapped)
    {
        if (overlapped_) {
            readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
    }
    ~PipeChannel() override
    {
        CloseHandle(pipe_);
        if (readEvent_)
            CloseHandle(readEvent_);
        if (writeEvent_)
            CloseHandle(writeEvent_);
    }
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    bool ready() const { return !overlapped_ || (readEvent_ && writeEvent_); }

    IoResult send(const void* data, std::size_t n) override
    {
        auto p = static_cast<const char*>(data);
        while (n > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
            DWORD done = 0;
            if (overlapped_) {
                OVERLAPPED ov{};
                ov.hEvent = writeEvent_;
                if (!WriteFile(pipe_, p, chunk, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
                    return failure(GetLastError());
                if (!GetOverlappedResult(pipe_, &ov, &done, TRUE))
                    return failure(GetLastError());
            } else if (!WriteFile(pipe_, p, chunk, &done, nullptr)) {
                return failure(GetLastError());
            }
            p += done;
            n -= done;
        }
        return IoResult::ok;
    }

    IoResult receive(void* data, std::size_t n, int timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        auto left = [&]() -> DWORD {
            if (timeoutMs < 0)
                return INFINITE;
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            return ms > 0 ? static_cast<DWORD>(ms) : 0;
        };
        auto p = static_cast<char*>(data);
        while (n > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
            DWORD got = 0;
            if (overlapped_) {
                OVERLAPPED ov{};
                ov.hEvent = readEvent_;
                if (!ReadFile(pipe_, p, chunk, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
                    return failure(GetLastError());
                if (WaitForSingleObject(readEvent_, left()) != WAIT_OBJECT_0) {
                    CancelIoEx(pipe_, &ov);
                    // The read may have completed meanwhile: what it brought counts, but the time is up.
                    if (GetOverlappedResult(pipe_, &ov, &got, TRUE) && got > 0 && got == n)
                        return IoResult::ok;
                    return IoResult::timeout;
                }
                if (!GetOverlappedResult(pipe_, &ov, &got, FALSE))
                    return failure(GetLastError());
            } else {
                if (timeoutMs >= 0) {
                    IoResult waited = waitForData(left);
                    if (waited != IoResult::ok)
                        return waited;
                }
                if (!ReadFile(pipe_, p, chunk, &got, nullptr))
                    return failure(GetLastError());
            }
            p += got;
            n -= got;
        }
        return IoResult::ok;
    }

private:
    static IoResult failure(DWORD error) { return isClosedError(error) ? IoResult::closed : IoResult::failed; }

    // A synchronous pipe cannot wait with a timeout: look for data until some arrives or time is up.
    template <typename Left>
    IoResult waitForData(Left left)
    {
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr))
                return failure(GetLastError());
            if (available > 0)
                return IoResult::ok;
            const DWORD ms = left();
            if (ms == 0)
                return IoResult::timeout;
            Sleep(std::min<DWORD>(ms, 1));
        }
    }

    HANDLE pipe_;
    bool overlapped_;
    HANDLE readEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
};

// The exit code of a child this process ends.
constexpr UINT kKilledExitCode = 1;
// How long kill() waits for a terminated child to end.
constexpr DWORD kKillWaitMs = 3000;

// Windows has no signals: a crash ends a process with its exception's status code (0xC0000005 and
// the like, all with the high bit set), which stands for the signal here.
ExitStatus fromExitCode(DWORD code)
{
    return {code >= 0x80000000u, static_cast<int>(code)};
}

class WinChild final : public ChildProcess {
public:
    WinChild(HANDLE process, DWORD pid, HANDLE job, std::unique_ptr<PipeChannel> channel)
        : process_(process), pid_(pid), job_(job), channel_(std::move(channel))
    {
    }
    ~WinChild() override
    {
        // The child ends when its channel closes; a child that does not is ended.
        channel_.reset();
        ExitStatus status;
        if (!waitFor(2000, status))
            kill();
        CloseHandle(process_);
        CloseHandle(job_);
    }
    WinChild(const WinChild&) = delete;
    WinChild& operator=(const WinChild&) = delete;

    Channel& channel() override { return *channel_; }

    bool hasEnded(ExitStatus& status) override { return waitFor(0, status); }

    bool waitFor(int timeoutMs, ExitStatus& status) override
    {
        if (!ended_) {
            if (WaitForSingleObject(process_, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
                return false;
            record();
        }
        status = status_;
        return true;
    }

    ExitStatus kill() override
    {
        if (!ended_) {
            TerminateProcess(process_, kKilledExitCode);
            if (WaitForSingleObject(process_, kKillWaitMs) == WAIT_OBJECT_0) {
                record();
            } else {
                // Still ending (a driver has not let go of it): its handle is closed with this object.
                status_ = {false, static_cast<int>(kKilledExitCode)};
                ended_ = true;
            }
        }
        return status_;
    }

    long id() const override { return static_cast<long>(pid_); }

private:
    void record()
    {
        DWORD code = 0;
        status_ = GetExitCodeProcess(process_, &code) ? fromExitCode(code) : ExitStatus{false, -1};
        ended_ = true;
    }

    HANDLE process_;
    DWORD pid_;
    HANDLE job_;
    std::unique_ptr<PipeChannel> channel_;
    bool ended_ = false;
    ExitStatus status_;
};

// One argument quoted for the command line so that the child's C runtime (CommandLineToArgvW rules)
// reads it back unchanged.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\')
            out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The pair of connected pipe ends: the parent's (overlapped) and the child's (synchronous), neither
// inheritable yet.
bool makePipe(HANDLE& parentEnd, HANDLE& childEnd, std::string& error)
{
    static std::random_device random;
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\kolvane-dll-host-%lu-%08x%08x%08x", GetCurrentProcessId(), random(),
                  random(), random());
    parentEnd = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 static_cast<DWORD>(kMaxSend), static_cast<DWORD>(kMaxSend), 0, nullptr);
    if (parentEnd == INVALID_HANDLE_VALUE) {
        error = systemReason("CreateNamedPipe", GetLastError());
        return false;
    }
    childEnd = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (childEnd == INVALID_HANDLE_VALUE) {
        error = systemReason("connecting the pipe", GetLastError());
        CloseHandle(parentEnd);
        return false;
    }
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(parentEnd, &client) || client != GetCurrentProcessId()) {
        error = "connecting the pipe: another process is on it";
        CloseHandle(childEnd);
        CloseHandle(parentEnd);
        return false;
    }
    return true;
}

// An inheritable copy of one of this process's standard handles, or nullptr when it has none.
HANDLE inheritableStdHandle(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

std::string describe(const ExitStatus& status)
{
    if (!status.bySignal)
        return status.code < 0 ? std::string("ended (status unknown)")
                               : "exited with status " + std::to_string(status.code);
    const auto code = static_cast<DWORD>(status.code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const char* name = code == 0xC0000005u   ? "access violation"
                       : code == 0xC00000FDu ? "stack overflow"
                       : code == 0xC000001Du ? "illegal instruction"
                       : code == 0xC0000094u ? "integer division by zero"
                       : code == 0xC0000409u ? "stack buffer overrun"
                       : code == 0xC0000374u ? "heap corruption"
                                             : nullptr;
    return std::string("ended by exception ") + hex + (name ? std::string(" (") + name + ")" : "");
}

std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string& error)
{
    HANDLE parentEnd = nullptr, childEnd = nullptr;
    if (!makePipe(parentEnd, childEnd, error))
        return nullptr;
    auto channel = std::make_unique<PipeChannel>(parentEnd, true);
    if (!channel->ready()) {
        error = systemReason("CreateEvent", GetLastError());
        CloseHandle(childEnd);
        return nullptr;
    }

    // A job that kills the child when its last handle (this process's) closes.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = systemReason("CreateJobObject", GetLastError());
        if (job)
            CloseHandle(job);
        CloseHandle(childEnd);
        return nullptr;
    }

    const std::wstring application = widen(program);
    std::wstring commandLine = quoted(application) + L" " +
                               std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(childEnd)));
    for (const std::string& a : args)
        commandLine += L" " + quoted(widen(a));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inheritableStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = inheritableStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = inheritableStdHandle(STD_ERROR_HANDLE);
    HANDLE inherited[4] = {childEnd};
    DWORD count = 1;
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError})
        if (h)
            inherited[count++] = h;

    // Only the listed handles go to the child, whatever else of this process is inheritable; they
    // are inheritable from here to CreateProcess only.
    SetHandleInformation(childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    bool ok = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, count * sizeof(HANDLE),
                                        nullptr, nullptr);
    DWORD startError = ok ? 0 : GetLastError();
    PROCESS_INFORMATION info{};
    if (ok) {
        startup.lpAttributeList = list;
        // No console window of its own when a windowed program starts it.
        ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                            &startup.StartupInfo, &info);
        if (!ok)
            startError = GetLastError();
        DeleteProcThreadAttributeList(list);
    }
    for (DWORD i = 0; i < count; ++i)
        CloseHandle(inherited[i]);  // the child's end included: the child holds its own now
    if (ok && !AssignProcessToJobObject(job, info.hProcess)) {
        startError = GetLastError();
        TerminateProcess(info.hProcess, kKilledExitCode);
        WaitForSingleObject(info.hProcess, kKillWaitMs);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        ok = false;
    }
    if (!ok) {
        CloseHandle(job);
        error = systemReason(program.c_str(), startError);
        return nullptr;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::make_unique<WinChild>(info.hProcess, info.dwProcessId, job, std::move(channel));
}

std::unique_ptr<Channel> channelFromText(const std::string& text, std::string& error)
{
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 ||
        GetFileType(h) != FILE_TYPE_PIPE) {
        error = "not a pipe: " + text;
        return nullptr;
    }
    // Nothing this process starts inherits the channel.
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    // A child serving its parent has nobody to answer a dialog: a crash ends it at once (with the
    // exception's code, which the parent reports) instead of waiting for an error report window.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return std::make_unique<PipeChannel>(h, false);
}

bool isExecutable(const std::string& path)
{
    const std::wstring wide = widen(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string programFileName(const std::string& base) { return base + ".exe"; }

std::string libraryFileName(const std::string& base) { return base + ".dll"; }

}  // namespace kvlplat
