// The host's reader of requests on arbitrary bytes: it never crashes, and what it accepts is
// exactly what the client's writer makes of the call it read (so nothing is accepted loosely).
// A reply to an accepted request goes back through the client's reader unchanged.
#include "host/wire.h"

#include "../numtext/fuzz_common.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvlhost::Call call;
    std::string why;
    if (!kvlhost::readRequest(data, size, call, why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    std::vector<unsigned char> frame;
    kvlhost::writeRequest(call, frame);
    FUZZ_CHECK(frame.size() == size + 4);
    FUZZ_CHECK(kvlhost::readLength(frame.data()) == static_cast<long>(size));
    FUZZ_CHECK(std::memcmp(frame.data() + 4, data, size) == 0);

    call.result = -42;
    kvlhost::writeReply(call, frame);
    kvlhost::Call back = call;
    back.result = 0;
    FUZZ_CHECK(kvlhost::readReply(frame.data() + 4, frame.size() - 4, back, why));
    FUZZ_CHECK(back.result == -42);
    return 0;
}
