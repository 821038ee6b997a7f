#include "app/pumplibrary_help.h"

#include "app/commandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kvlcli {

namespace {

// Where the program's run path finds the simulator: beside the program in the build tree, in the
// private library folder (this far from the program's folder) when installed.
QString simulatorFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(program + QStringLiteral("/libkolvane_dll.so")))
        return program;
    return QDir::cleanPath(program + QLatin1Char('/') + QStringLiteral(KVL_PRIVATE_LIBDIR_FROM_BINDIR));
}

}  // namespace

QString pumpLibraryHelp()
{
    const QString folder = simulatorFolder();
    return wrapped(QStringLiteral("  "), 2,
                   QStringLiteral("The program loads libkolvane_dll.so through its run path: the simulated pump system, "
                                  "beside the program in a build tree, in the private folder %1 from the program's "
                                  "folder when installed; for this program in %2. The call trace and the library host "
                                  "are libraries of the same name in its subfolders trace/ and host/. Run the window "
                                  "through one of them by putting its folder first:")
                       .arg(QStringLiteral(KVL_PRIVATE_LIBDIR_FROM_BINDIR), folder)) +
           QStringLiteral("    LD_LIBRARY_PATH=%1/trace \\\n      %2\n").arg(folder, QCoreApplication::applicationFilePath());
}

}  // namespace kvlcli
