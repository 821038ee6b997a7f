/* A new user's first minutes with the pump system, through the C functions only: connect, dose
   1 ml at 0.5 ml/min and watch the level fall at that rate, hit a limit, read the error, clear
   the fault. Exits non-zero on the first surprise. */
#define _POSIX_C_SOURCE 199309L
#include "pump/kolvane_dll.h"

#include <math.h>
#include <stdio.h>
#include <time.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

static int failures = 0;

static void check(int ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

/* A steady clock in seconds, and a pause: the system's own calls, one pair per platform. */
#ifdef _WIN32
static double seconds(void)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

static void sleepSeconds(double s) { Sleep((DWORD)(s * 1000.0)); }
#else
static double seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void sleepSeconds(double s)
{
    struct timespec ts;
    ts.tv_sec = (time_t)s;
    ts.tv_nsec = (long)((s - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, NULL);
}
#endif

int main(void)
{
    uint32_t h = 0;
    char text[128];
    char unitShort[16], unitLong[64];
    double levelMax = 0, level0 = 0, level1 = 0, volume = 1.0, flow = 0.5, t0a, t0b, t1a, t1b;
    int32_t r;

    check(KVL_OpenDevice(1, &h) == 0 && h != 0, "connect");
    check(KVL_GetNumberOfDosingUnits(h) == 3, "three dosing units");
    KVL_GetVolumeUnitString(h, KVL_GetActiveVolumeUnit(h, 0), unitShort, sizeof unitShort, unitLong, sizeof unitLong);
    printf("     unit 0 volume unit: %s (%s)\n", unitShort, unitLong);
    KVL_GetSyringeLevelMax(h, 0, &levelMax);
    KVL_GetSyringeLevelIs(h, 0, &level0);
    printf("     level %.6f of %.6f\n", level0, levelMax);
    check(KVL_IsOperational(h, 0) == 1 && KVL_IsCalibrationFinished(h, 0) == 1, "operational and calibrated");

    r = KVL_DoseVolume(h, 0, &volume, &flow);
    check(r == 0 && volume == 1.0 && flow == 0.5, "dose 1 ml at 0.5 ml/min");
    /* Each reading is taken somewhere between the times around its call, however slow the call
       (a loaded machine, a library in another process): the rate is known within those bounds. */
    t0a = seconds();
    KVL_GetSyringeLevelIs(h, 0, &level0);
    t0b = seconds();
    sleepSeconds(1.2);
    t1a = seconds();
    KVL_GetSyringeLevelIs(h, 0, &level1);
    t1b = seconds();
    {
        const double fell = level0 - level1;
        const double slowest = fell / (t1b - t0a) * 60.0, fastest = fell / (t1a - t0b) * 60.0; /* ml/min */
        double flowIs = 0;
        KVL_GetFlowRateIs(h, 0, &flowIs);
        printf("     level fell %.6f ml in %.3f to %.3f s: %.4f to %.4f ml/min; flow reads %.6f ml/min\n", fell,
               t1a - t0b, t1b - t0a, slowest, fastest, flowIs);
        check(slowest < 0.5 * 1.05 && fastest > 0.5 * 0.95, "the level falls at 0.5 ml/min");
        check(fabs(flowIs - 0.5) < 1e-9, "the flow reads 0.5 ml/min");
    }
    check(KVL_IsDosingFinished(h, 0) == 0, "dosing not finished yet");
    check(KVL_Stop(h, 0) == 0 && KVL_IsDosingFinished(h, 0) == 1, "stop");

    volume = 50.0;
    r = KVL_DoseVolume(h, 0, &volume, &flow);
    KVL_GetErrorMsg(r, text, sizeof text);
    printf("     dose 50 ml answers %d: %s\n", r, text);
    check(r < 0, "a dose beyond the syringe limit is refused");
    check(KVL_IsInFaultState(h, 0) == 1, "the unit is in fault state");
    volume = 1.0;
    r = KVL_DoseVolume(h, 0, &volume, &flow);
    KVL_GetErrorMsg(r, text, sizeof text);
    printf("     next dose answers %d: %s\n", r, text);
    check(r < 0, "commands are refused in fault state");
    check(KVL_ClearFault(h, 0) == 0 && KVL_IsInFaultState(h, 0) == 0, "clear fault");
    check(KVL_DoseVolume(h, 0, &volume, &flow) == 0, "dosing works again");
    check(KVL_StopAllUnits(h) == 0, "stop all units");
    check(KVL_CloseDevice(h) == 0, "disconnect");
    printf("%s\n", failures ? "FAILED" : "all good");
    return failures ? 1 : 0;
}
