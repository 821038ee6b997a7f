#include "app/pumplibrary_help.h"

#include "app/commandline.h"

namespace kvlcli {

QString pumpLibraryHelp()
{
    const QString library = QStringLiteral(KVL_PRIVATE_LIBDIR);
    return wrapped(QStringLiteral("  "), 2,
                   QStringLiteral("The program loads libkolvane_dll.so through its run path: the simulated pump system, "
                                  "installed in %1. The call trace and the library host are libraries of the same "
                                  "name in its subfolders trace/ and host/ (build tree: bin/trace/, bin/host/). Run the "
                                  "window through one of them by putting its folder first:")
                       .arg(library)) +
           QStringLiteral("    LD_LIBRARY_PATH=%1/trace kolvane-dll-test\n").arg(library);
}

}  // namespace kvlcli
