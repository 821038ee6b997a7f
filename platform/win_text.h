// Text helpers shared by the Windows platform files (*_win.cpp): our strings are UTF-8, the
// system's wide strings UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvlplat::win {

// UTF-8 to UTF-16; empty for empty or malformed input.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string narrow(std::wstring_view wide);

// The system's text for an error code (GetLastError), in English where the system has it, followed
// by the code: "The system cannot find the file specified. (error 2)".
std::string systemMessage(uint32_t code);

}  // namespace kvlplat::win
