// What the call trace needs from the operating system, behind one small interface with one file per
// platform (sys_posix.cpp; a Windows build adds sys_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvltrace::sys {

// The operating system's number of the calling thread and of the process.
uint64_t threadId();
uint64_t processId();

// An environment variable's value (UTF-8), or nothing when it is not set.
std::optional<std::string> environment(const char* name);

// A file opened for appending: every write goes to the end, also when other writers append to the
// same file. A write is handed to the operating system at once (no user-space buffer), so what a
// write has put there survives a crash of the process.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it if need be) the file at path. On failure returns false and puts the
    // system's reason into error.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return handle_ >= 0; }

    // Appends size bytes. On failure returns false and puts the system's reason into error.
    bool write(const char* data, std::size_t size, std::string& error);

private:
    intptr_t handle_ = -1;
};

}  // namespace kvltrace::sys

namespace kvltrace::sys {

// The file name of the pump library on this platform.
const char* pumpLibraryFileName();

}  // namespace kvltrace::sys
