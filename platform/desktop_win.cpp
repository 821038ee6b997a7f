#include "platform/desktop.h"

#include "platform/win_api.h"
#include "platform/win_text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace kvlplat {
namespace {

// A window's client area in screen coordinates.
RECT clientOnScreen(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

}  // namespace

bool hasDisplay() { return true; }

void useParentConsole()
{
    const auto leadsNowhere = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE;
    };
    const bool output = leadsNowhere(STD_OUTPUT_HANDLE);
    const bool error = leadsNowhere(STD_ERROR_HANDLE);
    // Redirected to a file or a pipe, they stay; started from the desktop, there is no console.
    if ((!output && !error) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (output)
        std::freopen("CONOUT$", "w", stdout);
    if (error)
        std::freopen("CONOUT$", "w", stderr);
}

std::optional<std::string> decimalSeparatorSetting()
{
    // The user's locale with the user's own overrides, which is where the Region settings keep a
    // custom decimal symbol.
    wchar_t text[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, text, LOCALE_NAME_MAX_LENGTH) <= 0)
        return std::nullopt;
    return win::narrow(text);
}

bool isRegionalSettingsChange(const char* eventType, const void* message)
{
    if (!eventType || !message || std::strncmp(eventType, "windows_", 8) != 0)
        return false;
    const MSG& msg = *static_cast<const MSG*>(message);
    // lParam names the section that changed; it may be 0 for other settings.
    return msg.message == WM_SETTINGCHANGE && msg.lParam != 0 &&
           std::wcscmp(reinterpret_cast<const wchar_t*>(msg.lParam), L"intl") == 0;
}

void fixWindowBorder(void* nativeWindow)
{
    const HWND window = static_cast<HWND>(nativeWindow);
    if (!window)
        return;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (!(style & WS_THICKFRAME))
        return;
    const RECT client = clientOnScreen(window);   // where it stays
    const LONG_PTR fixed = (style & ~static_cast<LONG_PTR>(WS_THICKFRAME)) | WS_CAPTION;
    SetWindowLongPtrW(window, GWL_STYLE, fixed);
    RECT frame = client;
    AdjustWindowRectEx(&frame, static_cast<DWORD>(fixed), GetMenu(window) != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    // The new frame is computed anew by the system (and by the toolkit, which reads its margins
    // from the message that asks for them).
    SetWindowPos(window, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

std::optional<FrameMargins> frameMargins(void* nativeWindow)
{
    const HWND window = static_cast<HWND>(nativeWindow);
    RECT frame{};
    if (!window || !GetWindowRect(window, &frame))
        return std::nullopt;
    const RECT client = clientOnScreen(window);
    return FrameMargins{client.left - frame.left, client.top - frame.top, frame.right - client.right,
                        frame.bottom - client.bottom};
}

}  // namespace kvlplat
