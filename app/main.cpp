// The process entry: the command line, the application object, the main window centred on the
// screen, the message loop until the window closes.
#include "application.h"
#include "commandline.h"

#include "ui/main.h"

#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    // Without a display the platform layer would abort with a terse message: say what is wrong.
    // --help and --version need no display, so the command line is read first all the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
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
    if (const auto status = kvlcli::handleCommandLine(QCoreApplication::arguments()))
        return *status;
    QGuiApplication::setDesktopFileName(QStringLiteral(KVL_APP_ID));
    try {
        frmMain = new TfrmMain;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            frmMain->move(screen->availableGeometry().center() - frmMain->rect().center());
        frmMain->show();
    } catch (...) {
        KvlApplication::showCurrentException();
        delete frmMain;
        return 1;
    }
    app.exec();
    delete frmMain;
    return 0;
}
