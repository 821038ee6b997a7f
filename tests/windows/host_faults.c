/* The library host's faults on Windows, through its client: a call that never returns is ended
   after KOLVANE_HOST_TIMEOUT_MS, a crash of the library is reported with its exception, and a new
   connection starts a new host each time. Run with KOLVANE_HOST_TARGET naming host_test_target.dll and
   KOLVANE_HOST_TIMEOUT_MS=1000. Exits non-zero on the first surprise. */
#include "pump/kolvane_dll.h"

#include <stdio.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static int failures = 0;

static void check(int ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

/* The result's text from the library, printed, and whether it holds the expected part. */
static int textHolds(int32_t code, const char* part)
{
    char text[512] = "";
    KVL_GetErrorMsg(code, text, sizeof text);
    printf("     %d: %s\n", code, text);
    return strstr(text, part) != NULL;
}

int main(void)
{
    uint32_t h = 0;
    double level = 0;
    ULONGLONG started;
    int32_t r;

    check(KVL_OpenDevice(1, &h) == 0 && h == 7, "connect through the host");
    started = GetTickCount64();
    r = KVL_FindHome(h, 0, 0);
    check(r == -9102 && GetTickCount64() - started < 20000, "a call that never returns is ended");
    check(textHolds(r, "1000 ms"), "its text names the time allowed");
    check(KVL_CloseDevice(h) == 0, "the ended host's connection closes");

    check(KVL_OpenDevice(1, &h) == 0 && h == 7, "connect again: a new host");
    r = KVL_GetSyringeLevelIs(h, 0, &level);
    check(r == -9101, "a crash of the library is reported");
    check(textHolds(r, "exception 0xC0000005 (access violation)"), "its text names the exception");
    check(KVL_CloseDevice(h) == 0, "the crashed host's connection closes");
    check(KVL_OpenDevice(1, &h) == 0 && KVL_CloseDevice(h) == 0, "connect and disconnect once more");

    printf("%s\n", failures ? "FAILED" : "all good");
    return failures ? 1 : 0;
}
