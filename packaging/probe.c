/* Written against the installed header and linked with the installed simulator: connects through
 * whichever libkolvane_dll.so the loader finds first, reads the number of dosing units and names
 * the library it went through. Usage: probe <expected number of units>. */
#define _GNU_SOURCE
#include "pump/kolvane_dll.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: probe <expected number of units>\n", stderr);
        return 2;
    }
    Dl_info library;
    if (!dladdr((void*)KVL_OpenDevice, &library) || !library.dli_fname) {
        fputs("probe: the pump library's file is unknown\n", stderr);
        return 1;
    }
    uint32_t handle = 0;
    char text[256];
    const int32_t result = KVL_OpenDevice(1, &handle);
    if (result < 0) {
        KVL_GetErrorMsg(result, text, (int32_t)sizeof text);
        fprintf(stderr, "probe: KVL_OpenDevice through %s failed with %d: %s\n", library.dli_fname, (int)result, text);
        return 1;
    }
    const int32_t units = KVL_GetNumberOfDosingUnits(handle);
    const int32_t closed = KVL_CloseDevice(handle);
    if (units != atoi(argv[1]) || closed != 0) {
        fprintf(stderr, "probe: %d dosing units (expected %s), close answered %d\n", (int)units, argv[1], (int)closed);
        return 1;
    }
    printf("probe: %d dosing units through %s\n", (int)units, library.dli_fname);
    return 0;
}
