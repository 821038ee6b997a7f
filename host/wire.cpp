/*
 * Packs a Call into length-prefixed frames and unpacks it again. Writers and readers walk the same
 * kSignatures entry in argument order, so position alone tells what each byte means and no tags
 * travel. The host rebuilds the client's Call with readRequest, runs it and answers from that same
 * Call; readReply then updates the client's own Call in place. This needs both ends to keep the
 * same present flags and text lengths between request and reply. receiveFrame checks only the
 * length, the readers check the content.
 */
#include "host/wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace kvlhost {

// A pointer gives the width of what it points to, so double* gives 8; a char* text gives 1, which
// is not used.
#define KVL_WIRE_SHAPE_(dir, type, name) \
    ArgShape{KVL_INFO_DIR(dir), static_cast<uint8_t>(sizeof(std::remove_pointer_t<type>))}
// signature() indexes this by the numeric value of kvl::Fn, so entries must stand in that order.
const Signature kSignatures[kvl::kFunctionCount] = {
#define KVL_FUNCTION(name, result, ...) Signature{KVL_PP_COUNT(__VA_ARGS__), {KVL_PP_MAP(KVL_WIRE_SHAPE_, __VA_ARGS__)}},
#include "pump/kolvane_dll_functions.h"
};
#undef KVL_WIRE_SHAPE_

namespace {

const Signature& signature(kvl::Fn fn) { return kSignatures[static_cast<int>(fn)]; }

class Writer {
public:
    explicit Writer(std::vector<unsigned char>& out) : out_(out)
    {
        // Four bytes are held for the length, which is known only once the body is complete.
        out_.clear();
        out_.resize(4);
    }
    void bytes(const void* p, std::size_t n)
    {
        auto c = static_cast<const unsigned char*>(p);
        out_.insert(out_.end(), c, c + n);
    }
    template <typename T>
    void value(T v) { bytes(&v, sizeof v); }
    // Must come last: until then the length reads 0. It leaves out its own four bytes, so a reply
    // carrying just a result fills 8 bytes and announces 4.
    void finish()
    {
        auto length = static_cast<uint32_t>(out_.size() - 4);
        std::memcpy(out_.data(), &length, 4);
    }

private:
    std::vector<unsigned char>& out_;
};

// A cursor over a body it does not own. A read that would pass the end fails without moving the
// cursor.
class Reader {
public:
    Reader(const unsigned char* p, std::size_t n) : p_(p), left_(n) {}
    bool bytes(void* to, std::size_t n)
    {
        if (n > left_)
            return false;
        // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
        if (n)
            std::memcpy(to, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    template <typename T>
    bool value(T& v) { return bytes(&v, sizeof v); }
    // Any byte but 0 or 1 refuses the message and leaves b as it was.
    bool flag(bool& b)
    {
        uint8_t v = 2;
        if (!value(v) || v > 1)
            return false;
        b = v == 1;
        return true;
    }
    std::size_t left() const { return left_; }

private:
    const unsigned char* p_;
    std::size_t left_;
};

}  // namespace

// Relies on the table putting a text's int32 size directly after it. A present buffer of size 80
// gives 80; size -1 or a null buffer gives 0.
int32_t textBytes(const Call& call, std::size_t textIndex)
{
    int32_t size = call.slots[textIndex + 1].value.i32;
    return call.slots[textIndex].present && size > 0 ? size : 0;
}

// An untouched buffer holds only kUnwritten, so it gives 0, while an empty text the library wrote
// gives 1 and "OK" gives 3.
std::size_t writtenText(const std::string& buffer)
{
    const auto zero = buffer.find('\0');
    return zero == std::string::npos ? 0 : zero + 1;
}

int hostDepth(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return kMaxHostDepth;  // not a depth this system wrote: taken as deep as allowed
        // Capping at each digit keeps a long number from overflowing: "12" becomes 1, then min(12,
        // 3) = 3.
        depth = std::min(depth * 10 + (c - '0'), kMaxHostDepth);
    }
    return depth;
}

void writeRequest(const Call& call, std::vector<unsigned char>& out)
{
    Writer w(out);
    w.value(static_cast<uint16_t>(call.fn));
    const Signature& sig = signature(call.fn);
    for (std::size_t i = 0; i < sig.count; ++i) {
        const Slot& s = call.slots[i];
        switch (sig.args[i].dir) {
        case kvl::Dir::in:
        case kvl::Dir::size:
            w.bytes(s.value.bytes, sig.args[i].width);
            break;
        case kvl::Dir::out:
        case kvl::Dir::inout:
            w.value(static_cast<uint8_t>(s.present));
            // Sent for pure out arguments too, so the library finds what the caller's variable
            // held.
            if (s.present)
                w.bytes(s.value.bytes, sig.args[i].width);
            break;
        case kvl::Dir::text:
            w.value(static_cast<uint8_t>(s.present));
            // Must equal textBytes() for this argument, or readRequest refuses the message.
            w.value(static_cast<int32_t>(s.text.size()));
            w.bytes(s.text.data(), s.text.size());
            break;
        }
    }
    w.finish();
}

// Sends neither flags nor text counts, as the client knows them from its request; a slot whose
// presence or text size changed in between would make readReply fail.
void writeReply(const Call& call, std::vector<unsigned char>& out)
{
    Writer w(out);
    w.value(call.result);
    const Signature& sig = signature(call.fn);
    for (std::size_t i = 0; i < sig.count; ++i) {
        const Slot& s = call.slots[i];
        kvl::Dir dir = sig.args[i].dir;
        if ((dir == kvl::Dir::out || dir == kvl::Dir::inout) && s.present)
            w.bytes(s.value.bytes, sig.args[i].width);
        else if (dir == kvl::Dir::text)
            w.bytes(s.text.data(), s.text.size());
    }
    w.finish();
}

void writeHello(bool loaded, const std::string& reason, std::vector<unsigned char>& out)
{
    Writer w(out);
    w.value(static_cast<uint8_t>(loaded));
    // Cut here because readHello refuses a longer reason.
    w.bytes(reason.data(), std::min(reason.size(), kMaxReason));
    w.finish();
}

long readLength(const unsigned char header[4])
{
    uint32_t length = 0;
    std::memcpy(&length, header, 4);
    return length > kMaxBody ? -1 : static_cast<long>(length);
}

Received receiveFrame(kvlplat::Channel& channel, int timeoutMs, std::vector<unsigned char>& body)
{
    Received r;
    const auto started = std::chrono::steady_clock::now();
    unsigned char header[4];
    r.io = channel.receive(header, sizeof header, timeoutMs);
    // inBody stays false here, which lets the host take a closed channel as a normal end.
    if (r.io != kvlplat::IoResult::ok)
        return r;
    const long length = readLength(header);
    if (length < 0) {
        // The unread body is still in the channel, so no further frame can be received from it.
        r.oversized = true;
        return r;
    }
    body.resize(static_cast<std::size_t>(length));
    int left = timeoutMs;
    if (timeoutMs >= 0) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        // The body gets what the header left over: 1000 ms with 300 spent leaves 700. Without the
        // floor of 0, an overrun would turn negative and wait for ever.
        left = std::max<int>(0, timeoutMs - static_cast<int>(spent));
    }
    r.io = channel.receive(body.data(), body.size(), left);
    r.inBody = r.io != kvlplat::IoResult::ok;
    return r;
}

bool readRequest(const unsigned char* body, std::size_t n, Call& call, std::string& why)
{
    Reader r(body, n);
    uint16_t index = 0;
    // Checked before the cast, since signature() does no range check.
    if (!r.value(index) || index >= kvl::kFunctionCount) {
        why = "no known function";
        return false;
    }
    call.fn = static_cast<kvl::Fn>(index);
    call.result = 0;
    const Signature& sig = signature(call.fn);
    for (std::size_t i = 0; i < sig.count; ++i) {
        Slot& s = call.slots[i];
        // The host reuses one Call, so each slot in use is reset; in and size arguments carry no
        // flag and would keep an earlier request's false.
        s.present = true;
        s.value = Value{};
        s.text.clear();
        bool ok = true;
        switch (sig.args[i].dir) {
        case kvl::Dir::in:
        case kvl::Dir::size:
            ok = r.bytes(s.value.bytes, sig.args[i].width);
            break;
        case kvl::Dir::out:
        case kvl::Dir::inout:
            ok = r.flag(s.present) && (!s.present || r.bytes(s.value.bytes, sig.args[i].width));
            break;
        case kvl::Dir::text: {
            int32_t count = -1;
            // The count is held against the bytes left before the resize, so a false count cannot
            // cause a large allocation and the copy below cannot fail.
            ok = r.flag(s.present) && r.value(count) && count >= 0 && count <= kMaxTextSize &&
                 static_cast<std::size_t>(count) <= r.left();
            if (ok) {
                s.text.resize(static_cast<std::size_t>(count));
                r.bytes(s.text.data(), s.text.size());
            }
            break;
        }
        }
        if (!ok) {
            why = "argument " + std::to_string(i + 1) + " of " + std::string(kvl::info(call.fn).name) +
                  " is malformed or cut short";
            return false;
        }
    }
    if (r.left() != 0) {
        why = "bytes after the last argument";
        return false;
    }
    // A text carries exactly the bytes its size announces.
    for (std::size_t i = 0; i < sig.count; ++i)
        if (sig.args[i].dir == kvl::Dir::text &&
            call.slots[i].text.size() != static_cast<std::size_t>(textBytes(call, i))) {
            // Needs a second pass because the size follows its text. Size 80 with 64 bytes carried
            // is refused: the library would be told of more room than the buffer has.
            why = "a text's byte count differs from its size";
            return false;
        }
    return true;
}

// call must be the one the request was written from: its flags and text sizes decide how many
// bytes are expected. Slots are overwritten as they are read, so use them only after true.
bool readReply(const unsigned char* body, std::size_t n, Call& call, std::string& why)
{
    Reader r(body, n);
    bool ok = r.value(call.result);
    const Signature& sig = signature(call.fn);
    for (std::size_t i = 0; ok && i < sig.count; ++i) {
        Slot& s = call.slots[i];
        kvl::Dir dir = sig.args[i].dir;
        if ((dir == kvl::Dir::out || dir == kvl::Dir::inout) && s.present)
            ok = r.bytes(s.value.bytes, sig.args[i].width);
        else if (dir == kvl::Dir::text)
            ok = r.bytes(s.text.data(), s.text.size());
    }
    if (!ok || r.left() != 0) {
        why = "the reply to " + std::string(kvl::info(call.fn).name) + " has " + std::to_string(n) +
              " bytes, not the expected number";
        return false;
    }
    return true;
}

bool readHello(const unsigned char* body, std::size_t n, bool& loaded, std::string& reason, std::string& why)
{
    Reader r(body, n);
    if (!r.flag(loaded) || r.left() > kMaxReason) {
        why = "malformed greeting";
        return false;
    }
    // The flag was read, so body + 1 is valid even when no reason follows.
    reason.assign(reinterpret_cast<const char*>(body) + 1, r.left());
    return true;
}

}  // namespace kvlhost
