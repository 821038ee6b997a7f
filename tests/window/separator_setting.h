// The user's own decimal separator setting, which the window reads where the system keeps one apart
// from the locale (Windows: the Region settings). The tests switch it with the locale, as a user who
// picks another region does.
#pragma once

#include <QString>

namespace wintest {

// Sets the user's decimal separator setting; does nothing where the locale alone decides.
void setDecimalSeparatorSetting(const QString& separator);

}  // namespace wintest
