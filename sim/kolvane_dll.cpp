// The pump library's C functions: thin wrappers over one process-wide simulated pump system.
// Each checks its handle, unit index, pointers and buffer sizes, holds the system's mutex for the
// call and turns any exception into a result code; out parameters are written only on success.
#include "pump/kolvane_dll.h"

#include "sim/errors.h"
#include "sim/measure_units.h"
#include "sim/pump_system.h"

#include <cstdlib>
#include <mutex>

using namespace kvlsim;

namespace {

// clock stands before system because members are built in declaration order and system is
// constructed from it; destruction runs the other way round.
struct Library {
    // Not recursive: code that runs under it, such as the callbacks given to onSystem and onUnit,
    // must not call another KVL_ function, which would lock it a second time on the same thread.
    std::mutex mutex;
    SteadyClock clock;
    PumpSystem system{clock};
};

Library& library()
{
    // Built on the first call, and C++ lets only one thread do it. The callers reach this inside
    // guarded, so an exception from the construction becomes a result code and the next call tries
    // again.
    static Library lib;
    return lib;
}

// An exception leaving a noexcept function would end the process, so the catch takes every type. A
// lock_guard inside f is released by unwinding before the code is returned.
template <typename F>
int32_t guarded(F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return kErrInternal;
    }
}

// Runs f(system) after the handle check.
template <typename F>
int32_t onSystem(const char* function, uint32_t handle, F&& f)
{
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // Any nonzero value from check ends the call and goes to the caller unchanged. The result
        // of f leaves the same way, so counts, answers and error codes share one return value.
        if (int32_t r = lib.system.check(function, handle))
            return r;
        return f(lib.system);
    });
}

// Runs f(unit) after the handle and unit index checks.
template <typename F>
int32_t onUnit(const char* function, uint32_t handle, int32_t unit, F&& f)
{
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // The index has to pass the check before unit(unit) uses it. The reference is protected
        // only while the lock is held, so f must not keep it.
        if (int32_t r = lib.system.check(function, handle, unit))
            return r;
        return f(lib.system.unit(unit));
    });
}

// Reads one double through a getter into an out parameter.
template <typename G>
int32_t readDouble(const char* function, uint32_t handle, int32_t unit, double* out, G get)
{
    // The pointer is tested after the handle and the unit, so a call that is wrong in both
    // respects reports the handle or unit. The getter returns no code; if it throws, the
    // assignment does not happen and *out keeps its value.
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!out)
            return kErrNullPointer;
        *out = get(u);
        return kOk;
    });
}

// An in/out double: checked, passed through a copy and written back only on success.
template <typename F>
int32_t inOut1(const char* function, uint32_t handle, int32_t unit, double* a, F f)
{
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!a)
            return kErrNullPointer;
        // f works on x and may change it. On any code but kOk the copy is dropped: a caller that
        // passed 5 still holds 5, whatever f did to x.
        double x = *a;
        int32_t r = f(u, x);
        if (r == kOk)
            *a = x;
        return r;
    });
}

template <typename F>
int32_t inOut2(const char* function, uint32_t handle, int32_t unit, double* a, double* b, F f)
{
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!a || !b)
            return kErrNullPointer;
        // Both values are copied before f runs and written back together, so a failed call leaves
        // the pair as it was.
        double x = *a, y = *b;
        int32_t r = f(u, x, y);
        if (r == kOk) {
            *a = x;
            *b = y;
        }
        return r;
    });
}

// The lookup comes in as a function pointer so that volumes and flows share these checks. The
// index is tested first, then the pointers, then the sizes, and the first failure decides the
// code.
int32_t unitStrings(const char* function, uint32_t handle, const MeasureUnit* (*lookup)(int32_t), int32_t index,
                    char* shortText, int32_t shortSize, char* longText, int32_t longSize)
{
    return onSystem(function, handle, [&](PumpSystem&) -> int32_t {
        const MeasureUnit* mu = lookup(index);
        if (!mu)
            return kErrMeasureUnitIndex;
        if (!shortText || !longText)
            return kErrNullPointer;
        if (shortSize < 1 || longSize < 1)
            return kErrBufferSize;
        // Both copies run before either result is looked at; if both fail, the short text's code
        // is the one returned.
        int32_t r1 = copyText(mu->shortText, shortText, shortSize);
        int32_t r2 = copyText(mu->longText, longText, longSize);
        return r1 != kOk ? r1 : r2;
    });
}

}  // namespace

extern "C" {

// ---- connection and error texts ----

int32_t KVL_API KVL_OpenDevice(int32_t mode, uint32_t* handle)
{
    // There is no handle to check yet, so this goes through guarded directly and takes the lock
    // itself.
    return guarded([&]() -> int32_t {
        if (!handle)
            return kErrNullPointer;
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // The variable is read at each open, so a changed path applies from the next one.
        const char* path = std::getenv("KOLVANE_SIM_CONFIG");
        // An empty variable counts as unset: open then gets a null path rather than an empty one.
        if (path && !*path)
            path = nullptr;
        uint32_t h = 0;
        int32_t r = lib.system.open(mode, h, path);
        *handle = h;
        return r;
    });
}

int32_t KVL_API KVL_CloseDevice(uint32_t handle)
{
    // close gets the handle with no check call before it, and its result goes straight to the
    // caller.
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        return lib.system.close(handle);
    });
}

int32_t KVL_API KVL_GetErrorMsg(int32_t code, char* buffer, int32_t size)
{
    const char* const function = __func__;  // inside the lambda below, __func__ would name the lambda
    // No handle is asked for, so a text can be requested without a connection, for example after a
    // failed open.
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // A nonzero code from injected ends the call before the buffer is touched.
        if (int32_t r = lib.system.injected(function, PumpSystem::kNoUnit))
            return r;
        return copyText(lib.system.errorText(code), buffer, size);
    });
}

// ---- make-up and units of measure ----

int32_t KVL_API KVL_GetNumberOfDosingUnits(uint32_t handle)
{
    // The count is the return value itself; there is no out parameter to test.
    return onSystem(__func__, handle, [](PumpSystem& s) { return s.unitCount(); });
}

int32_t KVL_API KVL_GetNumberOfVolumeUnits(uint32_t handle)
{
    // The table does not depend on the system, yet the handle still has to pass the check, so a
    // refused handle gets an error code instead of the count.
    return onSystem(__func__, handle, [](PumpSystem&) { return volumeUnitCount(); });
}

int32_t KVL_API KVL_GetNumberOfFlowUnits(uint32_t handle)
{
    return onSystem(__func__, handle, [](PumpSystem&) { return flowUnitCount(); });
}

int32_t KVL_API KVL_GetVolumeUnitString(uint32_t handle, int32_t unitIndex, char* shortText, int32_t shortSize,
                                        char* longText, int32_t longSize)
{
    // The µ takes two bytes in UTF-8, so the short text at index 1 is 3 bytes long, not 2. Buffer
    // sizes have to be counted in bytes.
    return unitStrings(__func__, handle, &volumeUnit, unitIndex, shortText, shortSize, longText, longSize);
}

int32_t KVL_API KVL_GetFlowUnitString(uint32_t handle, int32_t unitIndex, char* shortText, int32_t shortSize,
                                      char* longText, int32_t longSize)
{
    // Flows have their own numbering, 0 to 5: index 1 is ml/min here but µl among the volumes.
    return unitStrings(__func__, handle, &flowUnit, unitIndex, shortText, shortSize, longText, longSize);
}

int32_t KVL_API KVL_GetActiveVolumeUnit(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.volumeUnit(); });
}

int32_t KVL_API KVL_GetActiveFlowUnit(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.flowUnit(); });
}

int32_t KVL_API KVL_SetActiveVolumeUnit(uint32_t handle, int32_t unit, int32_t unitIndex)
{
    // unit picks the dosing unit and unitIndex the unit of measure; both are int32_t, so a swap
    // would compile. The index is passed on as received and the setter's result is returned.
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.setVolumeUnit(unitIndex); });
}

int32_t KVL_API KVL_SetActiveFlowUnit(uint32_t handle, int32_t unit, int32_t unitIndex)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.setFlowUnit(unitIndex); });
}

// ---- syringe geometry, limits and maxima ----

int32_t KVL_API KVL_GetSyringeParam(uint32_t handle, int32_t unit, double* innerDiameter, double* pistonStroke)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        // The getter is handed the caller's variables directly, so both pointers must be tested
        // before they are dereferenced. It reports no code, so there is no failure result to hold
        // the values back for.
        if (!innerDiameter || !pistonStroke)
            return kErrNullPointer;
        u.syringeParam(*innerDiameter, *pistonStroke);
        return kOk;
    });
}

int32_t KVL_API KVL_SetSyringeParam(uint32_t handle, int32_t unit, double innerDiameter, double pistonStroke)
{
    // The values are passed on as received, with no range check at this level; the setter's code
    // is what the caller gets.
    return onUnit(__func__, handle, unit,
                  [&](DosingUnit& u) { return u.setSyringeParam(innerDiameter, pistonStroke); });
}

int32_t KVL_API KVL_GetSyringeLimits(uint32_t handle, int32_t unit, double* limitMin, double* limitMax)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        // Both pointers are required, even from a caller that wants only one of the limits.
        if (!limitMin || !limitMax)
            return kErrNullPointer;
        u.syringeLimits(*limitMin, *limitMax);
        return kOk;
    });
}

int32_t KVL_API KVL_SetSyringeLimits(uint32_t handle, int32_t unit, double limitMin, double limitMax)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.setSyringeLimits(limitMin, limitMax); });
}

int32_t KVL_API KVL_GetSyringeLevelMin(uint32_t handle, int32_t unit, double* level)
{
    return readDouble(__func__, handle, unit, level, [](DosingUnit& u) { return u.levelMin(); });
}

int32_t KVL_API KVL_GetSyringeLevelMax(uint32_t handle, int32_t unit, double* level)
{
    return readDouble(__func__, handle, unit, level, [](DosingUnit& u) { return u.levelMax(); });
}

int32_t KVL_API KVL_GetFlowRateMax(uint32_t handle, int32_t unit, double* flow)
{
    return readDouble(__func__, handle, unit, flow, [](DosingUnit& u) { return u.flowRateMax(); });
}

// ---- live readings ----

int32_t KVL_API KVL_GetSyringeLevelIs(uint32_t handle, int32_t unit, double* level)
{
    // Each reading takes the lock on its own, so a level and a flow read by two calls can belong
    // to different moments.
    return readDouble(__func__, handle, unit, level, [](DosingUnit& u) { return u.levelIs(); });
}

int32_t KVL_API KVL_GetFlowRateIs(uint32_t handle, int32_t unit, double* flow)
{
    return readDouble(__func__, handle, unit, flow, [](DosingUnit& u) { return u.flowRateIs(); });
}

int32_t KVL_API KVL_GetCurrentIs(uint32_t handle, int32_t unit, int16_t* current)
{
    // readDouble only writes doubles, so the same steps are spelled out here for an int16_t.
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!current)
            return kErrNullPointer;
        *current = u.currentIs();
        return kOk;
    });
}

int32_t KVL_API KVL_GetPressureIs(uint32_t handle, int32_t unit, float* pressure)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!pressure)
            return kErrNullPointer;
        // pressureIs can fail, so it fills a local first and the caller's float changes only on
        // kOk.
        float p = 0;
        int32_t r = u.pressureIs(p);
        if (r == kOk)
            *pressure = p;
        return r;
    });
}

int32_t KVL_API KVL_ReadAnalogInput(uint32_t handle, int32_t unit, int32_t channel, int16_t* millivolts)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!millivolts)
            return kErrNullPointer;
        int16_t mv = 0;
        // The channel is passed on as received; mv reaches the caller only if the unit answers
        // kOk.
        int32_t r = u.analogInput(channel, mv);
        if (r == kOk)
            *millivolts = mv;
        return r;
    });
}

int32_t KVL_API KVL_ReadDigInputs(uint32_t handle, int32_t unit, uint16_t* inputs)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!inputs)
            return kErrNullPointer;
        *inputs = u.digitalInputs();
        return kOk;
    });
}

int32_t KVL_API KVL_WriteDigOutputs(uint32_t handle, int32_t unit, uint32_t word)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.writeDigitalOutputs(word); });
}

// ---- yes/no queries ----

int32_t KVL_API KVL_IsValveInstalled(uint32_t handle, int32_t unit)
{
    // The answer is mapped to exactly 1 or 0. A failed handle or unit check comes back through the
    // same value, so a nonzero return alone does not mean yes.
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.hasValve() ? 1 : 0; });
}

int32_t KVL_API KVL_IsHighPressureModule(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.hasHighPressure() ? 1 : 0; });
}

int32_t KVL_API KVL_IsValveAutomaticOn(uint32_t handle, int32_t unit)
{
    // Unlike the two queries above, the unit's result goes back unmapped, so whatever it returns
    // is what the caller sees.
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isValveAutomaticOn(); });
}

int32_t KVL_API KVL_IsInvertedValveSwitchingOn(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isInvertedValveSwitchingOn(); });
}

int32_t KVL_API KVL_IsValveSwitchedToOutput(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isValveSwitchedToOutput(); });
}

int32_t KVL_API KVL_IsDosingFinished(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isDosingFinished(); });
}

int32_t KVL_API KVL_IsCalibrationFinished(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isCalibrationFinished(); });
}

int32_t KVL_API KVL_IsOperational(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isOperational(); });
}

int32_t KVL_API KVL_IsInFaultState(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.isInFaultState(); });
}

// ---- valve ----

int32_t KVL_API KVL_SetValveAutomatic(uint32_t handle, int32_t unit, uint8_t on)
{
    // on is handed over as the raw byte; it is not reduced to 0 or 1 here.
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.setValveAutomatic(on); });
}

int32_t KVL_API KVL_SetInvertedValveSwitching(uint32_t handle, int32_t unit, uint8_t on)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.setInvertedValveSwitching(on); });
}

int32_t KVL_API KVL_SwitchValve(uint32_t handle, int32_t unit, uint8_t toOutput)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.switchValve(toOutput); });
}

// ---- motion ----

int32_t KVL_API KVL_DoseVolume(uint32_t handle, int32_t unit, double* volume, double* flow)
{
    // doseVolume gets both values by reference, so after kOk the caller's variables hold whatever
    // it left in them. A caller that reuses them for the next dose should set them again.
    return inOut2(__func__, handle, unit, volume, flow,
                  [](DosingUnit& u, double& v, double& f) { return u.doseVolume(v, f); });
}

int32_t KVL_API KVL_GenerateFlow(uint32_t handle, int32_t unit, double* flow)
{
    return inOut1(__func__, handle, unit, flow, [](DosingUnit& u, double& f) { return u.generateFlow(f); });
}

int32_t KVL_API KVL_SetSyringeLevel(uint32_t handle, int32_t unit, double* level, double* flow)
{
    // Level and flow are both doubles, so their order here has to match setSyringeLevel's; a swap
    // would compile.
    return inOut2(__func__, handle, unit, level, flow,
                  [](DosingUnit& u, double& l, double& f) { return u.setSyringeLevel(l, f); });
}

int32_t KVL_API KVL_EmptySyringe(uint32_t handle, int32_t unit, double* flow)
{
    return inOut1(__func__, handle, unit, flow, [](DosingUnit& u, double& f) { return u.emptySyringe(f); });
}

int32_t KVL_API KVL_RefillSyringe(uint32_t handle, int32_t unit, double* flow)
{
    return inOut1(__func__, handle, unit, flow, [](DosingUnit& u, double& f) { return u.refillSyringe(f); });
}

int32_t KVL_API KVL_Stop(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.stop(); });
}

int32_t KVL_API KVL_StopAllUnits(uint32_t handle)
{
    // One hold of the lock spans the whole of stopAll, so no other call can start a motion halfway
    // through it.
    return onSystem(__func__, handle, [](PumpSystem& s) { return s.stopAll(); });
}

// ---- drive state and homing ----

int32_t KVL_API KVL_Calibrate(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.calibrate(); });
}

int32_t KVL_API KVL_ClearFault(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.clearFault(); });
}

int32_t KVL_API KVL_SetOperational(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.setOperational(); });
}

int32_t KVL_API KVL_SetDisabled(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.setDisabled(); });
}

int32_t KVL_API KVL_FindHome(uint32_t handle, int32_t unit, int32_t method)
{
    // method is passed on as received, and the unit's result is returned.
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.findHome(method); });
}

// ---- flow profile ----

int32_t KVL_API KVL_ClearFlowProfile(uint32_t handle, int32_t unit)
{
    return onUnit(__func__, handle, unit, [](DosingUnit& u) { return u.clearFlowProfile(); });
}

int32_t KVL_API KVL_AddFlowProfileValue(uint32_t handle, int32_t unit, double flow, int32_t second, int32_t third,
                                        int32_t fourth)
{
    // The three integers are passed on by position, so their order has to match
    // addFlowProfileValue's; a mix-up would compile.
    return onUnit(__func__, handle, unit,
                  [&](DosingUnit& u) { return u.addFlowProfileValue(flow, second, third, fourth); });
}

int32_t KVL_API KVL_StartFlowProfile(uint32_t handle, int32_t unit, int32_t first, int32_t second)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.startFlowProfile(first, second); });
}

int32_t KVL_API KVL_GetFlowProfileState(uint32_t handle, int32_t unit, int32_t* runningCycle,
                                        int32_t* activeValueIndex)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        // Both values are filled in one call under one lock, so the cycle and the row index belong
        // to the same reading.
        if (!runningCycle || !activeValueIndex)
            return kErrNullPointer;
        u.flowProfileState(*runningCycle, *activeValueIndex);
        return kOk;
    });
}

// ---- object dictionary ----

int32_t KVL_API KVL_ReadObjDicEntryInt(uint32_t handle, int32_t unit, int32_t* value, uint8_t size, int32_t index,
                                       int32_t subindex)
{
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!value)
            return kErrNullPointer;
        int32_t v = 0;
        // The order changes here: the export takes size, index, subindex, while readObject takes
        // index, subindex, size. All are integers, so a mix-up would compile.
        int32_t r = u.readObject(index, subindex, size, v);
        if (r == kOk)
            *value = v;
        return r;
    });
}

int32_t KVL_API KVL_WriteObjDicEntryInt(uint32_t handle, int32_t unit, int32_t value, uint8_t size, int32_t index,
                                        uint8_t subindex)
{
    // value comes before the other entry arguments in the export but last in writeObject. It is
    // passed by value, so nothing is written back to the caller.
    return onUnit(__func__, handle, unit, [&](DosingUnit& u) { return u.writeObject(index, subindex, size, value); });
}

}  // extern "C"
