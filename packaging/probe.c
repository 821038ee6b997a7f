/* Written against the installed header, linked with the installed simulator: connects through
 * whichever libkolvane_dll.so the loader finds first and reads the number of dosing units.
 * Usage: probe <expected number of units>. */
#include "pump/kolvane_dll.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: probe <expected number of units>\n", stderr);
        return 2;
    }
    uint32_t handle = 0;
    char text[256];
    int32_t result = KVL_OpenDevice(1, &handle);
    if (result < 0) {
        KVL_GetErrorMsg(result, text, (int32_t)sizeof text);
        fprintf(stderr, "probe: KVL_OpenDevice failed with %d: %s\n", (int)result, text);
        return 1;
    }
    const int32_t units = KVL_GetNumberOfDosingUnits(handle);
    const int32_t closed = KVL_CloseDevice(handle);
    if (units != atoi(argv[1]) || closed != 0) {
        fprintf(stderr, "probe: %d dosing units (expected %s), close answered %d\n", (int)units, argv[1], (int)closed);
        return 1;
    }
    printf("probe: %d dosing units\n", (int)units);
    return 0;
}
