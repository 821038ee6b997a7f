// A pump library that lacks one of the library's functions: every function of the table, each answering
// -1, except the one the build renames away (its name gets the suffix "_omitted"). The program,
// linked against the complete library, must refuse to start with it.
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_pp.h"

#include <cstdint>

#define KVL_FUNCTION(fname, result, ...)                                                             \
    extern "C" __attribute__((visibility("default"))) int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__)) \
    {                                                                                               \
        return -1;                                                                                  \
    }
#include "pump/kolvane_dll_functions.h"
