#include "system_support.h"

#include <windows.h>

namespace wintest {

// As the Region settings set it: the user's override of the locale's decimal symbol.
void setDecimalSeparatorSetting(const QString& separator)
{
    if (!SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, reinterpret_cast<const wchar_t*>(separator.utf16())))
        qFatal("SetLocaleInfoW(LOCALE_SDECIMAL, \"%s\") failed: %lu", qUtf8Printable(separator), GetLastError());
}

QString decimalSeparatorSetting()
{
    wchar_t text[LOCALE_NAME_MAX_LENGTH] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, text, LOCALE_NAME_MAX_LENGTH);
    return n > 0 ? QString::fromWCharArray(text, n - 1) : QString();
}

bool limitFileSize(long long) { return false; }

void unlimitFileSize() {}

}  // namespace wintest
