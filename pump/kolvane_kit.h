// What every implementation of the pump library shares: the copy of a text into the caller's buffer,
// the target an intermediate library (the call trace, the library host) forwards to when none is
// named, and the variable by which a library host names its client to the libraries it loads.
#pragma once

#include "platform/dynlib.h"
#include "platform/process.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvl {

// The results of a text copy that fails or cuts. Each implementation answers with its own codes.
struct TextCodes {
    int32_t nullBuffer;  // the buffer is a null pointer: nothing written
    int32_t noRoom;      // the size is below 1: nothing written
    int32_t cut;         // the text did not fit and was cut
};

// The pump library's own codes for them (kolvane_dll.h).
inline constexpr TextCodes kLibraryTextCodes{-4, -5, -6};

// Copies text into buffer (size bytes including the terminating zero), zero-terminated and cut at a
// whole UTF-8 character when it does not fit. Returns 0, or one of codes.
inline int32_t copyText(std::string_view text, char* buffer, int32_t size, const TextCodes& codes) noexcept
{
    if (!buffer)
        return codes.nullBuffer;
    if (size < 1)
        return codes.noRoom;
    std::size_t n = text.size();
    const auto room = static_cast<std::size_t>(size) - 1;
    int32_t result = 0;
    if (n > room) {
        n = room;
        // Never cut inside a UTF-8 sequence: back up over continuation bytes.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        result = codes.cut;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return result;
}

// The target of a library that forwards the calls when none is named: the simulated pump library in
// the folder above the forwarding library's own (ownFolder, without a trailing separator). Empty when
// ownFolder is.
inline std::string defaultTarget(const std::string& ownFolder)
{
    if (ownFolder.empty())
        return {};
    const char sep = kvlplat::folderSeparator();
    return ownFolder + sep + ".." + sep + kvlplat::libraryFileName("kolvane_dll");
}

// A library host names its client (a path) in this environment variable for the libraries it loads,
// so that a forwarding library inside the host can refuse the client as its target.
inline constexpr const char* kHostClientVariable = "KOLVANE_HOST_CLIENT";

// A failure that names a file: "<what> (<reason>): <path>", the reason first and the path last, so that
// a text cut to a caller's buffer (the window's holds 128 bytes) loses the end of a long path, not the
// reason. The system's reason often begins with the path again ("<path>: ..."), which is left out.
inline std::string reasonFirst(const std::string& what, std::string reason, const std::string& path)
{
    if (reason.starts_with(path + ": "))
        reason.erase(0, path.size() + 2);
    return what + " (" + reason + "): " + path;
}

}  // namespace kvl
