/*
 * Converts text between UTF-8 and UTF-16 and words Windows error codes as UTF-8 messages. Each
 * conversion calls the system twice, first to measure and then to fill a string of that size;
 * systemMessage sends the system's wide text through narrow.
 */
#include "platform/win_api.h"
#include "platform/win_text.h"

namespace kvlplat::win {

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // The explicit length keeps a terminating zero out of n: the two bytes of "é" give 1.
    // Malformed input gives 0.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string systemMessage(uint32_t code)
{
    // The system allocates the buffer, hence LocalFree below. Inserts such as %1 stay as they are,
    // since no arguments are passed.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0)  // no English texts installed: the user's language
        n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer) {
        std::wstring_view view(buffer, n);
        // System texts usually end in a line break, which would separate the text from the code
        // appended below.
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
            view.remove_suffix(1);
        text = narrow(view);
    }
    if (buffer)
        LocalFree(buffer);
    return text + (text.empty() ? "" : " ") + "(error " + std::to_string(code) + ")";
}

}  // namespace kvlplat::win
