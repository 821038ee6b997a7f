// The function table and the header must agree: each entry's function type equals the declared one,
// and a text buffer is always followed by its size.
#include "pump/kolvane_dll_info.h"

#include <type_traits>

namespace {

// The comparison is exact, with no conversions: an int32_t listed where the header has uint32_t
// stops the build. The address stands only inside decltype, so this check needs no library to link
// against.
#define KVL_FUNCTION(name, result, ...)                                                               \
    static_assert(std::is_same_v<decltype(&::name), kvl::FunctionPointer<KVL_PP_TYPES(__VA_ARGS__)>>, \
                  #name ": the table's entry differs from the declaration in kolvane_dll.h");
#include "pump/kolvane_dll_functions.h"

constexpr bool textsHaveSizes()
{
    for (const kvl::Function& f : kvl::kFunctions)
        for (std::size_t i = 0; i < f.argCount; ++i) {
            const bool text = f.args[i].dir == kvl::Dir::text;
            // The bound is tested first, so a text in the last place (i + 1 == argCount) counts as
            // having no size and fails.
            const bool nextIsSize = i + 1 < f.argCount && f.args[i + 1].dir == kvl::Dir::size;
            const bool size = f.args[i].dir == kvl::Dir::size;
            const bool afterText = i > 0 && f.args[i - 1].dir == kvl::Dir::text;
            // Checked both ways, so a size without a text just before it fails too.
            if ((text && !nextIsSize) || (size && !afterText))
                return false;
        }
    return true;
}
static_assert(textsHaveSizes(), "a text buffer's size must follow it");

constexpr bool handlesComeFirst()
{
    // takesHandle looks only at args[0] and would miss a handle further on. The type is compared
    // as spelled in the table, so an alias of uint32_t fails.
    for (const kvl::Function& f : kvl::kFunctions)
        for (std::size_t i = 0; i < f.argCount; ++i)
            if (f.args[i].handle && (i != 0 || f.args[i].type != "uint32_t"))
                return false;
    return true;
}
static_assert(handlesComeFirst(), "a device handle is a uint32_t and the first argument");

}  // namespace
