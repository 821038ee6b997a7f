// The function table as C++ data: each function's name, the meaning of its result and its arguments
// with their directions, in the order of kolvane_dll.h, plus an enumeration to name a function by.
// Built from kolvane_dll_functions.h; the build checks each entry against the declaration.
#pragma once

#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_pp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvl {

// What the result means besides a negative error code.
enum class Result { status, count, index, yesno, value };

// How an argument travels: see kolvane_dll_functions.h.
enum class Dir { in, out, inout, text, size };

struct Arg {
    Dir dir;
    std::string_view type;
    std::string_view name;
    bool handle = false;  // the handle of an open device (an in argument)
};

inline constexpr std::size_t kMaxArgs = 6;

struct Function {
    std::string_view name;
    Result result;
    std::size_t argCount;
    Arg args[kMaxArgs];
};

// A direction of the table as a Dir: a device handle travels as any in argument.
#define KVL_INFO_DIR(dir) KVL_PP_CAT(KVL_INFO_DIR_, dir)
#define KVL_INFO_DIR_in ::kvl::Dir::in
#define KVL_INFO_DIR_handle ::kvl::Dir::in
#define KVL_INFO_DIR_out ::kvl::Dir::out
#define KVL_INFO_DIR_inout ::kvl::Dir::inout
#define KVL_INFO_DIR_text ::kvl::Dir::text
#define KVL_INFO_DIR_size ::kvl::Dir::size
#define KVL_INFO_HANDLE_in false
#define KVL_INFO_HANDLE_handle true
#define KVL_INFO_HANDLE_out false
#define KVL_INFO_HANDLE_inout false
#define KVL_INFO_HANDLE_text false
#define KVL_INFO_HANDLE_size false

enum class Fn : int {
#define KVL_FUNCTION(name, result, ...) name,
#include "pump/kolvane_dll_functions.h"
};

#define KVL_INFO_ARG_(dir, type, name) Arg{KVL_INFO_DIR(dir), #type, #name, KVL_PP_CAT(KVL_INFO_HANDLE_, dir)}
inline constexpr Function kFunctions[] = {
#define KVL_FUNCTION(name, result, ...) \
    Function{#name, Result::result, KVL_PP_COUNT(__VA_ARGS__), {KVL_PP_MAP(KVL_INFO_ARG_, __VA_ARGS__)}},
#include "pump/kolvane_dll_functions.h"
};
#undef KVL_INFO_ARG_

inline constexpr std::size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

constexpr const Function& info(Fn f) { return kFunctions[static_cast<int>(f)]; }

// Whether the function's first argument is the handle of an open device.
constexpr bool takesHandle(Fn f) { return info(f).argCount > 0 && info(f).args[0].handle; }

// Whether a function only asks (its name begins KVL_Get, KVL_Is or KVL_Read): it changes nothing in
// the pump system, so asking once more or once less leaves the system as it was. Every other function
// is a command.
constexpr bool isQuery(const Function& f)
{
    return f.name.starts_with("KVL_Get") || f.name.starts_with("KVL_Is") || f.name.starts_with("KVL_Read");
}

// The entry of a function by its name, or nullptr.
constexpr const Function* find(std::string_view name)
{
    for (const Function& f : kFunctions)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The pointer type of a table entry, from its argument types: what the declaration must have.
template <typename... A>
using FunctionPointer = int32_t(KVL_API*)(A...);

}  // namespace kvl
