/* A pump library for the library host's checks on Windows: connects, and has one function that
   never returns and one that crashes. The host loads it by name, so only these are exported. */
#include "pump/kolvane_dll.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

__declspec(dllexport) int32_t KVL_API KVL_OpenDevice(int32_t mode, uint32_t* handle)
{
    (void)mode;
    *handle = 7;
    return 0;
}

__declspec(dllexport) int32_t KVL_API KVL_CloseDevice(uint32_t handle)
{
    (void)handle;
    return 0;
}

/* Never returns. */
__declspec(dllexport) int32_t KVL_API KVL_FindHome(uint32_t handle, int32_t unit, int32_t method)
{
    (void)handle;
    (void)unit;
    (void)method;
    for (;;)
        Sleep(INFINITE);
}

/* Crashes: an access violation. */
__declspec(dllexport) int32_t KVL_API KVL_GetSyringeLevelIs(uint32_t handle, int32_t unit, double* level)
{
    (void)handle;
    (void)unit;
    (void)level;
    *(volatile int*)(uintptr_t)8 = 1;
    return 0;
}
