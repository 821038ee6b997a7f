#include "platform/dynlib.h"
#include "platform/win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace kvlplat {
namespace {

using win::narrow;
using win::systemMessage;
using win::widen;

class WinLib final : public DynLib {
public:
    explicit WinLib(HMODULE module) : module_(module) {}
    ~WinLib() override { FreeLibrary(module_); }
    WinLib(const WinLib&) = delete;
    WinLib& operator=(const WinLib&) = delete;

    void* symbol(const char* name) const override
    {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

}  // namespace

std::unique_ptr<DynLib> loadLibrary(const std::string& path, std::string& error)
{
    std::wstring wide = widen(path);
    if (wide.empty()) {
        error = path.empty() ? "empty library path" : "library path is not valid UTF-8: " + path;
        return nullptr;
    }
    // A library given by a path (not a bare name for the system to search) is loaded from that
    // path made absolute, and finds the DLLs it depends on in its own folder first.
    DWORD flags = 0;
    if (wide.find_first_of(L"\\/") != std::wstring::npos) {
        DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(n, L'\0');
        n = n ? GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
        if (n == 0 || n >= full.size()) {
            error = path + ": " + systemMessage(GetLastError());
            return nullptr;
        }
        full.resize(n);
        wide = std::move(full);
        flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    }
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    if (!module) {
        error = path + ": " + systemMessage(GetLastError());
        return nullptr;
    }
    return std::make_unique<WinLib>(module);
}

std::string moduleFolder(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
    auto sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos)
        return ".";
    // A drive's root keeps its separator ("C:\").
    if (sep == 2 && path[1] == L':')
        return narrow(std::wstring_view(path).substr(0, 3));
    return narrow(std::wstring_view(path).substr(0, sep));
}

char folderSeparator() { return '\\'; }

}  // namespace kvlplat
