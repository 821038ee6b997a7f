// The program's command line: --record FILE starts recording the live values at start, --chart
// opens the live chart; --help prints what the program takes, the stop key included.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct Options {
    QString recordFile;   // empty: no recording at start
    bool chart = false;
};

// The help text, printed by --help.
QString helpText();

// True when the arguments ask for the help text. Checked before the application object exists,
// so that the help needs no display.
bool wantsHelp(int argc, char** argv);

// The options in the arguments left after the application object took its own; empty, with the
// reason in `error`, when they cannot be read.
std::optional<Options> parseOptions(const QStringList& arguments, QString& error);
