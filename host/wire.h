// The messages between the library host's client and the host program, built per call from the
// function table: each entry's argument directions and types give the shape of its request and of
// its reply, so both ends and both readers come from the one table.
//
// Every message is a frame: a 32-bit body length, then the body (native byte order: both ends run
// on the same machine; only fixed-width values travel, never a pointer).
//   hello    host -> client once, after loading the target:  u8 loaded (0 or 1), then a reason text
//   request  client -> host:  u16 function index, then per argument in table order
//              in, size     the value
//              out, inout   u8 present (0: a null pointer), then the caller's value when present
//              text         u8 present, i32 byte count, the buffer's bytes: the count is the
//                           following size when present and that size is positive, else 0
//   reply    host -> client:  i32 result, then per argument
//              out, inout   the value after the call, when present
//              text         the buffer's bytes after the call, as many as the request carried
// A reader accepts a message only when it is exactly of its shape; anything else is refused.
//
// A text buffer is written by the library, never read: the client sends it as kUnwritten bytes
// without reading the caller's buffer, and copies back only the text the library wrote with its
// terminating zero (writtenText), never the whole stated size, which may be larger than the
// caller's buffer really is. A text the library did not write leaves the caller's buffer untouched,
// as in process.
#pragma once

#include "platform/process.h"
#include "pump/kolvane_dll_info.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvlhost {

// The largest text buffer passed, in bytes. A call with a larger buffer is refused before it
// reaches the host; the library's texts are a few dozen bytes.
inline constexpr int32_t kMaxTextSize = 65536;
// The largest body of any message: two full text buffers and every value, with room to spare.
inline constexpr uint32_t kMaxBody = 2 * (kMaxTextSize + 5) + 256;
// The longest reason text a hello carries.
inline constexpr std::size_t kMaxReason = 4096;
// What a text buffer holds before the library writes it.
inline constexpr char kUnwritten = '\xFF';

// Hosts inside hosts: each host sets KOLVANE_HOST_DEPTH in its environment to its own depth (1 for a
// host started by a program, 2 for one started from inside a host...), and a client refuses to start
// a host at kMaxHostDepth. A loop (a host whose target leads through a trace back to the client)
// thus ends after a few levels instead of starting hosts without end.
inline constexpr const char* kHostDepthVariable = "KOLVANE_HOST_DEPTH";
inline constexpr int kMaxHostDepth = 3;

// The depth of the host this process is (0: not a host) from the variable's text.
int hostDepth(const std::string& text);

// The length of the text the library left in a text buffer, with its terminating zero; 0 when the
// buffer holds no zero.
std::size_t writtenText(const std::string& buffer);

// One argument's shape: its direction and the size of the value it passes (or points to).
struct ArgShape {
    kvl::Dir dir;
    uint8_t width;
};

struct Signature {
    std::size_t count;
    ArgShape args[kvl::kMaxArgs];
};

// The shape of every function, by kvl::Fn.
extern const Signature kSignatures[kvl::kFunctionCount];

// A value of any argument type.
union Value {
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    float f32;
    double f64;
    unsigned char bytes[8];
};

// One argument of a call as a message carries it.
struct Slot {
    bool present = true;  // false: a null pointer
    Value value{};        // in, size, out, inout
    std::string text;     // text: exactly the bytes carried (empty when none are)
};

// One call: the function, its arguments and, after the reply, its result.
struct Call {
    kvl::Fn fn{};
    std::array<Slot, kvl::kMaxArgs> slots{};
    int32_t result = 0;
};

// The bytes of a text argument's buffer that travel: its size when the pointer is present and the
// size positive, else none.
int32_t textBytes(const Call& call, std::size_t textIndex);

// Writers append one whole frame (length and body) to out, which they clear first.
void writeRequest(const Call& call, std::vector<unsigned char>& out);
void writeReply(const Call& call, std::vector<unsigned char>& out);
void writeHello(bool loaded, const std::string& reason, std::vector<unsigned char>& out);

// The length of the body a frame header announces, or -1 when it is larger than any message.
long readLength(const unsigned char header[4]);

// What receiving a frame came to.
struct Received {
    kvlplat::IoResult io = kvlplat::IoResult::ok;  // the channel's result for the part that failed
    bool inBody = false;     // the failure came after the header had arrived: the frame was cut short
    bool oversized = false;  // the header announced more than any message: the body was not read
    bool ok() const { return io == kvlplat::IoResult::ok && !oversized; }
};

// Receives one whole frame from channel and puts its body into body, waiting at most timeoutMs in
// all (a negative timeout waits for ever).
Received receiveFrame(kvlplat::Channel& channel, int timeoutMs, std::vector<unsigned char>& body);

// Readers of a body (without its length). Each returns false, with the reason, for a body that is
// not exactly of its shape, and then leaves call in an unspecified but valid state.
// The host's reader: a whole request.
bool readRequest(const unsigned char* body, std::size_t n, Call& call, std::string& why);
// The client's reader: the reply to the request in call; updates its result, out values and texts.
bool readReply(const unsigned char* body, std::size_t n, Call& call, std::string& why);
// The client's reader of the hello.
bool readHello(const unsigned char* body, std::size_t n, bool& loaded, std::string& reason, std::string& why);

}  // namespace kvlhost
