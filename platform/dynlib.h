// Loading a shared library at run time, behind one small interface with one file per platform
// (dynlib_posix.cpp: dlopen; dynlib_win.cpp: LoadLibrary).
#pragma once

#include <memory>
#include <string>

namespace kvlplat {

class DynLib {
public:
    virtual ~DynLib() = default;
    // The address of an exported function or object, or nullptr.
    virtual void* symbol(const char* name) const = 0;
};

// Loads the library at path, binding all of its symbols now. On failure returns nullptr and puts
// the system's reason into error.
std::unique_ptr<DynLib> loadLibrary(const std::string& path, std::string& error);

// The file of the module (program or library) that holds the given address, as an absolute path;
// empty when it cannot be found. The loader may know a library by a relative path (a relative
// LD_LIBRARY_PATH): it is made absolute against the current folder, so a library that wants its
// own folder asks once, when it is loaded, before the program can change folders.
std::string moduleFile(const void* address);

// The folder of moduleFile(address), without a trailing separator; empty when it cannot be found.
std::string moduleFolder(const void* address);

// Whether two paths name the same existing file (links followed).
bool sameFile(const std::string& a, const std::string& b);

// The platform's folder separator.
char folderSeparator();

}  // namespace kvlplat
