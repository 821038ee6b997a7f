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

// The folder of the module (program or library) that holds the given address, without a trailing
// separator; empty when it cannot be found.
std::string moduleFolder(const void* address);

// The platform's folder separator.
char folderSeparator();

}  // namespace kvlplat
