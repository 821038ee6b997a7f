/*
 * Builds the Windows help paragraph from fixed text, with paths relative to the program's folder.
 */
#include "app/pumplibrary_help.h"

#include "app/commandline.h"

namespace kvlcli {

QString pumpLibraryHelp()
{
    // The two commands are appended after wrapping: wrapped() splits at spaces and skips empty
    // parts, which would drop their four-space indent.
    return wrapped(QStringLiteral("  "), 2,
                   QStringLiteral("The program loads kolvane_dll.dll from its own folder: the simulated pump system. The "
                                  "call trace and the library host are DLLs of the same name in its subfolders trace\\ "
                                  "and host\\, each beside a copy of the program that loads it. Run the window through "
                                  "one of them by starting that copy, or its entry in the Start menu:")) +
           QStringLiteral("    trace\\kolvane-dll-test.exe\n    host\\kolvane-dll-test.exe\n");
}

}  // namespace kvlcli
