/*
 * Reads two environment variables for the display question; the remaining functions do nothing or
 * report nothing.
 */
#include "platform/desktop.h"

#include "platform/system.h"

namespace kvlplat {

bool hasDisplay()
{
    // An unset variable and an empty one both count as no display.
    const auto named = [](const char* name) { return !environment(name).value_or(std::string()).empty(); };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

void useParentConsole() {}

std::optional<std::string> decimalSeparatorSetting() { return std::nullopt; }

bool isRegionalSettingsChange(const char*, const void*) { return false; }

void fixWindowBorder(void*) {}

std::optional<FrameMargins> frameMargins(void*) { return std::nullopt; }

}  // namespace kvlplat
