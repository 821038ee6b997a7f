#include "platform/dynlib.h"
#include "platform/win_api.h"
#include "platform/win_text.h"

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
    // A bare name is searched in the program's folder, the system folders and those added with
    // AddDllDirectory, never in the current folder or PATH, where anyone may put a DLL of that name.
    // A library given by a path is loaded from that path made absolute, and finds the DLLs it
    // depends on in its own folder first, then in those same places.
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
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
        flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    }
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    if (!module) {
        error = path + ": " + systemMessage(GetLastError());
        return nullptr;
    }
    return std::make_unique<WinLib>(module);
}

namespace {

std::wstring moduleFileWide(const void* address)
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
            return path;  // always absolute
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
}

// The volume and index that identify an existing file; false when it cannot be opened.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const std::wstring wide = widen(path);
    if (wide.empty())
        return false;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
}

}  // namespace

std::string moduleFile(const void* address) { return narrow(moduleFileWide(address)); }

std::string moduleFolder(const void* address)
{
    const std::wstring path = moduleFileWide(address);
    auto sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos)
        return {};
    // A drive's root keeps its separator ("C:\").
    if (sep == 2 && path[1] == L':')
        return narrow(std::wstring_view(path).substr(0, 3));
    return narrow(std::wstring_view(path).substr(0, sep));
}

bool sameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return fileIdentity(a, x) && fileIdentity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

char folderSeparator() { return '\\'; }

}  // namespace kvlplat
