/*
 * Turns the program's arguments into Options or a reason for refusing them. wantsHelp reads the
 * raw argv without Qt. parseOptions uses a parser that is not told of --help and rejects it as
 * unknown, so the help check has to come first.
 */
#include "options.h"

#include <QCommandLineParser>

#include <cstring>

QString helpText()
{
    // Written by hand, not generated from the parser: an option added in parseOptions must be
    // added here too.
    return QStringLiteral(
        "Usage: kolvane-dll-test [options]\n"
        "\n"
        "A test window for the modular syringe pump system.\n"
        "\n"
        "Options:\n"
        "  -h, --help       Show this text and exit.\n"
        "  --record <FILE>  Record the live values to the CSV file FILE (created or emptied)\n"
        "                   from the start: one row per poll tick while connected.\n"
        "  --chart          Open the live chart of level, flow, pressure and current.\n"
        "\n"
        "Keys:\n"
        "  Escape           Stop All Units, wherever the focus is in the main window,\n"
        "                   also while typing in an edit field.\n"
        "\n"
        "Recording and the chart are also on the context menu of the \"Actual Values\" group.\n");
}

bool wantsHelp(int argc, char** argv)
{
    // Whole arguments are compared, wherever they stand, so "--record -h" asks for help too.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

std::optional<Options> parseOptions(const QStringList& arguments, QString& error)
{
    QCommandLineParser parser;
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Record the live values."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption chart(QStringLiteral("chart"), QStringLiteral("Open the live chart."));
    parser.addOption(record);
    parser.addOption(chart);
    // Unlike process(), parse() only reports failure and leaves printing and exiting to the
    // caller.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // --chart takes no value: in "--chart a.csv" the file name lands here.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }
    Options options;
    // Empty when --record was not given.
    options.recordFile = parser.value(record);
    options.chart = parser.isSet(chart);
    return options;
}
