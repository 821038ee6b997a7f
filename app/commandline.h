// The program's command line, read before any window opens: --help, --version, and a clear error
// for anything the program does not know.
#pragma once

#include <QStringList>

#include <optional>

namespace kvlcli {

// Exit status for a command line the program does not understand.
inline constexpr int kUsageError = 2;

// Reads the arguments (the program's name first). When they ask for the help or the version, prints
// it to standard output and returns 0; when they are wrong, prints the reason to standard error and
// returns kUsageError. Returns nothing when the program should go on and open its window.
std::optional<int> handleCommandLine(const QStringList& arguments);

}  // namespace kvlcli
