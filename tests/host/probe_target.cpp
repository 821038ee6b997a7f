// A small pump library for the library host's tests. It exports only some of the 56 functions:
// a few that report exactly what arrived, one that crashes and one that never returns.
#include "pump/kolvane_dll.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

uint32_t lastHandle = 100;
std::string report;  // what the last KVL_GetVolumeUnitString received

void copy(const std::string& text, char* buffer, int32_t size)
{
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string describe(const char* p, int32_t size)
{
    return std::string(p ? "buffer" : "null") + "/" + std::to_string(size);
}

}  // namespace

extern "C" {

// Mode 99 answers an unusual positive result and leaves the handle alone.
int32_t KVL_API KVL_OpenDevice(int32_t mode, uint32_t* handle)
{
    if (mode == 99)
        return 12345;
    if (!handle)
        return -4;
    *handle = ++lastHandle;
    return 0;
}

int32_t KVL_API KVL_CloseDevice(uint32_t) { return 0; }

// Code 4242 answers the report of the last KVL_GetVolumeUnitString.
int32_t KVL_API KVL_GetErrorMsg(int32_t code, char* buffer, int32_t size)
{
    if (!buffer)
        return -4;
    if (size < 1)
        return -5;
    copy(code == 4242 ? report : "probe error " + std::to_string(code), buffer, size);
    return 0;
}

// Writes the first two bytes of each buffer it may write ("S", "L") and answers unitIndex.
int32_t KVL_API KVL_GetVolumeUnitString(uint32_t, int32_t unitIndex, char* shortText, int32_t shortSize,
                                        char* longText, int32_t longSize)
{
    report = describe(shortText, shortSize) + " " + describe(longText, longSize);
    if (shortText && shortSize > 0)
        copy("S", shortText, std::min(shortSize, 2));
    if (longText && longSize > 0)
        copy("L", longText, std::min(longSize, 2));
    return unitIndex;
}

// Answers which pointers arrived (1: innerDiameter, 2: pistonStroke) plus ten times the unit, and
// writes innerDiameter only for unit 1; pistonStroke never.
int32_t KVL_API KVL_GetSyringeParam(uint32_t, int32_t unit, double* innerDiameter, double* pistonStroke)
{
    if (unit == 1 && innerDiameter)
        *innerDiameter = 1.5;
    return (innerDiameter ? 1 : 0) + (pistonStroke ? 2 : 0) + 10 * unit;
}

int32_t KVL_API KVL_GetCurrentIs(uint32_t, int32_t unit, int16_t* current)
{
    *current = static_cast<int16_t>(-unit);
    return 0;
}

// volume becomes twice itself plus the unit; flow stays.
int32_t KVL_API KVL_DoseVolume(uint32_t, int32_t unit, double* volume, double*)
{
    *volume = *volume * 2 + unit;
    return 0;
}

// Crashes: a segmentation fault, without a core file.
int32_t KVL_API KVL_GetSyringeLevelIs(uint32_t, int32_t, double*)
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return 0;
}

// Never returns.
int32_t KVL_API KVL_FindHome(uint32_t, int32_t, int32_t)
{
    for (;;)
        pause();
}

}  // extern "C"
