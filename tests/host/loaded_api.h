// The 56 functions of a pump library loaded at run time, so that one process can call two
// libraries that export the same names (the simulator and the library host's client).
#pragma once

#include "platform/dynlib.h"
#include "pump/kolvane_dll_info.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace kvltest {

struct Api {
#define KVL_FUNCTION(name, result, ...) kvl::FunctionPointer<KVL_PP_TYPES(__VA_ARGS__)> name = nullptr;
#include "pump/kolvane_dll_functions.h"

    std::unique_ptr<kvlplat::DynLib> library;

    explicit Api(const std::string& path)
    {
        std::string error;
        library = kvlplat::loadLibrary(path, error);
        if (!library)
            throw std::runtime_error(path + ": " + error);
#define KVL_FUNCTION(name, result, ...)                                   \
    name = reinterpret_cast<decltype(name)>(library->symbol(#name));      \
    if (!name)                                                            \
        throw std::runtime_error(path + " lacks " #name);
#include "pump/kolvane_dll_functions.h"
    }
};

}  // namespace kvltest
