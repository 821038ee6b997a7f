// The library host: loads one pump library and serves its functions to the one client that
// started it, over the channel it inherited. Usage (the client starts it so):
//     kolvane-dll-host <channel> <target library> <client library>
// It answers each request with the library's result and the arguments as the library left them,
// and ends when the channel closes, at the first malformed message, or when the program that
// started it ends. It refuses a target that is the client library itself (each call would start
// another host), and tells the libraries it loads its depth and the client's file (wire.h).
#include "host/faults.h"
#include "host/wire.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/system.h"
#include "pump/kolvane_binding.h"
#include "pump/kolvane_kit.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <memory>
#include <utility>

namespace {

using namespace kvlhost;

// The target's functions; a function the target does not export is null.
struct Target {
    std::unique_ptr<kvlplat::DynLib> library;
    kvl::Binding functions;
};

// An argument of the library's type, taken from its slot: a value, a pointer to the slot's value or
// text, or a null pointer.
template <typename T>
T argument(Slot& s)
{
    if constexpr (std::is_same_v<T, char*>) {
        return s.present ? s.text.data() : nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        using V = std::remove_pointer_t<T>;
        if (!s.present)
            return nullptr;
        if constexpr (std::is_same_v<V, double>) return &s.value.f64;
        else if constexpr (std::is_same_v<V, float>) return &s.value.f32;
        else if constexpr (std::is_same_v<V, int32_t>) return &s.value.i32;
        else if constexpr (std::is_same_v<V, uint32_t>) return &s.value.u32;
        else if constexpr (std::is_same_v<V, int16_t>) return &s.value.i16;
        else if constexpr (std::is_same_v<V, uint16_t>) return &s.value.u16;
        else {
            static_assert(std::is_same_v<V, uint8_t>, "an argument type the messages do not carry");
            return &s.value.u8;
        }
    } else {
        T v;
        std::memcpy(&v, s.value.bytes, sizeof v);
        return v;
    }
}

template <typename... A, std::size_t... I>
int32_t invokeWith(kvl::FunctionPointer<A...> f, Call& call, std::index_sequence<I...>)
{
    return f(argument<A>(call.slots[I])...);
}

template <typename... A>
int32_t invoke(int32_t(KVL_API* f)(A...), Call& call)
{
    if (!f)
        return kHostErrNotExported;
    return invokeWith<A...>(f, call, std::index_sequence_for<A...>{});
}

int32_t dispatch(const kvl::Binding& target, Call& call)
{
    switch (call.fn) {
#define KVL_FUNCTION(name, result, ...) \
    case kvl::Fn::name:                 \
        return invoke(target.name, call);
#include "pump/kolvane_dll_functions.h"
    }
    return kHostErrNotExported;
}

int fail(const char* what, const std::string& why)
{
    std::fprintf(stderr, "kolvane-dll-host: %s: %s\n", what, why.c_str());
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kolvane-dll-host <channel> <target library> <client library>\n"
                             "Started by the library host's client, not by hand.\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<kvlplat::Channel> channel = kvlplat::channelFromText(argv[1], error);
    if (!channel)
        return fail("channel", error);

    const std::string client = argv[3];
    const int depth = hostDepth(kvlplat::environment(kHostDepthVariable).value_or("")) + 1;
    kvlplat::setEnvironment(kHostDepthVariable, std::to_string(depth));
    kvlplat::setEnvironment(kvl::kHostClientVariable, client);

    std::vector<unsigned char> out;
    auto refuse = [&](const std::string& reason) {
        writeHello(false, reason, out);
        channel->send(out.data(), out.size());
        return 2;
    };
    Target target;
    target.library = kvlplat::loadLibrary(argv[2], error);
    if (!target.library)
        return refuse(kvl::reasonFirst("the target cannot be loaded", error, argv[2]));
    target.functions.bind(*target.library);  // a function it lacks is refused call by call
    // The client loaded as the target, by its path or found by its name, would start a host for
    // every call, and that host another.
    if (target.functions.isFile(client))
        return refuse("the target is the library host's client itself, which would start a host for every call: " +
                      std::string(argv[2]));
    writeHello(true, {}, out);
    if (channel->send(out.data(), out.size()) != kvlplat::IoResult::ok)
        return 0;

    Call call;
    std::vector<unsigned char> body;
    for (;;) {
        const Received got = receiveFrame(*channel, -1, body);
        if (got.oversized)
            return fail("request", "longer than any request");
        if (got.io == kvlplat::IoResult::closed && !got.inBody)
            return 0;
        if (got.inBody)
            return fail("request", "cut short");
        if (!got.ok())
            return fail("channel", "cannot read");
        if (!readRequest(body.data(), body.size(), call, error))
            return fail("request", error);
        call.result = dispatch(target.functions, call);
        writeReply(call, out);
        if (channel->send(out.data(), out.size()) != kvlplat::IoResult::ok)
            return 0;
    }
}
