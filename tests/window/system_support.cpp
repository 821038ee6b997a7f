/*
 * Turns the platform layer's optional separator into a QString, none becoming empty.
 */
#include "tests/window/system_support.h"

#include "platform/desktop.h"

namespace wintest {

QString decimalSeparatorSetting()
{
    return QString::fromStdString(kvlplat::decimalSeparatorSetting().value_or(std::string()));
}

}  // namespace wintest
