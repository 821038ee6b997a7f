#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

namespace kvlcli {
namespace {

const char* const kProgram = "kolvane-dll-test";

// The environment variables read by the pump libraries the program may run against.
struct EnvironmentVariable {
    const char* name;
    const char* meaning;
};
constexpr EnvironmentVariable kEnvironment[] = {
    {"KOLVANE_SIM_CONFIG", "simulator: its configuration file, read at every connect "
                           "(unset or empty: the built-in three units)"},
    {"KOLVANE_TRACE_TARGET", "call trace: the pump library it forwards to "
                             "(default: the simulator in the folder above the trace library)"},
    {"KOLVANE_TRACE_FILE", "call trace: the file it writes (default: a file named after the "
                           "start time, in the current folder)"},
    {"KOLVANE_TRACE_FORMAT", "call trace: jsonl (default) or text"},
    {"KOLVANE_HOST_PROGRAM", "library host: the host program the client starts "
                             "(default: kolvane-dll-host beside the client, else in the folder above it)"},
    {"KOLVANE_HOST_TARGET", "library host: the pump library the host loads "
                            "(default: the simulator in the folder above the client)"},
    {"KOLVANE_HOST_TIMEOUT_MS", "library host: how long a call may take before the host is ended "
                                "(default: 30000)"},
};

QString environmentText(std::span<const EnvironmentVariable> variables)
{
    qsizetype width = 0;
    for (const EnvironmentVariable& variable : variables)
        width = std::max(width, qsizetype(std::strlen(variable.name)));
    QString text = QStringLiteral("Environment:\n");
    for (const EnvironmentVariable& variable : variables)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(variable.name), -int(width))
                    .arg(QString::fromUtf8(variable.meaning));
    return text;
}

void print(const QString& text, std::FILE* stream)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

const QCommandLineOption kRecord(QStringLiteral("record"),
                                 QStringLiteral("Record the live values to the CSV file <FILE> (created or emptied) "
                                                "from the start: one row per poll tick while connected."),
                                 QStringLiteral("FILE"));
const QCommandLineOption kChart(QStringLiteral("chart"),
                                QStringLiteral("Open the live chart of level, flow, pressure and current."));

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "A test window for a modular syringe pump system, driven through the pump library kolvane_dll."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kRecord);
    parser.addOption(kChart);
}

}  // namespace

QString helpText()
{
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText() +
           QStringLiteral("\nKeys:\n"
                          "  Escape  Stop All Units, wherever the focus is in the main window, also while\n"
                          "          typing in an edit field.\n"
                          "\nRecording and the chart are also on the context menu of the \"Actual Values\" group.\n\n") +
           environmentText(kEnvironment) +
           QStringLiteral("\nPump library:\n"
                          "  The program loads libkolvane_dll.so through its run path: the simulated pump system,\n"
                          "  installed in %1.\n"
                          "  The call trace and the library host are libraries of the same name in its subfolders\n"
                          "  trace/ and host/ (build tree: bin/trace/, bin/host/). Run the window through one of\n"
                          "  them by putting its folder first:\n"
                          "    LD_LIBRARY_PATH=%1/trace %2\n")
               .arg(QStringLiteral(KVL_PRIVATE_LIBDIR), QLatin1String(kProgram));
}

std::optional<int> handleCommandLine(const QStringList& arguments, Options* options)
{
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments)) {
        print(QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                  .arg(QLatin1String(kProgram), parser.errorText()),
              stderr);
        return kUsageError;
    }
    // Qt's own options (-platform, -style, ...) are listed by Qt itself, which then ends the program.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        print(helpText(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(KVL_VERSION)), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for more information.\n")
                  .arg(QLatin1String(kProgram), parser.positionalArguments().constFirst()),
              stderr);
        return kUsageError;
    }
    if (options) {
        options->recordFile = parser.value(kRecord);
        options->chart = parser.isSet(kChart);
    }
    return std::nullopt;
}

}  // namespace kvlcli
