#include "trace/sys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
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

const char* pumpLibraryFileName() { return "libkolvane_dll.so"; }

void onForkInChild(void (*f)()) { pthread_atfork(nullptr, nullptr, f); }

namespace {

constexpr off_t kChunk = 1 << 20;  // reserved and mapped at a time

}  // namespace

// The file, its mapped window [base, base + length) and the end of what was written.
struct AppendFile::State {
    int fd = -1;
    char* map = nullptr;
    off_t base = 0;
    off_t length = 0;
    off_t end = 0;
    bool failed = false;
};

AppendFile::~AppendFile() { close(); }

bool AppendFile::isOpen() const { return state_ != nullptr; }

bool AppendFile::open(const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
        ::close(fd);
        return false;
    }
    // Two processes writing through mappings of one file would overwrite each other.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "in use by another traced process" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    state_ = new State;
    state_->fd = fd;
    state_->end = st.st_size;
    return true;
}

bool AppendFile::write(const char* data, std::size_t size, std::string& error)
{
    State& s = *state_;
    if (s.failed) {
        error = "an earlier write failed";
        return false;
    }
    const auto n = static_cast<off_t>(size);
    if (s.end + n > s.base + s.length) {
        // Map a new window from the page holding the end, and reserve its disk space now: a page of
        // a mapping without disk space behind it would kill the process on a full disk.
        const off_t page = ::sysconf(_SC_PAGESIZE);
        const off_t base = s.end / page * page;
        off_t length = kChunk;
        while (s.end + n > base + length)
            length += kChunk;
        if (s.map)
            ::munmap(s.map, static_cast<std::size_t>(s.length));
        s.map = nullptr;
        s.length = 0;
        int r = ::posix_fallocate(s.fd, base, length);
        void* map = r == 0 ? ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, base)
                           : MAP_FAILED;
        if (map == MAP_FAILED) {
            error = std::strerror(r != 0 ? r : errno);
            s.failed = true;
            ::ftruncate(s.fd, s.end);
            return false;
        }
        s.map = static_cast<char*>(map);
        s.base = base;
        s.length = length;
#ifdef MADV_POPULATE_WRITE
        // Map the window's pages in one go rather than one page fault at a time (Linux 5.14 on;
        // where it is refused, the writes fault the pages in).
        ::madvise(map, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
#endif
        // The reserved tail reads as empty lines, which readers of line formats skip.
        std::memset(s.map + (s.end - base), '\n', static_cast<std::size_t>(length - (s.end - base)));
    }
    std::memcpy(s.map + (s.end - s.base), data, size);
    s.end += n;
    return true;
}

void AppendFile::close()
{
    if (!state_)
        return;
    if (state_->map)
        ::munmap(state_->map, static_cast<std::size_t>(state_->length));
    ::ftruncate(state_->fd, state_->end);
    ::close(state_->fd);
    delete state_;
    state_ = nullptr;
}

void AppendFile::forget()
{
    if (!state_)
        return;
    if (state_->map)
        ::munmap(state_->map, static_cast<std::size_t>(state_->length));
    ::close(state_->fd);
    delete state_;
    state_ = nullptr;
}

}  // namespace kvltrace::sys
