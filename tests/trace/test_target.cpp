// A tiny pump library for the call trace's tests, generated from the function table: every function
// answers 0 and writes 7 through each pointer it gets, except that it fills a text buffer completely
// (a byte that is not UTF-8, then 'x's) with no terminating zero, and that KVL_GetPressureIs
// crashes with a segmentation fault.
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_pp.h"

#include <csignal>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

void touch() {}
template <typename... Rest>
void touch(char* text, int32_t size, Rest... rest);
template <typename T, typename... Rest>
void touch(T a, Rest... rest);

template <typename... Rest>
void touch(char* text, int32_t size, Rest... rest)
{
    if (text && size > 0) {
        std::memset(text, 'x', static_cast<std::size_t>(size));
        text[0] = static_cast<char>(0xFF);
    }
    touch(rest...);
}

template <typename T, typename... Rest>
void touch(T a, Rest... rest)
{
    if constexpr (std::is_pointer_v<T>) {
        if (a)
            *a = 7;
    }
    touch(rest...);
}

template <typename... A>
int32_t answer(std::string_view function, A... a)
{
    if (function == "KVL_GetPressureIs")
        std::raise(SIGSEGV);
    touch(a...);
    return 0;
}

}  // namespace

#define KVL_FUNCTION(fname, result, ...)                                  \
    extern "C" KVL_EXPORT int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__)) \
    {                                                                     \
        return answer(#fname, KVL_PP_NAMES(__VA_ARGS__));                 \
    }
#include "pump/kolvane_dll_functions.h"
