#include "platform/dynlib.h"

#include <dlfcn.h>

namespace kvlplat {
namespace {

class PosixLib final : public DynLib {
public:
    explicit PosixLib(void* handle) : handle_(handle) {}
    ~PosixLib() override { dlclose(handle_); }
    PosixLib(const PosixLib&) = delete;
    PosixLib& operator=(const PosixLib&) = delete;

    void* symbol(const char* name) const override { return dlsym(handle_, name); }

private:
    void* handle_;
};

}  // namespace

std::unique_ptr<DynLib> loadLibrary(const std::string& path, std::string& error)
{
    // Local binding: the target's symbols never take the place of the loader's own (a library
    // loaded this way often exports the very names of the library that loads it).
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "unknown error";
        return nullptr;
    }
    return std::make_unique<PosixLib>(handle);
}

std::string moduleFolder(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

char folderSeparator() { return '/'; }

}  // namespace kvlplat
