// Child processes on POSIX: the channel is a Unix SOCK_SEQPACKET socket pair made close-on-exec;
// the child's end is placed at a fixed descriptor number by posix_spawn, which closes every other
// descriptor above the standard streams, so the child inherits nothing else of the parent's. The
// channel's text is "<descriptor>:<parent's process id>": the child watches that process and ends
// with it.
#include "platform/process.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <csignal>
#include <cstring>
#include <string.h>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

extern char** environ;

namespace kvlplat {
namespace {

// Where the child finds its end of the channel.
constexpr int kChildChannelFd = 3;

std::string systemReason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A sequenced-packet socket: each send arrives as one record, and a record is read whole into the
// buffer in one system call (a local stream socket costs about twice as much per round trip). A
// wait looks for a record without blocking for a moment first, then blocks in recv under
// SO_RCVTIMEO, set only when the limit changes.
class SocketChannel final : public Channel {
public:
    explicit SocketChannel(int fd) : fd_(fd), buffer_(kMaxSend) {}
    ~SocketChannel() override { ::close(fd_); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    IoResult send(const void* data, std::size_t n) override
    {
        if (n > kMaxSend)
            return IoResult::failed;
        for (;;) {
            if (::send(fd_, data, n, MSG_NOSIGNAL) >= 0)
                return IoResult::ok;  // a record goes whole or not at all
            if (errno != EINTR)
                return errno == EPIPE || errno == ECONNRESET ? IoResult::closed : IoResult::failed;
        }
    }

    IoResult receive(void* data, std::size_t n, int timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        auto p = static_cast<char*>(data);
        for (;;) {
            std::size_t take = std::min(n, end_ - begin_);
            std::memcpy(p, buffer_.data() + begin_, take);
            begin_ += take;
            p += take;
            n -= take;
            if (n == 0)
                return IoResult::ok;
            begin_ = end_ = 0;

            int flags = 0;
            if (timeoutMs >= 0) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    flags = MSG_DONTWAIT;
                else if (!limitTo(left))
                    return IoResult::failed;
            } else if (!limitTo(0)) {
                return IoResult::failed;
            }
            ssize_t got = -1;
            errno = EAGAIN;
            if (flags == 0)
                got = spin();
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))  // nothing yet: wait for it
                got = ::recv(fd_, buffer_.data(), buffer_.size(), flags);
            if (got == 0)
                return IoResult::closed;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return IoResult::timeout;
                return errno == ECONNRESET ? IoResult::closed : IoResult::failed;
            }
            end_ = static_cast<std::size_t>(got);
        }
    }

private:
    // A reply usually comes within microseconds, far sooner than a blocked receiver is woken on a
    // busy or virtual machine (tens of microseconds): look for it without blocking for a moment
    // first. Answers what recv answers, or -1 with EAGAIN when nothing came in the moment.
    ssize_t spin()
    {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + kSpin;
        for (;;) {
            ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return got;
            if (Clock::now() >= until) {
                errno = EAGAIN;
                return -1;
            }
        }
    }
    static constexpr std::chrono::microseconds kSpin{50};

    // Sets the receive time limit (0: none) unless it is set already.
    bool limitTo(long long ms)
    {
        if (ms == limitMs_)
            return true;
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return false;
        limitMs_ = ms;
        return true;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // the unread bytes in buffer_
    long long limitMs_ = 0;            // the socket's receive time limit, 0 for none
};

// How long kill() waits for a killed child to end.
constexpr int kKillWaitMs = 3000;

// Killed children that had not ended yet: reaped when they have.
std::mutex abandonedMutex;
std::vector<pid_t> abandoned;

void abandon(pid_t pid)
{
    std::lock_guard lock(abandonedMutex);
    abandoned.push_back(pid);
}

void reapAbandoned()
{
    std::lock_guard lock(abandonedMutex);
    std::erase_if(abandoned, [](pid_t pid) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

ExitStatus fromWaitStatus(int status)
{
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, int fd) : pid_(pid), channel_(std::make_unique<SocketChannel>(fd)) {}
    ~PosixChild() override
    {
        // The child ends when its channel closes; a child that does not is ended.
        channel_.reset();
        ExitStatus status;
        if (!waitFor(2000, status))
            kill();
    }
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    Channel& channel() override { return *channel_; }

    bool hasEnded(ExitStatus& status) override
    {
        if (!reaped_) {
            int raw = 0;
            pid_t r = ::waitpid(pid_, &raw, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                status_ = fromWaitStatus(raw);
            } else if (r < 0 && errno == ECHILD) {
                // Reaped elsewhere (a SIGCHLD handler that waits for any child): its status is lost.
                reaped_ = true;
                status_ = {false, -1};
            }
        }
        if (reaped_)
            status = status_;
        return reaped_;
    }

    bool waitFor(int timeoutMs, ExitStatus& status) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto pause = std::chrono::microseconds(200);
        while (!hasEnded(status)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        }
        return true;
    }

    ExitStatus kill() override
    {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ExitStatus status;
            if (!waitFor(kKillWaitMs, status)) {
                // Stuck where even SIGKILL must wait (uninterruptible I/O): it ends when the I/O
                // does, and is reaped then by a later start.
                abandon(pid_);
                reaped_ = true;
                status_ = {true, SIGKILL};
            }
        }
        return status_;
    }

    long id() const override { return pid_; }

private:
    pid_t pid_;
    std::unique_ptr<SocketChannel> channel_;
    bool reaped_ = false;
    ExitStatus status_;
};

}  // namespace

std::string describe(const ExitStatus& status)
{
    if (!status.bySignal)
        return status.code < 0 ? std::string("ended (status unknown)")
                               : "exited with status " + std::to_string(status.code);
    const char* name = ::sigdescr_np(status.code);
    return "killed by signal " + std::to_string(status.code) + (name ? std::string(" (") + name + ")" : "");
}

std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string& error)
{
    reapAbandoned();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        error = systemReason("socketpair", errno);
        return nullptr;
    }
    // Room for the largest record in each direction (the default is about 200 KiB).
    for (int fd : fds) {
        int room = 2 * static_cast<int>(kMaxSend);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    int parentFd = fds[0], childFd = fds[1];
    if (childFd == kChildChannelFd) {
        // dup2 onto itself would keep close-on-exec: move it out of the way first.
        int moved = ::fcntl(childFd, F_DUPFD_CLOEXEC, kChildChannelFd + 1);
        ::close(childFd);
        childFd = moved;
    }

    std::vector<std::string> argv{program,
                                  std::to_string(kChildChannelFd) + ":" + std::to_string(::getpid())};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, childFd, kChildChannelFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildChannelFd + 1);
    // The child starts with no signal blocked and the default SIGPIPE, whatever this thread has.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = childFd < 0 ? errno : ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (childFd >= 0)
        ::close(childFd);
    if (rc != 0) {
        ::close(parentFd);
        error = systemReason(program.c_str(), rc);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, parentFd);
}

namespace {

// Ends this process when the parent ends: the parent-death signal (SIGKILL), then a check that the
// parent is still the one that started this process, since a parent that ended before the signal
// was set leaves this process to another. The signal follows the parent's thread that started the
// child: a host started from a thread that ends before the program does ends with that thread (the
// client then reports it gone at the next call, and the next call starts a new one). A watching
// thread in the host would follow the process instead, but a host that is not single-threaded is
// not seen as ended until its last thread is.
bool endWithParent(pid_t parent, std::string& error)
{
#if defined(__linux__)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = systemReason("prctl", errno);
        return false;
    }
#endif
    if (::getppid() != parent)
        ::_exit(125);
    return true;
}

}  // namespace

std::unique_ptr<Channel> channelFromText(const std::string& text, std::string& error)
{
    int fd = -1;
    long parent = 0;
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), text.data() + colon, fd);
        auto [q, ec2] = std::from_chars(text.data() + colon + 1, end, parent);
        if (ec != std::errc{} || p != text.data() + colon || ec2 != std::errc{} || q != end || parent <= 0)
            fd = -1;
    }
    int type = 0;
    socklen_t length = sizeof type;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        error = "not a channel socket: " + text;
        return nullptr;
    }
    // Nothing this process starts inherits the channel.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!endWithParent(static_cast<pid_t>(parent), error))
        return nullptr;
    return std::make_unique<SocketChannel>(fd);
}

bool isExecutable(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string programFileName(const std::string& base) { return base; }

std::string libraryFileName(const std::string& base) { return "lib" + base + ".so"; }

}  // namespace kvlplat
