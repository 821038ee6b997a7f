// A host program that misbehaves: it greets like the library host, then answers every request with
// a reply of the wrong shape (a result and one stray byte) and waits for the channel to close.
#include "host/wire.h"
#include "platform/process.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string error;
    auto channel = kvlplat::channelFromText(argv[1], error);
    if (!channel)
        return 2;
    std::vector<unsigned char> out;
    kvlhost::writeHello(true, {}, out);
    channel->send(out.data(), out.size());
    for (;;) {
        unsigned char header[4];
        if (channel->receive(header, sizeof header, -1) != kvlplat::IoResult::ok)
            return 0;
        std::vector<unsigned char> body(static_cast<std::size_t>(kvlhost::readLength(header)));
        if (channel->receive(body.data(), body.size(), -1) != kvlplat::IoResult::ok)
            return 0;
        const unsigned char reply[] = {5, 0, 0, 0, 0, 0, 0, 0, 0};  // length 5: an i32 result and a stray byte
        channel->send(reply, sizeof reply);
    }
}
