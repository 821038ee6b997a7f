// The client end of the library host: the exported functions (client_exports.cpp) hand each call
// here as a list of arguments; the client starts the host on first use, passes the call to it and
// copies what the library wrote back into the caller's variables and buffers.
#pragma once

#include "host/wire.h"

#include <cstring>
#include <span>
#include <type_traits>

namespace kvlhost {

// One argument as the caller passed it: a pointer (out, inout, text) or a value (in, size).
struct ArgRef {
    void* pointer = nullptr;
    Value value{};
};

// Passes one call through the host; returns the library's result or a host fault code (faults.h).
// Calls from several threads are served one after the other.
int32_t call(kvl::Fn fn, std::span<const ArgRef> args) noexcept;

template <typename T>
ArgRef argRef(T a)
{
    ArgRef r;
    if constexpr (std::is_pointer_v<T>)
        r.pointer = static_cast<void*>(a);
    else
        std::memcpy(r.value.bytes, &a, sizeof a);
    return r;
}

template <typename... A>
int32_t forward(kvl::Fn fn, A... a) noexcept
{
    const ArgRef args[] = {argRef(a)...};
    return call(fn, args);
}

}  // namespace kvlhost
