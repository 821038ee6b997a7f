// The operating system's ids, environment and files, behind one small interface with one file per
// platform (system_posix.cpp, system_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvlplat {

// The operating system's number of the calling thread and of the process.
uint64_t threadId();
uint64_t processId();

// An environment variable's value (UTF-8), or nothing when it is unset: the one reader of the
// environment for every part. A program that runs with raised privileges (set-user-ID, POSIX) sees
// nothing: the environment of whoever started it does not choose what such a program runs or loads.
std::optional<std::string> environment(const char* name);

// Sets an environment variable of this process, which the processes it starts inherit.
bool setEnvironment(const char* name, const std::string& value);

// A file that records are appended to. What a write has put there is in the file when the write
// returns, and survives a crash of the process: on POSIX systems the file is written through a
// shared memory mapping of it (a copy into the system's file cache, no system call per write), grown
// a reserved chunk at a time; the chunk's unused tail reads as empty lines until close() trims it.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it if need be) the file at path, for this process alone; writes go after what
    // it already holds. On failure returns false and puts the reason into error.
    bool open(const std::string& path, std::string& error);

    // Appends size bytes. On failure (the disk full, the file cut short by another program) returns
    // false, puts the reason into error and writes nothing more; it never raises a signal.
    bool write(const char* data, std::size_t size, std::string& error);

    // Trims the reserved tail and closes the file.
    void close();

    // Lets go of the file without touching it: for a child process that shares it after a fork.
    void forget();

private:
    bool cutShort(std::string& error);

    struct State;
    State* state_ = nullptr;
};

// Calls f in the child process after a fork(), before fork() returns there.
void onForkInChild(void (*f)());

}  // namespace kvlplat
