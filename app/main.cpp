// The process entry: the command line, the application object, the main window centred on the
// screen, the message loop until the window closes.
#include "app/application.h"
#include "app/commandline.h"
#include "app/placement.h"

#include "platform/desktop.h"
#include "ui/livetools.h"
#include "ui/main.h"

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    kvlplat::useParentConsole();
    // Without a display the platform layer would abort with a terse message: say what is wrong.
    // --help and --version need no display, so the command line is read first all the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !kvlplat::hasDisplay()) {
        const QCoreApplication app(argc, argv);
        if (const auto status = kvlcli::handleCommandLine(QCoreApplication::arguments()))
            return *status;
        std::fputs("kolvane-dll-test: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Hint: run it from a desktop session, or under a virtual display: xvfb-run build/bin/kolvane-dll-test\n",
                   stderr);
        return 1;
    }

    KvlApplication app(argc, argv);
    // Read after the application took its own options (-platform, -style, ...) out of the list.
    kvlcli::Options options;
    if (const auto status = kvlcli::handleCommandLine(QCoreApplication::arguments(), &options))
        return *status;
    QGuiApplication::setDesktopFileName(QStringLiteral(KVL_APP_ID));
    try {
        frmMain = new TfrmMain;
        placeCentred(*frmMain);
        // Exceptions that come while the exception display's box is open go to the message log.
        app.setExceptionLog([](const QString& line) {
            if (frmMain)
                frmMain->logLine(line);
        });
        frmMain->show();
        // A failure is in the log, and on the terminal that gave the option.
        QString failure;
        if (!options.recordFile.isEmpty() && !frmMain->liveTools->startRecording(options.recordFile, &failure))
            std::fprintf(stderr, "kolvane-dll-test: %s\n", failure.toLocal8Bit().constData());
        if (options.chart)
            frmMain->liveTools->showChart();
    } catch (...) {
        KvlApplication::showCurrentException();
        delete frmMain;
        return 1;
    }
    app.exec();
    delete frmMain;
    return 0;
}
