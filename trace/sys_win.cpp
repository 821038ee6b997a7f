#include "trace/sys.h"

#include "platform/win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

namespace kvltrace::sys {

uint64_t threadId() { return GetCurrentThreadId(); }

uint64_t processId() { return GetCurrentProcessId(); }

std::optional<std::string> environment(const char* name)
{
    const std::wstring wideName = kvlplat::win::widen(name);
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
            return kvlplat::win::narrow(value);
        }
        value.resize(n);  // too small: n is the size needed, with the terminating zero
    }
}

AppendFile::~AppendFile()
{
    if (handle_ >= 0)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::open(const std::string& path, std::string& error)
{
    const std::wstring widePath = kvlplat::win::widen(path);
    if (widePath.empty()) {
        error = "the path is empty or not valid UTF-8";
        return false;
    }
    // Append-only access: the system puts every write at the end of the file, also when other
    // processes append to it at the same time. The handle is not inherited by child processes.
    HANDLE h = CreateFileW(widePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = kvlplat::win::systemMessage(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool AppendFile::write(const char* data, std::size_t size, std::string& error)
{
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) {
            error = kvlplat::win::systemMessage(GetLastError());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

const char* pumpLibraryFileName() { return "kolvane_dll.dll"; }

}  // namespace kvltrace::sys
