#include "tests/window/system_support.h"

#include <windows.h>

namespace wintest {

// As the Region settings set it: the user's override of the locale's decimal symbol.
void setDecimalSeparatorSetting(const QString& separator)
{
    if (!SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, reinterpret_cast<const wchar_t*>(separator.utf16())))
        qFatal("SetLocaleInfoW(LOCALE_SDECIMAL, \"%s\") failed: %lu", qUtf8Printable(separator), GetLastError());
}

bool limitFileSize(long long) { return false; }

void unlimitFileSize() {}

}  // namespace wintest
