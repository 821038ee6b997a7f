// The pump library's C functions over the one process-wide simulated pump system. Each function
// has its implementation below; the exported definitions at the end are generated from the function
// table and hand each implementation its own name for fault injection. Every call checks its
// handle, unit index, pointers and buffer sizes, holds the system's mutex and turns any exception
// into a result code; out parameters are written only on success.
#include "platform/system.h"
#include "pump/kolvane_dll.h"
#include "pump/kolvane_dll_info.h"

#include "sim/errors.h"
#include "sim/library.h"
#include "sim/measure_units.h"
#include "sim/pump_system.h"

#include <cstdlib>
#include <mutex>

using namespace kvlsim;
using kvl::Fn;

namespace kvlsim {

// Builds the first system in place on the steady clock, so a system exists before any call reaches
// it.
Library::Library() : system_(std::in_place, steadyClock_) {}

// emplace destroys the present system before it builds the new one, so references to the old
// system or its units are dead afterwards. The mutex is not taken here, so the caller has to keep
// other calls out meanwhile.
void Library::restart(const Clock& clock)
{
    system_.emplace(clock);
}

// The one instance is built on the first call, and the language makes that safe when several
// threads arrive together. Callers reach it inside guarded, so an exception from its construction
// becomes a result code too, and the next call tries again.
Library& library()
{
    static Library lib;
    return lib;
}

}  // namespace kvlsim

namespace {

// No exception may cross into C callers, and with noexcept one that escaped would end the process.
// A lock taken inside f is released by unwinding before the handler returns kErrInternal.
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
int32_t onSystem(Fn function, uint32_t handle, F&& f)
{
    // The value f returns becomes the function's result, which lets the count functions return a
    // number directly. The lock lasts until f has returned, so f must not let a reference to the
    // system outlive the call.
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // Any nonzero answer ends the call before f runs, so f can rely on a valid handle.
        if (int32_t r = lib.system().check(function, handle))
            return r;
        return f(lib.system());
    });
}

// Runs f(unit) after the handle and unit index checks.
template <typename F>
int32_t onUnit(Fn function, uint32_t handle, int32_t unit, F&& f)
{
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // The index has to be checked before unit(unit) is called below, which takes it as given.
        // Passing the unit along also lets check see which unit the call is for.
        if (int32_t r = lib.system().check(function, handle, unit))
            return r;
        return f(lib.system().unit(unit));
    });
}

// Reads one double through a getter into an out parameter.
template <typename G>
int32_t readDouble(Fn function, uint32_t handle, int32_t unit, double* out, G get)
{
    // The pointer is tested after the handle and unit, so a call with a bad handle and a null
    // pointer reports the handle. The getter runs only when there is somewhere to store its value,
    // and it has no way to report an error; readings that can fail use their own code below.
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!out)
            return kErrNullPointer;
        *out = get(u);
        return kOk;
    });
}

// An in/out double: checked, passed through a copy and written back only on success.
template <typename F>
int32_t inOut1(Fn function, uint32_t handle, int32_t unit, double* a, F f)
{
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!a)
            return kErrNullPointer;
        // f works on a copy and may change it. If f fails, or throws after changing x, the
        // caller's variable still holds what was passed in.
        double x = *a;
        int32_t r = f(u, x);
        if (r == kOk)
            *a = x;
        return r;
    });
}

// The same for two values, which are written back together or not at all: when f rejects one of
// them, neither variable changes.
template <typename F>
int32_t inOut2(Fn function, uint32_t handle, int32_t unit, double* a, double* b, F f)
{
    return onUnit(function, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!a || !b)
            return kErrNullPointer;
        // Both inputs are read before f runs and both outputs stored after it, so f never works
        // directly on the caller's memory.
        double x = *a, y = *b;
        int32_t r = f(u, x, y);
        if (r == kOk) {
            *a = x;
            *b = y;
        }
        return r;
    });
}

// Serves volume and flow units alike; lookup chooses the table and returns null for an index it
// does not have. The index is judged before the buffers, so a bad index is reported even when the
// pointers are null.
int32_t unitStrings(Fn function, uint32_t handle, const MeasureUnit* (*lookup)(int32_t), int32_t index,
                    char* shortText, int32_t shortSize, char* longText, int32_t longSize)
{
    return onSystem(function, handle, [&](PumpSystem&) -> int32_t {
        const MeasureUnit* mu = lookup(index);
        if (!mu)
            return kErrMeasureUnitIndex;
        if (!shortText || !longText)
            return kErrNullPointer;
        // Both sizes are tested before anything is copied. With shortSize 8 and longSize 0 the
        // call returns kErrBufferSize and leaves shortText untouched.
        if (shortSize < 1 || longSize < 1)
            return kErrBufferSize;
        // Both texts are copied even when the first is cut, so each buffer ends up holding as much
        // as fits. The result reports the short text's problem first: short complete and long cut
        // gives kErrBufferTooSmall from r2.
        int32_t r1 = copyText(mu->shortText, shortText, shortSize);
        int32_t r2 = copyText(mu->longText, longText, longSize);
        return r1 != kOk ? r1 : r2;
    });
}

// The implementations, one per library function, named as the function; fn is the function itself.
namespace impl {
// ---- connection and error texts ----

int32_t KVL_OpenDevice(Fn, int32_t mode, uint32_t* handle)
{
    // There is no handle to check yet, so this goes straight to guarded and takes the lock itself.
    return guarded([&]() -> int32_t {
        if (!handle)
            return kErrNullPointer;
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // Read on each open, so a changed variable takes effect at the next one. An unset and an
        // empty variable both give a null path.
        const std::optional<std::string> config = kvlplat::environment("KOLVANE_SIM_CONFIG");
        // path points into config, which therefore has to live until open returns.
        const char* path = config && !config->empty() ? config->c_str() : nullptr;
        // Starts at 0, so if open fails without setting it, the caller's handle becomes 0 and not
        // a leftover value.
        uint32_t h = 0;
        int32_t r = lib.system().open(mode, h, path);
        *handle = h;
        return r;
    });
}

// The handle goes to close unchecked, and the answer of close is the result. The lock keeps a
// close from running in the middle of another call that holds it.
int32_t KVL_CloseDevice(Fn, uint32_t handle)
{
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        return lib.system().close(handle);
    });
}

// Takes no handle, so error texts can be fetched while no device is open, for instance after a
// failed open. That also means no check runs, and an injected result has to be asked for
// separately.
int32_t KVL_GetErrorMsg(Fn fn, int32_t code, char* buffer, int32_t size)
{
    return guarded([&]() -> int32_t {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        // An injected result is returned before the buffer is looked at, so the buffer stays
        // untouched.
        if (int32_t r = lib.system().injected(fn, PumpSystem::kNoUnit))
            return r;
        // The text comes from the system and not from the free errorText function. copyText judges
        // the buffer: null, a size below 1 and a text that had to be cut each have their own code.
        return copyText(lib.system().errorText(code), buffer, size);
    });
}

// ---- make-up and units of measure ----

int32_t KVL_GetNumberOfDosingUnits(Fn fn, uint32_t handle)
{
    return onSystem(fn, handle, [](PumpSystem& s) { return s.unitCount(); });
}

int32_t KVL_GetNumberOfVolumeUnits(Fn fn, uint32_t handle)
{
    // The count does not depend on the system, but going through onSystem still demands a valid
    // handle.
    return onSystem(fn, handle, [](PumpSystem&) { return volumeUnitCount(); });
}

int32_t KVL_GetNumberOfFlowUnits(Fn fn, uint32_t handle)
{
    return onSystem(fn, handle, [](PumpSystem&) { return flowUnitCount(); });
}

int32_t KVL_GetVolumeUnitString(Fn fn, uint32_t handle, int32_t unitIndex, char* shortText, int32_t shortSize,
                                        char* longText, int32_t longSize)
{
    // Only the lookup function differs from the flow version below; the order of checks and the
    // handling of cut texts are those of unitStrings.
    return unitStrings(fn, handle, &volumeUnit, unitIndex, shortText, shortSize, longText, longSize);
}

int32_t KVL_GetFlowUnitString(Fn fn, uint32_t handle, int32_t unitIndex, char* shortText, int32_t shortSize,
                                      char* longText, int32_t longSize)
{
    return unitStrings(fn, handle, &flowUnit, unitIndex, shortText, shortSize, longText, longSize);
}

int32_t KVL_GetActiveVolumeUnit(Fn fn, uint32_t handle, int32_t unit)
{
    // The index is returned as the result, so it shares the int32_t with the negative error codes.
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.volumeUnit(); });
}

int32_t KVL_GetActiveFlowUnit(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.flowUnit(); });
}

int32_t KVL_SetActiveVolumeUnit(Fn fn, uint32_t handle, int32_t unit, int32_t unitIndex)
{
    // The index is passed on unchecked, and the unit's own result code is returned.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.setVolumeUnit(unitIndex); });
}

int32_t KVL_SetActiveFlowUnit(Fn fn, uint32_t handle, int32_t unit, int32_t unitIndex)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.setFlowUnit(unitIndex); });
}

// ---- syringe geometry, limits and maxima ----

int32_t KVL_GetSyringeParam(Fn fn, uint32_t handle, int32_t unit, double* innerDiameter, double* pistonStroke)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!innerDiameter || !pistonStroke)
            return kErrNullPointer;
        // Both pointers are tested first because the unit writes straight into the caller's
        // variables. No copies are needed, as syringeParam reports no error and so leaves nothing
        // to undo.
        u.syringeParam(*innerDiameter, *pistonStroke);
        return kOk;
    });
}

int32_t KVL_SetSyringeParam(Fn fn, uint32_t handle, int32_t unit, double innerDiameter, double pistonStroke)
{
    // Both values go to the unit in one call, so it can judge them together and no other library
    // call sees one changed without the other.
    return onUnit(fn, handle, unit,
                  [&](DosingUnit& u) { return u.setSyringeParam(innerDiameter, pistonStroke); });
}

int32_t KVL_GetSyringeLimits(Fn fn, uint32_t handle, int32_t unit, double* limitMin, double* limitMax)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!limitMin || !limitMax)
            return kErrNullPointer;
        // As with the geometry, both results are stored directly, once both pointers are known to
        // be usable.
        u.syringeLimits(*limitMin, *limitMax);
        return kOk;
    });
}

int32_t KVL_SetSyringeLimits(Fn fn, uint32_t handle, int32_t unit, double limitMin, double limitMax)
{
    // Minimum and maximum travel together because the rule min < max can only be judged on the
    // pair.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.setSyringeLimits(limitMin, limitMax); });
}

int32_t KVL_GetSyringeLevelMin(Fn fn, uint32_t handle, int32_t unit, double* level)
{
    // The level and flow getters return plain doubles, so readDouble covers them; its result is a
    // code and never the reading.
    return readDouble(fn, handle, unit, level, [](DosingUnit& u) { return u.levelMin(); });
}

int32_t KVL_GetSyringeLevelMax(Fn fn, uint32_t handle, int32_t unit, double* level)
{
    return readDouble(fn, handle, unit, level, [](DosingUnit& u) { return u.levelMax(); });
}

int32_t KVL_GetFlowRateMax(Fn fn, uint32_t handle, int32_t unit, double* flow)
{
    return readDouble(fn, handle, unit, flow, [](DosingUnit& u) { return u.flowRateMax(); });
}

// ---- live readings ----

int32_t KVL_GetSyringeLevelIs(Fn fn, uint32_t handle, int32_t unit, double* level)
{
    return readDouble(fn, handle, unit, level, [](DosingUnit& u) { return u.levelIs(); });
}

int32_t KVL_GetFlowRateIs(Fn fn, uint32_t handle, int32_t unit, double* flow)
{
    return readDouble(fn, handle, unit, flow, [](DosingUnit& u) { return u.flowRateIs(); });
}

int32_t KVL_GetCurrentIs(Fn fn, uint32_t handle, int32_t unit, int16_t* current)
{
    // readDouble serves only double pointers, so this 16-bit reading repeats its pattern: test the
    // pointer, then store.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!current)
            return kErrNullPointer;
        *current = u.currentIs();
        return kOk;
    });
}

int32_t KVL_GetPressureIs(Fn fn, uint32_t handle, int32_t unit, float* pressure)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!pressure)
            return kErrNullPointer;
        // pressureIs can fail, so it fills a local first and the caller's variable changes only on
        // kOk.
        float p = 0;
        int32_t r = u.pressureIs(p);
        if (r == kOk)
            *pressure = p;
        return r;
    });
}

int32_t KVL_ReadAnalogInput(Fn fn, uint32_t handle, int32_t unit, int32_t channel, int16_t* millivolts)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!millivolts)
            return kErrNullPointer;
        // The channel is judged by the unit. Until it answers kOk the value stays in mv, so a
        // refused channel leaves *millivolts as it was.
        int16_t mv = 0;
        int32_t r = u.analogInput(channel, mv);
        if (r == kOk)
            *millivolts = mv;
        return r;
    });
}

int32_t KVL_ReadDigInputs(Fn fn, uint32_t handle, int32_t unit, uint16_t* inputs)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!inputs)
            return kErrNullPointer;
        *inputs = u.digitalInputs();
        return kOk;
    });
}

int32_t KVL_WriteDigOutputs(Fn fn, uint32_t handle, int32_t unit, uint32_t word)
{
    // The word is handed over whole, with nothing masked here, so bits outside the general-purpose
    // outputs reach the unit, which decides on them.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.writeDigitalOutputs(word); });
}

// ---- yes/no queries ----

int32_t KVL_IsValveInstalled(Fn fn, uint32_t handle, int32_t unit)
{
    // Yes is 1 and no is 0, while a failed check returns a negative code, which C also treats as
    // true. Callers should therefore compare with 1 and not merely test for nonzero.
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.hasValve() ? 1 : 0; });
}

int32_t KVL_IsHighPressureModule(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.hasHighPressure() ? 1 : 0; });
}

int32_t KVL_IsValveAutomaticOn(Fn fn, uint32_t handle, int32_t unit)
{
    // Unlike the two queries above, this passes on the unit's answer as it is, and so do the
    // queries below. The unit can thus answer with an error code in place of 0 or 1.
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isValveAutomaticOn(); });
}

int32_t KVL_IsInvertedValveSwitchingOn(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isInvertedValveSwitchingOn(); });
}

int32_t KVL_IsValveSwitchedToOutput(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isValveSwitchedToOutput(); });
}

int32_t KVL_IsDosingFinished(Fn fn, uint32_t handle, int32_t unit)
{
    // A caller that waits by polling this takes and frees the mutex each time, so other calls get
    // their turn between polls.
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isDosingFinished(); });
}

int32_t KVL_IsCalibrationFinished(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isCalibrationFinished(); });
}

int32_t KVL_IsOperational(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isOperational(); });
}

int32_t KVL_IsInFaultState(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.isInFaultState(); });
}

// ---- valve ----

int32_t KVL_SetValveAutomatic(Fn fn, uint32_t handle, int32_t unit, uint8_t on)
{
    // The byte is passed on as it came, not reduced to 0 or 1, so what counts as on is settled in
    // the unit. The two valve functions below do the same.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.setValveAutomatic(on); });
}

int32_t KVL_SetInvertedValveSwitching(Fn fn, uint32_t handle, int32_t unit, uint8_t on)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.setInvertedValveSwitching(on); });
}

int32_t KVL_SwitchValve(Fn fn, uint32_t handle, int32_t unit, uint8_t toOutput)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.switchValve(toOutput); });
}

// ---- motion ----

int32_t KVL_DoseVolume(Fn fn, uint32_t handle, int32_t unit, double* volume, double* flow)
{
    // Volume and flow are both in and out: the unit receives them by reference and may replace
    // them. After kOk the caller reads back what the unit left there, after a failure its own
    // values. A caller that repeats a dose with the same variables therefore sends the values left
    // by the last call.
    return inOut2(fn, handle, unit, volume, flow,
                  [](DosingUnit& u, double& v, double& f) { return u.doseVolume(v, f); });
}

int32_t KVL_GenerateFlow(Fn fn, uint32_t handle, int32_t unit, double* flow)
{
    return inOut1(fn, handle, unit, flow, [](DosingUnit& u, double& f) { return u.generateFlow(f); });
}

int32_t KVL_SetSyringeLevel(Fn fn, uint32_t handle, int32_t unit, double* level, double* flow)
{
    // The first value is a level and not a volume, but it takes the same path as in a dose: both
    // values come back changed only on success.
    return inOut2(fn, handle, unit, level, flow,
                  [](DosingUnit& u, double& l, double& f) { return u.setSyringeLevel(l, f); });
}

int32_t KVL_EmptySyringe(Fn fn, uint32_t handle, int32_t unit, double* flow)
{
    // Only the flow is passed in; the destination is implied by the function. The same holds for
    // refilling.
    return inOut1(fn, handle, unit, flow, [](DosingUnit& u, double& f) { return u.emptySyringe(f); });
}

int32_t KVL_RefillSyringe(Fn fn, uint32_t handle, int32_t unit, double* flow)
{
    return inOut1(fn, handle, unit, flow, [](DosingUnit& u, double& f) { return u.refillSyringe(f); });
}

int32_t KVL_Stop(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.stop(); });
}

int32_t KVL_StopAllUnits(Fn fn, uint32_t handle)
{
    // All units are stopped under one hold of the mutex, so no other library call can start a
    // movement on one unit while the rest are still being stopped.
    return onSystem(fn, handle, [](PumpSystem& s) { return s.stopAll(); });
}

// ---- drive state and homing ----

int32_t KVL_Calibrate(Fn fn, uint32_t handle, int32_t unit)
{
    // This and the next three functions take nothing but the unit. Whether the command is allowed
    // in the present state is for the unit to decide, and its code is returned unchanged.
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.calibrate(); });
}

int32_t KVL_ClearFault(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.clearFault(); });
}

int32_t KVL_SetOperational(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.setOperational(); });
}

int32_t KVL_SetDisabled(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.setDisabled(); });
}

int32_t KVL_FindHome(Fn fn, uint32_t handle, int32_t unit, int32_t method)
{
    // The method number is passed on unchecked; the supported ones are the rows of kHomingMethods,
    // such as 1, 17 or 35.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.findHome(method); });
}

// ---- flow profile ----

int32_t KVL_ClearFlowProfile(Fn fn, uint32_t handle, int32_t unit)
{
    return onUnit(fn, handle, unit, [](DosingUnit& u) { return u.clearFlowProfile(); });
}

int32_t KVL_AddFlowProfileValue(Fn fn, uint32_t handle, int32_t unit, double flow, int32_t second, int32_t third,
                                        int32_t fourth)
{
    // The values are forwarded in the order received. The last three share one type, so a swapped
    // pair would still compile and store a wrong row.
    return onUnit(fn, handle, unit,
                  [&](DosingUnit& u) { return u.addFlowProfileValue(flow, second, third, fourth); });
}

int32_t KVL_StartFlowProfile(Fn fn, uint32_t handle, int32_t unit, int32_t first, int32_t second)
{
    // Here too both numbers have the same type, and only their order tells them apart.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.startFlowProfile(first, second); });
}

int32_t KVL_GetFlowProfileState(Fn fn, uint32_t handle, int32_t unit, int32_t* runningCycle,
                                        int32_t* activeValueIndex)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!runningCycle || !activeValueIndex)
            return kErrNullPointer;
        // Both values are read in one call under the lock, so they belong to the same moment.
        // Fetching them separately could pair a cycle with the index of another.
        u.flowProfileState(*runningCycle, *activeValueIndex);
        return kOk;
    });
}

// ---- object dictionary ----

int32_t KVL_ReadObjDicEntryInt(Fn fn, uint32_t handle, int32_t unit, int32_t* value, uint8_t size, int32_t index,
                                       int32_t subindex)
{
    return onUnit(fn, handle, unit, [&](DosingUnit& u) -> int32_t {
        if (!value)
            return kErrNullPointer;
        // A failed read leaves *value alone, so a caller cannot take the starting 0 for an entry's
        // content.
        int32_t v = 0;
        // The unit takes index, subindex, size, while the C function receives size first. All are
        // integers, so the compiler would not object to a mix-up.
        int32_t r = u.readObject(index, subindex, size, v);
        if (r == kOk)
            *value = v;
        return r;
    });
}

int32_t KVL_WriteObjDicEntryInt(Fn fn, uint32_t handle, int32_t unit, int32_t value, uint8_t size, int32_t index,
                                        uint8_t subindex)
{
    // The arguments are reordered as for the read, with the value last. The subindex is a byte
    // here, where the read takes an int32_t.
    return onUnit(fn, handle, unit, [&](DosingUnit& u) { return u.writeObject(index, subindex, size, value); });
}

}  // namespace impl
}  // namespace

// The exported functions: one definition per entry of the table, forwarding to its implementation.
#define KVL_FUNCTION(name, result, ...)                                 \
    extern "C" int32_t KVL_API name(KVL_PP_PARAMS(__VA_ARGS__))          \
    {                                                                    \
        return impl::name(Fn::name, KVL_PP_NAMES(__VA_ARGS__));          \
    }
#include "pump/kolvane_dll_functions.h"
