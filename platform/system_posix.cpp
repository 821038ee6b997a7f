#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

namespace kvlplat {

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
#if defined(__GLIBC__)
    const char* value = ::secure_getenv(name);
#else
    const char* value = ::issetugid() ? nullptr : std::getenv(name);
#endif
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool setEnvironment(const char* name, const std::string& value) { return ::setenv(name, value.c_str(), 1) == 0; }

void onForkInChild(void (*f)()) { pthread_atfork(nullptr, nullptr, f); }

namespace {

constexpr off_t kChunk = 1 << 20;  // reserved and mapped at a time

// Another program may cut the file short while it is mapped (truncate, or a tool that rewrites it),
// and touching a mapped page beyond the file's end raises SIGBUS. A copy into the mapping runs under
// a guard: a SIGBUS of the copying thread inside the guarded range jumps back out of the copy, which
// then reports failure; any other SIGBUS goes to the handler there was before. The copies are
// serialised by the tracer's lock, so one guard serves them all.
std::atomic<bool> guarding{false};
std::atomic<pthread_t> guardedThread{};  // the thread copying under the guard, while guarding
std::atomic<const char*> guardedBegin{nullptr}, guardedEnd{nullptr};
sigjmp_buf guardJump;
struct sigaction previousBus {};

void onBus(int signal, siginfo_t* info, void* context)
{
    const auto at = static_cast<const char*>(info->si_addr);
    if (guarding.load() && pthread_equal(guardedThread.load(), pthread_self()) && at >= guardedBegin.load() &&
        at < guardedEnd.load()) {
        guarding.store(false);
        siglongjmp(guardJump, 1);
    }
    if (previousBus.sa_flags & SA_SIGINFO) {
        previousBus.sa_sigaction(signal, info, context);
    } else if (previousBus.sa_handler == SIG_DFL || previousBus.sa_handler == SIG_IGN) {
        // As without the guard: the faulting access runs again under the old action.
        ::sigaction(SIGBUS, &previousBus, nullptr);
    } else {
        previousBus.sa_handler(signal);
    }
}

void installGuard()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;  // NODEFER: the jump out leaves it unblocked
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousBus) == 0;
    }();
    (void)installed;
}

// Runs f, which touches only [begin, end) of a mapping; false when the file under it was cut short.
template <typename F>
bool guarded(char* begin, std::size_t length, F f)
{
    guardedBegin.store(begin);
    guardedEnd.store(begin + length);
    guardedThread.store(pthread_self());
    guarding.store(true);
    if (sigsetjmp(guardJump, 0) != 0)
        return false;
    f();
    guarding.store(false);
    return true;
}

}  // namespace

// The file, its mapped window [base, base + length) and the end of what was written.
struct AppendFile::State {
    int fd = -1;
    char* map = nullptr;
    off_t base = 0;
    off_t length = 0;
    off_t end = 0;
    bool failed = false;
    bool cut = false;  // cut short by someone else: the file's length is not ours any more
};

AppendFile::~AppendFile() { close(); }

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
        int r;
        do
            r = ::posix_fallocate(s.fd, base, length);
        while (r == EINTR);  // a signal arrived meanwhile: the reservation is made again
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
        installGuard();
#ifdef MADV_POPULATE_WRITE
        // Map the window's pages in one go rather than one page fault at a time (Linux 5.14 on;
        // where it is refused, the writes fault the pages in).
        ::madvise(map, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
#endif
        // The reserved tail reads as empty lines, which readers of line formats skip.
        char* tail = s.map + (s.end - base);
        const auto tailLength = static_cast<std::size_t>(length - (s.end - base));
        if (!guarded(tail, tailLength, [&] { std::memset(tail, '\n', tailLength); }))
            return cutShort(error);
    }
    char* to = s.map + (s.end - s.base);
    if (!guarded(to, size, [&] { std::memcpy(to, data, size); }))
        return cutShort(error);
    s.end += n;
    return true;
}

bool AppendFile::cutShort(std::string& error)
{
    State& s = *state_;
    error = "the file was cut short by another program";
    s.failed = true;
    s.cut = true;
    ::munmap(s.map, static_cast<std::size_t>(s.length));
    s.map = nullptr;
    s.length = 0;
    return false;
}

void AppendFile::close()
{
    if (!state_)
        return;
    if (state_->map)
        ::munmap(state_->map, static_cast<std::size_t>(state_->length));
    if (!state_->cut)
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

}  // namespace kvlplat
