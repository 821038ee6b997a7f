// A pump library's functions taken from a library loaded at run time, each with its declared
// type, so that one process can call two libraries that export the same names (the simulator and a
// library that forwards to it). Generated from the function table.
#pragma once

#include "platform/dynlib.h"
#include "pump/kolvane_dll_info.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvl {

struct Binding {
#define KVL_FUNCTION(name, result, ...) FunctionPointer<KVL_PP_TYPES(__VA_ARGS__)> name = nullptr;
#include "pump/kolvane_dll_functions.h"

    // Takes every function from library by its name; one the library does not export stays null.
    // Returns the name of the first one missing, or an empty name when none is.
    std::string_view bind(const kvlplat::DynLib& library)
    {
        std::string_view missing;
#define KVL_FUNCTION(fname, result, ...)                                 \
    fname = reinterpret_cast<decltype(fname)>(library.symbol(#fname)); \
    if (!fname && missing.empty())                                       \
        missing = #fname;
#include "pump/kolvane_dll_functions.h"
        return missing;
    }

    // A function by its enumeration, with its type; nullptr when it is not bound.
    template <Fn F>
    auto get() const noexcept;

    // Whether the bound library is the file at path (empty: no file is): a library host's client,
    // say, which a host or a trace inside one must not take as its target.
    bool isFile(const std::string& path) const
    {
        return KVL_OpenDevice && !path.empty() &&
               kvlplat::sameFile(kvlplat::moduleFile(reinterpret_cast<const void*>(KVL_OpenDevice)), path);
    }
};

#define KVL_FUNCTION(fname, result, ...)                 \
    template <>                                          \
    inline auto Binding::get<Fn::fname>() const noexcept \
    {                                                    \
        return fname;                                    \
    }
#include "pump/kolvane_dll_functions.h"

// A library loaded from path with all of its functions bound.
struct LoadedLibrary : Binding {
    std::unique_ptr<kvlplat::DynLib> library;

    // Throws std::runtime_error when the library cannot be loaded or lacks a function.
    explicit LoadedLibrary(const std::string& path)
    {
        std::string error;
        library = kvlplat::loadLibrary(path, error);
        if (!library)
            throw std::runtime_error(path + ": " + error);
        const std::string_view missing = bind(*library);
        if (!missing.empty())
            throw std::runtime_error(path + " lacks " + std::string(missing));
    }
};

}  // namespace kvl
