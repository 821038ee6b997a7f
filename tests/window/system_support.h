// What the window's tests change of the system around the program, one file per system
// (system_support_posix.cpp, system_support_win.cpp).
#pragma once

#include <QString>

namespace wintest {

// The user's own decimal separator setting, which the window reads where the system keeps one apart
// from the locale (Windows: the Region settings). The tests switch it with the locale, as a user who
// picks another region does. Does nothing where the locale alone decides.
void setDecimalSeparatorSetting(const QString& separator);
// The setting as it is now, as the window reads it; empty where there is none.
QString decimalSeparatorSetting();

// Limits the size of the files this process writes to `bytes`, as a full disk would, until
// unlimitFileSize(); a write beyond it fails with the system's reason instead of raising a signal.
// False where the system has no such limit for a process (Windows).
bool limitFileSize(long long bytes);
void unlimitFileSize();

}  // namespace wintest
