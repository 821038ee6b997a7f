#include "trace/sys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#else
#include <pthread.h>
#endif

namespace kvltrace::sys {

uint64_t threadId()
{
#if defined(__linux__)
    return static_cast<uint64_t>(::syscall(SYS_gettid));
#else
    return reinterpret_cast<uint64_t>(pthread_self());
#endif
}

uint64_t processId() { return static_cast<uint64_t>(::getpid()); }

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

AppendFile::~AppendFile()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

bool AppendFile::open(const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool AppendFile::write(const char* data, std::size_t size, std::string& error)
{
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kvltrace::sys

namespace kvltrace::sys {

const char* pumpLibraryFileName() { return "libkolvane_dll.so"; }

}  // namespace kvltrace::sys
