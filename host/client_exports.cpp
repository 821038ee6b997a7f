// The client library's functions, each generated from the function table: it forwards its
// arguments, as the caller passed them, to the library host.
#include "host/client.h"
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_pp.h"

extern "C" {
#define KVL_FUNCTION(fname, result, ...)                         \
    int32_t KVL_API fname(KVL_PP_PARAMS(__VA_ARGS__))            \
    {                                                            \
        return kvlhost::forward(kvl::Fn::fname, KVL_PP_NAMES(__VA_ARGS__)); \
    }
#include "pump/kolvane_dll_functions.h"
}
