// The client's readers on arbitrary bytes: the reply to a request whose shape the first bytes pick
// (the function, which pointers are null, the text sizes), the greeting and the frame length. They
// never crash, and a reply they accept is exactly what the host's writer makes of it.
#include "host/wire.h"

#include "../numtext/fuzz_common.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t* body = data + 4;
    const size_t n = size - 4;

    unsigned char header[4] = {data[0], data[1], data[2], data[3]};
    long length = kvlhost::readLength(header);
    FUZZ_CHECK(length >= -1 && length <= static_cast<long>(kvlhost::kMaxBody));

    bool loaded = false;
    std::string reason, why;
    if (kvlhost::readHello(body, n, loaded, reason, why))
        FUZZ_CHECK(reason.size() == n - 1);

    // The request: data[0] picks the function, data[1] the null pointers, data[2] the text sizes.
    kvlhost::Call call;
    call.fn = static_cast<kvl::Fn>(data[0] % kvl::kFunctionCount);
    const kvlhost::Signature& sig = kvlhost::kSignatures[static_cast<int>(call.fn)];
    for (std::size_t i = 0; i < sig.count; ++i) {
        kvlhost::Slot& s = call.slots[i];
        s.present = (data[1] >> i & 1) == 0 || sig.args[i].dir == kvl::Dir::in || sig.args[i].dir == kvl::Dir::size;
        if (sig.args[i].dir == kvl::Dir::size)
            s.value.i32 = static_cast<int8_t>(data[2]) >> (i & 1);  // negative, zero and positive sizes
    }
    for (std::size_t i = 0; i < sig.count; ++i)
        if (sig.args[i].dir == kvl::Dir::text)
            call.slots[i].text.assign(static_cast<std::size_t>(kvlhost::textBytes(call, i)), '#');

    kvlhost::Call reply = call;
    if (!kvlhost::readReply(body, n, reply, why))
        return 0;
    std::vector<unsigned char> frame;
    kvlhost::writeReply(reply, frame);
    FUZZ_CHECK(frame.size() == n + 4);
    FUZZ_CHECK(std::memcmp(frame.data() + 4, body, n) == 0);
    return 0;
}
