#include "platform/system.h"

#include "platform/win_api.h"
#include "platform/win_text.h"

#include <algorithm>
#include <limits>

namespace kvlplat {

uint64_t threadId() { return GetCurrentThreadId(); }

uint64_t processId() { return GetCurrentProcessId(); }

std::optional<std::string> environment(const char* name)
{
    const std::wstring wideName = win::widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();  // set, but empty
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n);  // too small: n is the size needed, with the terminating zero
    }
}

bool setEnvironment(const char* name, const std::string& value)
{
    return SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str());
}

void onForkInChild(void (*)()) {}  // Windows has no fork()

// The file and the end of what was written. Each write is one WriteFile: in the system's file cache
// when it returns, so it survives a crash of the process.
struct AppendFile::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    LARGE_INTEGER end{};
    bool failed = false;
};

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, std::string& error)
{
    const std::wstring widePath = win::widen(path);
    if (widePath.empty()) {
        error = "the path is empty or not valid UTF-8";
        return false;
    }
    // Others may read the file meanwhile, but no other process may write to it. The handle is not
    // inherited by child processes.
    HANDLE h = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        error = why == ERROR_SHARING_VIOLATION ? "in use by another traced process" : win::systemMessage(why);
        return false;
    }
    LARGE_INTEGER end{};
    if (GetFileType(h) != FILE_TYPE_DISK || !SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END)) {
        error = GetFileType(h) != FILE_TYPE_DISK ? "not a regular file" : win::systemMessage(GetLastError());
        CloseHandle(h);
        return false;
    }
    state_ = new State;
    state_->file = h;
    state_->end = end;
    return true;
}

bool AppendFile::write(const char* data, std::size_t size, std::string& error)
{
    State& s = *state_;
    if (s.failed) {
        error = "an earlier write failed";
        return false;
    }
    std::size_t left = size;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (!WriteFile(s.file, data, chunk, &written, nullptr) || written == 0) {
            error = win::systemMessage(GetLastError());
            s.failed = true;
            // No half record stays behind (a full disk, for instance).
            if (SetFilePointerEx(s.file, s.end, nullptr, FILE_BEGIN))
                SetEndOfFile(s.file);
            return false;
        }
        data += written;
        left -= written;
    }
    s.end.QuadPart += static_cast<LONGLONG>(size);
    return true;
}

void AppendFile::close()
{
    if (!state_)
        return;
    CloseHandle(state_->file);
    delete state_;
    state_ = nullptr;
}

void AppendFile::forget() { close(); }  // nothing is shared with a forked child here

}  // namespace kvlplat
