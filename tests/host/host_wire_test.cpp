// The library host's messages: every function's request and reply survive the trip, and the readers
// refuse anything that is not exactly of its shape.
#include "host/faults.h"
#include "host/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kvlhost;
using Bytes = std::vector<unsigned char>;

// A call of fn with every pointer present, distinct values and texts of textSize bytes.
Call sampleCall(kvl::Fn fn, int32_t textSize)
{
    Call c;
    c.fn = fn;
    const Signature& sig = kSignatures[static_cast<int>(fn)];
    for (std::size_t i = 0; i < sig.count; ++i) {
        Slot& s = c.slots[i];
        for (std::size_t b = 0; b < sig.args[i].width; ++b)
            s.value.bytes[b] = static_cast<unsigned char>(0x11 * (i + 1) + b);
        if (sig.args[i].dir == kvl::Dir::size)
            s.value.i32 = textSize;
    }
    for (std::size_t i = 0; i < sig.count; ++i)
        if (sig.args[i].dir == kvl::Dir::text)
            c.slots[i].text = std::string(static_cast<std::size_t>(textSize), static_cast<char>('a' + i));
    return c;
}

bool sameArguments(const Call& a, const Call& b)
{
    const Signature& sig = kSignatures[static_cast<int>(a.fn)];
    for (std::size_t i = 0; i < sig.count; ++i) {
        const bool valued = sig.args[i].dir != kvl::Dir::text;  // a text carries its bytes only
        if (a.slots[i].present != b.slots[i].present || a.slots[i].text != b.slots[i].text ||
            (valued && std::memcmp(a.slots[i].value.bytes, b.slots[i].value.bytes, sig.args[i].width) != 0))
            return false;
    }
    return a.fn == b.fn;
}

// The body of a frame, after checking its length.
Bytes body(const Bytes& frame)
{
    EXPECT_GE(frame.size(), 4u);
    EXPECT_EQ(readLength(frame.data()), static_cast<long>(frame.size() - 4));
    return Bytes(frame.begin() + 4, frame.end());
}

TEST(HostWire, EveryFunctionsRequestAndReplyMakeTheTrip)
{
    for (std::size_t f = 0; f < kvl::kFunctionCount; ++f) {
        const auto fn = static_cast<kvl::Fn>(f);
        SCOPED_TRACE(kvl::kFunctions[f].name);
        Call sent = sampleCall(fn, 7);
        Bytes frame;
        writeRequest(sent, frame);
        Bytes request = body(frame);
        Call received;
        std::string why;
        ASSERT_TRUE(readRequest(request.data(), request.size(), received, why)) << why;
        EXPECT_TRUE(sameArguments(sent, received));

        // The library changes every value and text; the reply carries all of it back.
        Call answered = received;
        answered.result = -1234567;
        const Signature& sig = kSignatures[f];
        for (std::size_t i = 0; i < sig.count; ++i) {
            if (sig.args[i].dir == kvl::Dir::out || sig.args[i].dir == kvl::Dir::inout)
                answered.slots[i].value.bytes[0] ^= 0xFF;
            for (char& ch : answered.slots[i].text)
                ch = 'Z';
        }
        writeReply(answered, frame);
        Bytes reply = body(frame);
        ASSERT_TRUE(readReply(reply.data(), reply.size(), sent, why)) << why;
        EXPECT_EQ(sent.result, -1234567);
        for (std::size_t i = 0; i < sig.count; ++i)
            if (sig.args[i].dir == kvl::Dir::out || sig.args[i].dir == kvl::Dir::inout) {
                EXPECT_EQ(sent.slots[i].value.bytes[0], answered.slots[i].value.bytes[0]);
            } else if (sig.args[i].dir == kvl::Dir::text) {
                EXPECT_EQ(sent.slots[i].text, std::string(7, 'Z'));
            }
    }
}

TEST(HostWire, NullPointersAndSizesWithoutBytesTravelAsTheyAre)
{
    for (int32_t size : {0, -5, 3}) {
        SCOPED_TRACE(size);
        Call sent = sampleCall(kvl::Fn::KVL_GetFlowUnitString, size > 0 ? size : 0);
        sent.slots[2].present = false;  // shortText null: carries no bytes whatever its size
        sent.slots[2].text.clear();
        sent.slots[3].value.i32 = 70000;
        sent.slots[5].value.i32 = size;
        Bytes frame;
        writeRequest(sent, frame);
        Bytes request = body(frame);
        Call received;
        std::string why;
        ASSERT_TRUE(readRequest(request.data(), request.size(), received, why)) << why;
        EXPECT_TRUE(sameArguments(sent, received));
        EXPECT_EQ(received.slots[3].value.i32, 70000);
        EXPECT_EQ(received.slots[5].value.i32, size);
    }
}

// A valid request of a function with every kind of argument but inout, and one with inouts.
Bytes validRequest(kvl::Fn fn)
{
    Bytes frame;
    writeRequest(sampleCall(fn, 3), frame);
    return body(frame);
}

TEST(HostWire, TheHostsReaderRefusesMalformedRequests)
{
    const Bytes text = validRequest(kvl::Fn::KVL_GetVolumeUnitString);
    // Layout: u16 fn, u32 handle, i32 unitIndex, u8 present, i32 count, 3 bytes, i32 size, u8, i32, 3, i32.
    auto changed = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        Bytes b = text;
        std::size_t i = at;
        for (unsigned char byte : bytes)
            b.at(i++) = byte;
        return b;
    };
    auto withSize = [&](int32_t size) {
        Bytes b = text;
        std::memcpy(b.data() + 2 + 4 + 4 + 1 + 4 + 3, &size, 4);
        return b;
    };
    Bytes trailing = text;
    trailing.push_back(0);
    const Bytes unknown = {static_cast<unsigned char>(kvl::kFunctionCount), 0};
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"half a function index", {0}},
        {"unknown function", unknown},
        {"function 0xFFFF", {0xFF, 0xFF}},
        {"a byte after the last argument", trailing},
        {"present flag 2", changed(10, {2})},
        {"negative byte count", changed(11, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"byte count beyond the message", changed(11, {0x00, 0x01, 0x00, 0x00})},
        {"byte count above the maximum", changed(11, {0x01, 0x00, 0x01, 0x00})},
        {"byte count other than the size", withSize(4)},
        {"bytes with a size of 0", withSize(0)},
        {"bytes for a null pointer", changed(10, {0})},
    };
    for (const Case& c : cases) {
        Call call;
        std::string why;
        EXPECT_FALSE(readRequest(c.body.data(), c.body.size(), call, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // A text whose bytes are missing while its count and size agree, as a peer that sends the
    // header of a text but not the text would: the reader must not make up the bytes.
    {
        Bytes b;
        auto put = [&](const auto& v) {
            const auto* p = reinterpret_cast<const unsigned char*>(&v);
            b.insert(b.end(), p, p + sizeof v);
        };
        put(static_cast<uint16_t>(kvl::Fn::KVL_GetErrorMsg));
        put(int32_t{-7});
        put(uint8_t{1});
        put(int32_t{8});  // eight text bytes announced, none sent: fewer bytes are left than that
        put(int32_t{8});  // the size agrees
        Call call;
        std::string why;
        EXPECT_FALSE(readRequest(b.data(), b.size(), call, why)) << "text bytes missing";
    }
    // Every cut-short request, of every kind of argument.
    for (kvl::Fn fn : {kvl::Fn::KVL_GetVolumeUnitString, kvl::Fn::KVL_DoseVolume, kvl::Fn::KVL_OpenDevice}) {
        const Bytes whole = validRequest(fn);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            Call call;
            std::string why;
            EXPECT_FALSE(readRequest(whole.data(), n, call, why)) << kvl::info(fn).name << " cut to " << n;
        }
    }
}

TEST(HostWire, TheClientsReaderTakesOnlyAReplyOfTheRequestsShape)
{
    for (kvl::Fn fn : {kvl::Fn::KVL_GetVolumeUnitString, kvl::Fn::KVL_DoseVolume, kvl::Fn::KVL_CloseDevice}) {
        SCOPED_TRACE(kvl::info(fn).name);
        Call call = sampleCall(fn, 3);
        Bytes frame;
        writeReply(call, frame);
        Bytes reply = body(frame);
        std::string why;
        EXPECT_TRUE(readReply(reply.data(), reply.size(), call, why)) << why;
        for (std::size_t n = 0; n < reply.size(); ++n)
            EXPECT_FALSE(readReply(reply.data(), n, call, why)) << "cut to " << n;
        reply.push_back(0);
        EXPECT_FALSE(readReply(reply.data(), reply.size(), call, why));
    }
}

TEST(HostWire, FramesLongerThanAnyMessageAndMalformedGreetingsAreRefused)
{
    unsigned char header[4];
    for (uint32_t length : {kMaxBody, kMaxBody + 1, 0xFFFFFFFFu}) {
        std::memcpy(header, &length, 4);
        EXPECT_EQ(readLength(header), length <= kMaxBody ? static_cast<long>(length) : -1) << length;
    }

    Bytes frame;
    writeHello(false, "cannot load x", frame);
    Bytes hello = body(frame);
    bool loaded = true;
    std::string reason, why;
    ASSERT_TRUE(readHello(hello.data(), hello.size(), loaded, reason, why));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(reason, "cannot load x");
    const unsigned char flag2[] = {2};
    EXPECT_FALSE(readHello(flag2, 1, loaded, reason, why));
    EXPECT_FALSE(readHello(flag2, 0, loaded, reason, why));
    Bytes tooLong(kMaxReason + 2, 'x');
    tooLong[0] = 1;
    EXPECT_FALSE(readHello(tooLong.data(), tooLong.size(), loaded, reason, why));
}

TEST(HostFaults, CodesAreUniqueInTheirRangeWithTexts)
{
    std::set<int32_t> codes;
    for (const HostFault& f : kHostFaults) {
        EXPECT_TRUE(kvl::kHostErrors.contains(f.code)) << f.code;
        EXPECT_TRUE(codes.insert(f.code).second) << f.code;
        EXPECT_EQ(std::string(f.text).rfind("Library host: ", 0), 0u) << f.code;
        EXPECT_EQ(hostFault(f.code), &f);
    }
    EXPECT_EQ(hostFault(-1), nullptr);
    EXPECT_EQ(hostFault(kvl::kHostErrors.first - 1), nullptr);
}

}  // namespace
