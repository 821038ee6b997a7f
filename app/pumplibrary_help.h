// The help's paragraph on which pump library the program loads and how to run it through the call
// trace or the library host: one file per platform, since the systems find a program's libraries
// in different ways (pumplibrary_help_posix.cpp, pumplibrary_help_win.cpp).
#pragma once

#include <QString>

namespace kvlcli {

// The paragraph's text, each line of at most 79 characters ending in a line break.
QString pumpLibraryHelp();

}  // namespace kvlcli
