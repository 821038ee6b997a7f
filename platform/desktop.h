// The user's desktop as the window meets it, behind one small interface with one file per platform
// (desktop_posix.cpp, desktop_win.cpp): whether a window can be shown at all, the console of a
// windowed program, the user's decimal separator setting and its change, and the window's frame.
#pragma once

#include <optional>
#include <string>

namespace kvlplat {

// Whether there is a desktop to show a window on: on POSIX systems an X11 or Wayland display named
// in the environment; on Windows always.
bool hasDisplay();

// A windowed program started from a console writes its --help, --version and usage errors there:
// on Windows such a program has no console of its own, so it takes its parent's when its standard
// output and error lead nowhere. Elsewhere they always lead somewhere, and this does nothing.
void useParentConsole();

// The user's own decimal separator setting where the system keeps one apart from the locale's
// name, in UTF-8: on Windows the "Decimal symbol" of the Region settings (sDecimal in the user's
// Control Panel\International registry key), a custom one included. Nothing where the locale alone
// decides (POSIX: LC_NUMERIC and LANG, which the toolkit's locale reads).
std::optional<std::string> decimalSeparatorSetting();

// Whether a native window message announces that the user changed the regional settings: on Windows
// WM_SETTINGCHANGE with "intl", as the Region settings broadcast it to every top-level window.
// eventType and message are as a toolkit's native event hook receives them; false elsewhere.
bool isRegionalSettingsChange(const char* eventType, const void* message);

// Gives a top-level window a fixed single border: its title bar keeps the system menu and the
// minimize and maximize buttons, but the user cannot drag its size. The client area keeps its place
// and size; the frame shrinks around it. nativeWindow is the window's native handle (Windows: its
// HWND). Elsewhere a window manager draws the frame, and this does nothing.
void fixWindowBorder(void* nativeWindow);

// The frame the system draws around a top-level window's client area, in its pixels: on Windows
// known as soon as the native window exists (nativeWindow: its HWND). Nothing where a window manager
// draws the frame, which it does only once the window is shown.
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
std::optional<FrameMargins> frameMargins(void* nativeWindow);

}  // namespace kvlplat
