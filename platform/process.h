// Starting a helper process with a private channel to it, behind one small interface with one file
// per platform (process_posix.cpp: a socket pair and posix_spawn; process_win.cpp: a private pipe
// and CreateProcess). The channel is a reliable, ordered stream of bytes between exactly two
// processes, written a whole message per send and read in any pieces; nothing listens where a
// third could connect. The child receives its end of the channel as an opaque text on its command
// line and turns it back into a Channel with channelFromText.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kvlplat {

enum class IoResult {
    ok,       // all bytes moved
    closed,   // the other end has gone (end of stream, broken pipe, reset)
    timeout,  // nothing complete arrived within the time allowed
    failed,   // any other failure of the system call
};

// The most one send may carry.
inline constexpr std::size_t kMaxSend = 256 * 1024;

class Channel {
public:
    virtual ~Channel() = default;
    // Sends all n bytes (at most kMaxSend) in one piece: a whole message per send. Never raises a
    // signal when the other end has gone.
    virtual IoResult send(const void* data, std::size_t n) = 0;
    // Receives exactly n bytes, waiting at most timeoutMs in all (a negative timeout waits for ever).
    virtual IoResult receive(void* data, std::size_t n, int timeoutMs) = 0;
};

// How a process ended.
struct ExitStatus {
    bool bySignal = false;  // ended by a signal (POSIX) or an unhandled exception (Windows)
    int code = 0;           // the exit status, or the signal or exception number
};

// "killed by signal 11 (Segmentation fault)", "exited with status 3".
std::string describe(const ExitStatus& status);

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // The parent's end of the channel.
    virtual Channel& channel() = 0;
    // Whether the child has ended; when it has, fills status. Reaps it only once: after that it
    // keeps answering the same status.
    virtual bool hasEnded(ExitStatus& status) = 0;
    // Waits up to timeoutMs for the child to end; returns whether it did (and then fills status).
    virtual bool waitFor(int timeoutMs, ExitStatus& status) = 0;
    // Ends the child at once (SIGKILL, TerminateProcess) and reaps it. A child that the system
    // cannot end within a few seconds (stuck in uninterruptible I/O) is left to end on its own and
    // reaped later: the caller is never blocked for longer.
    virtual ExitStatus kill() = 0;
    virtual long id() const = 0;
};

// Starts program with the arguments: first the text naming the child's end of the channel, then
// args. The child inherits that end and its standard streams only, and ends when this process ends
// (see channelFromText; on Windows a job object that kills it when this process's handle to the job
// closes). On failure returns nullptr and puts the system's reason into error.
std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string& error);

// In the child: its end of the channel from the text it was given. On POSIX systems it also ties the
// child's life to the parent's: the child is killed when the parent process ends, and ends at once
// when the parent has already ended. nullptr and a reason on failure.
std::unique_ptr<Channel> channelFromText(const std::string& text, std::string& error);

// Whether a file exists and may be run.
bool isExecutable(const std::string& path);

// The file names this platform gives a program and a shared library of the given base name:
// "kolvane-dll-host" and "libkolvane_dll.so" on POSIX, "kolvane-dll-host.exe" and "kolvane_dll.dll"
// on Windows.
std::string programFileName(const std::string& base);
std::string libraryFileName(const std::string& base);

}  // namespace kvlplat
