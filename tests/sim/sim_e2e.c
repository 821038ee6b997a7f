/* A new user's first minutes with the pump system, through the C functions only: connect, switch
   the drive on, calibrate (a reference run to the empty end), refill, dose 0.5 ml at 0.5 ml/min
   and watch the level fall at that rate, hit a limit, cause a drive fault, read the error, clear
   the fault and switch the drive on again. Exits non-zero on the first surprise. The syringe is a
   short one (6 mm of stroke, 1 ml), so that the real-time moves take a second or two. */
#define _POSIX_C_SOURCE 200112L
#include "pump/kolvane_dll.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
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
static void setConfig(const char* path)
{
    static char setting[64]; /* kept: the environment may refer to it */
    snprintf(setting, sizeof setting, "KOLVANE_SIM_CONFIG=%s", path);
    _putenv(setting);
}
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

static void setConfig(const char* path) { setenv("KOLVANE_SIM_CONFIG", path, 1); }
#endif

/* Polls a yes/no query until it answers 1, for at most limit seconds. */
static int waitFor(int32_t (*query)(uint32_t, int32_t), uint32_t h, double limit)
{
    const double end = seconds() + limit;
    while (query(h, 0) != 1) {
        if (seconds() > end)
            return 0;
        sleepSeconds(0.05);
    }
    return 1;
}

int main(void)
{
    static const char* const configPath = "sim_e2e.cfg";
    uint32_t h = 0;
    char text[128];
    char unitShort[16], unitLong[64];
    double levelMax = 0, level0 = 0, level1 = 0, volume = 0.5, flow = 0.5, fast = 100.0, t0a, t0b, t1a, t1b;
    int32_t r, code = 0;
    FILE* config = fopen(configPath, "w");

    check(config != NULL, "write the simulator's configuration");
    if (!config)
        return 1;
    fputs("unit.0.piston_stroke = 6\n", config);
    fclose(config);
    setConfig(configPath);

    check(KVL_OpenDevice(1, &h) == 0 && h != 0, "connect");
    check(KVL_GetNumberOfDosingUnits(h) == 3, "three dosing units");
    KVL_GetVolumeUnitString(h, KVL_GetActiveVolumeUnit(h, 0), unitShort, sizeof unitShort, unitLong, sizeof unitLong);
    printf("     unit 0 volume unit: %s (%s)\n", unitShort, unitLong);
    check(KVL_IsOperational(h, 0) == 0 && KVL_IsCalibrationFinished(h, 0) == 0, "powered up: disabled, not calibrated");
    r = KVL_DoseVolume(h, 0, &volume, &flow);
    KVL_GetErrorMsg(r, text, sizeof text);
    printf("     dose answers %d: %s\n", r, text);
    check(r < 0, "dosing is refused before the drive is on");
    check(KVL_SetOperational(h, 0) == 0 && KVL_IsOperational(h, 0) == 1, "operational");
    check(KVL_Calibrate(h, 0) == 0, "calibrate");
    check(waitFor(KVL_IsCalibrationFinished, h, 10), "the reference run ends");
    KVL_GetSyringeLevelIs(h, 0, &level0);
    check(level0 == 0.0, "the reference run stands at the empty end");
    check(KVL_RefillSyringe(h, 0, &fast) == 0, "refill");
    check(waitFor(KVL_IsDosingFinished, h, 10), "the refill ends");
    KVL_GetSyringeLevelMax(h, 0, &levelMax);
    KVL_GetSyringeLevelIs(h, 0, &level0);
    printf("     level %.6f of %.6f\n", level0, levelMax);
    check(fabs(level0 - levelMax) < 1e-9, "full");

    r = KVL_DoseVolume(h, 0, &volume, &flow);
    check(r == 0 && volume == 0.5 && flow == 0.5, "dose 0.5 ml at 0.5 ml/min");
    sleepSeconds(0.1); /* past the start's ramp */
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
    check(KVL_Stop(h, 0) == 0, "stop");
    check(waitFor(KVL_IsDosingFinished, h, 1), "the unit stands");

    volume = 50.0;
    r = KVL_DoseVolume(h, 0, &volume, &flow);
    KVL_GetErrorMsg(r, text, sizeof text);
    printf("     dose 50 ml answers %d: %s\n", r, text);
    check(r < 0, "a dose beyond the syringe limit is refused");
    check(KVL_IsInFaultState(h, 0) == 0, "and the unit stays healthy");
    check(KVL_WriteObjDicEntryInt(h, 0, 0x8611, 2, 0x2F01, 0) == 0, "raise a following error");
    volume = 0.1;
    r = KVL_DoseVolume(h, 0, &volume, &flow);
    KVL_GetErrorMsg(r, text, sizeof text);
    printf("     next dose answers %d: %s\n", r, text);
    check(r < 0 && KVL_IsInFaultState(h, 0) == 1, "commands are refused in fault state");
    check(KVL_ReadObjDicEntryInt(h, 0, &code, 2, 0x603F, 0) == 0 && code == 0x8611, "the fault's code");
    check(KVL_ClearFault(h, 0) == 0 && KVL_IsInFaultState(h, 0) == 0 && KVL_IsOperational(h, 0) == 0,
          "clear fault: the drive is off");
    check(KVL_SetOperational(h, 0) == 0 && KVL_DoseVolume(h, 0, &volume, &flow) == 0, "dosing works again");
    check(KVL_StopAllUnits(h) == 0, "stop all units");
    check(KVL_CloseDevice(h) == 0, "disconnect");
    remove(configPath);
    printf("%s\n", failures ? "FAILED" : "all good");
    return failures ? 1 : 0;
}
