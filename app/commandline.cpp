#include "app/commandline.h"

#include "app/pumplibrary_help.h"

#include "pump/kolvane_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace kvlcli {
namespace {

const char* const kProgram = "kolvane-dll-test";

// A line of a two-column section of the help: a name and what it means.
struct Entry {
    QString name;
    QString meaning;
};

// Qt wraps the descriptions of the options into lines of at most 79 characters; the program's own
// sections are wrapped the same way.
constexpr qsizetype kLineWidth = 79;

// A section of names and their meanings, laid out as Qt lays out the options: the names in a
// column, the meanings beside them, wrapped.
QString table(const char* title, const QList<Entry>& rows)
{
    qsizetype width = 0;
    for (const Entry& row : rows)
        width = std::max(width, row.name.size());
    QString text = QString::fromLatin1(title) + QStringLiteral(":\n");
    for (const Entry& row : rows)
        text += wrapped(QStringLiteral("  %1  ").arg(row.name, -int(width)), width + 4, row.meaning);
    return text;
}

// The settings of the pump libraries, with their defaults, laid out as table() does.
QString environment()
{
    QList<Entry> rows;
    for (const kvl::Setting& s : kvl::kSettings)
        rows.append({QString::fromLatin1(s.name), QString::fromStdString(kvl::describe(s))});
    return table("Environment", rows);
}

// The keys of the main window.
QList<Entry> keys()
{
    return {{QStringLiteral("Escape"), QStringLiteral("Stop All Units, wherever the focus is in the main window, "
                                                      "also while typing in an edit field.")}};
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
    parser.setApplicationDescription(QStringLiteral("A test window for a modular syringe pump system, driven through "
                                                    "the\npump library kolvane_dll."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kRecord);
    parser.addOption(kChart);
}

}  // namespace

QString wrapped(const QString& first, qsizetype indent, const QString& text)
{
    QString out = first;
    qsizetype column = first.size();
    bool lineEmpty = true;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!lineEmpty && column + 1 + word.size() > kLineWidth) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + QLatin1Char('\n');
}

QString helpText()
{
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText() + QLatin1Char('\n') + table("Keys", keys()) + QLatin1Char('\n') +
           wrapped(QString(), 0,
                   QStringLiteral("Recording and the chart are also on the context menu of the \"Actual Values\" group.")) +
           QLatin1Char('\n') + environment() + QStringLiteral("\nPump library:\n") + pumpLibraryHelp();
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
