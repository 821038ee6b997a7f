/*
 * Wraps a dlopen handle in an object that closes it on destruction, so addresses from symbol must
 * not outlive that object. Module paths come from dladdr, and moduleFolder cuts its answer from
 * moduleFile's.
 */
#include "platform/dynlib.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // dlerror may return null, from which a std::string must not be built.
        const char* why = dlerror();
        error = why ? why : "unknown error";
        return nullptr;
    }
    return std::make_unique<PosixLib>(handle);
}

std::string moduleFile(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path.front() != '/') {
        std::string here(4096, '\0');
        // Only ERANGE, a buffer too small, is worth a retry with double the size.
        while (!::getcwd(here.data(), here.size())) {
            if (errno != ERANGE)
                return {};
            here.resize(here.size() * 2);
        }
        // Drops the zero padding, which would otherwise end up inside the joined path.
        here.resize(std::strlen(here.c_str()));
        // In /opt/app, "./lib/a.so" becomes "/opt/app/lib/a.so"; the root folder gets no second
        // slash.
        path = (here == "/" ? here : here + '/') + (path.starts_with("./") ? path.substr(2) : path);
    }
    return path;
}

std::string moduleFolder(const void* address)
{
    const std::string path = moduleFile(address);
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // For "/a.so" the cut would leave an empty text, which means not found.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat x{}, y{};
    // Inode numbers are unique only within one device, so both must match.
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

char folderSeparator() { return '/'; }

}  // namespace kvlplat
