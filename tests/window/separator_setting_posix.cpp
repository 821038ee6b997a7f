#include "separator_setting.h"

namespace wintest {

void setDecimalSeparatorSetting(const QString&) {}  // the toolkit's locale is the setting

}  // namespace wintest
