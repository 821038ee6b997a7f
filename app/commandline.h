// The program's command line, read before any window opens: --help, --version, and a clear error
// for anything the program does not know.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kvlcli {

// Exit status for a command line the program does not understand.
inline constexpr int kUsageError = 2;

// What the command line asks of the window: --record FILE records the live values from the start,
// --chart opens the live chart.
struct Options {
    QString recordFile;   // empty: no recording at start
    bool chart = false;
};

// The text of --help: the options, the stop key, the environment variables of the pump libraries,
// and which pump library the program loads.
QString helpText();

// The words of `text` in lines of at most 79 characters, as Qt wraps the options' descriptions: the
// first line starts with `first`, the others with `indent` spaces. A word longer than a line gets a
// line of its own.
QString wrapped(const QString& first, qsizetype indent, const QString& text);

// Reads the arguments (the program's name first). When they ask for the help or the version, prints
// it to standard output and returns 0; when they are wrong, prints the reason to standard error and
// returns kUsageError. Returns nothing when the program should go on and open its window, with the
// window's options in *options when given.
std::optional<int> handleCommandLine(const QStringList& arguments, Options* options = nullptr);

}  // namespace kvlcli
