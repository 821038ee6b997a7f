/* The pump library's functions as one table: the single list from which every implementation and
 * every consumer of the library (the simulator's wrappers and fault keys, the recording fake, the call
 * trace, the library host) builds its code. A function added to kolvane_dll.h is added here too; the
 * build checks that each entry's function type equals the declared one.
 *
 * Include this file after defining
 *     KVL_FUNCTION(name, result, argument...)
 * It is expanded once per function and undefined again at the end of the file, so it can be
 * included several times with different definitions.
 *
 * result says what the returned int32_t means besides a negative error code:
 *     status  0 is success;
 *     count   a count (0 or more);
 *     index   a unit-of-measure index (0 or more);
 *     yesno   positive for yes, 0 for no;
 *     value   a state the library reports (0 or more): the valve switch.
 * Each argument is a parenthesised triple (direction, type, name), in the order of the declaration:
 *     in      passed by value;
 *     handle  passed by value: the handle of an open device, which KVL_OpenDevice handed out
 *             (an in argument for everything but the handles' bookkeeping);
 *     out     a pointer the library writes on success; what it held before is not read;
 *     inout   a pointer whose value goes in and which the library may change on success;
 *     text    a char buffer the library writes a zero-terminated text into; its size in bytes,
 *             including the terminating zero, is the argument that follows;
 *     size    the size of the text buffer just before it.
 * kolvane_dll_pp.h turns the triples into parameter lists, argument lists and type lists. */

#ifndef KVL_FUNCTION
#error "Define KVL_FUNCTION(name, result, argument...) before including kolvane_dll_functions.h"
#endif

/* Connection and error texts */
KVL_FUNCTION(KVL_OpenDevice, status, (in, int32_t, mode), (out, uint32_t*, handle))
KVL_FUNCTION(KVL_CloseDevice, status, (handle, uint32_t, handle))
KVL_FUNCTION(KVL_GetErrorMsg, status, (in, int32_t, code), (text, char*, buffer), (size, int32_t, size))

/* Make-up of the system and units of measure */
KVL_FUNCTION(KVL_GetNumberOfDosingUnits, count, (handle, uint32_t, handle))
KVL_FUNCTION(KVL_GetNumberOfVolumeUnits, count, (handle, uint32_t, handle))
KVL_FUNCTION(KVL_GetNumberOfFlowUnits, count, (handle, uint32_t, handle))
KVL_FUNCTION(KVL_GetVolumeUnitString, status, (handle, uint32_t, handle), (in, int32_t, unitIndex),
             (text, char*, shortText), (size, int32_t, shortSize), (text, char*, longText), (size, int32_t, longSize))
KVL_FUNCTION(KVL_GetFlowUnitString, status, (handle, uint32_t, handle), (in, int32_t, unitIndex),
             (text, char*, shortText), (size, int32_t, shortSize), (text, char*, longText), (size, int32_t, longSize))
KVL_FUNCTION(KVL_GetActiveVolumeUnit, index, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_GetActiveFlowUnit, index, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_SetActiveVolumeUnit, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, unitIndex))
KVL_FUNCTION(KVL_SetActiveFlowUnit, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, unitIndex))

/* Syringe geometry, limits and derived maxima */
KVL_FUNCTION(KVL_GetSyringeParam, status, (handle, uint32_t, handle), (in, int32_t, unit),
             (out, double*, innerDiameter), (out, double*, pistonStroke))
KVL_FUNCTION(KVL_SetSyringeParam, status, (handle, uint32_t, handle), (in, int32_t, unit),
             (in, double, innerDiameter), (in, double, pistonStroke))
KVL_FUNCTION(KVL_GetSyringeLimits, status, (handle, uint32_t, handle), (in, int32_t, unit),
             (out, double*, limitMin), (out, double*, limitMax))
KVL_FUNCTION(KVL_SetSyringeLimits, status, (handle, uint32_t, handle), (in, int32_t, unit),
             (in, double, limitMin), (in, double, limitMax))
KVL_FUNCTION(KVL_GetSyringeLevelMin, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, double*, level))
KVL_FUNCTION(KVL_GetSyringeLevelMax, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, double*, level))
KVL_FUNCTION(KVL_GetFlowRateMax, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, double*, flow))

/* Live readings */
KVL_FUNCTION(KVL_GetSyringeLevelIs, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, double*, level))
KVL_FUNCTION(KVL_GetFlowRateIs, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, double*, flow))
KVL_FUNCTION(KVL_GetCurrentIs, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, int16_t*, current))
KVL_FUNCTION(KVL_GetPressureIs, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, float*, pressure))
KVL_FUNCTION(KVL_ReadAnalogInput, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, channel),
             (out, int16_t*, millivolts))
KVL_FUNCTION(KVL_ReadDigInputs, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, uint16_t*, inputs))
KVL_FUNCTION(KVL_WriteDigOutputs, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, uint32_t, word))

/* Yes/no queries */
KVL_FUNCTION(KVL_IsValveInstalled, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsHighPressureModule, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsValveAutomaticOn, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsInvertedValveSwitchingOn, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsValveSwitchedToOutput, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsDosingFinished, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsCalibrationFinished, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsOperational, yesno, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_IsInFaultState, yesno, (handle, uint32_t, handle), (in, int32_t, unit))

/* Valve: on/off as one byte, 0 or 1 */
KVL_FUNCTION(KVL_SetValveAutomatic, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, uint8_t, on))
KVL_FUNCTION(KVL_SetInvertedValveSwitching, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, uint8_t, on))
KVL_FUNCTION(KVL_SwitchValve, value, (handle, uint32_t, handle), (in, int32_t, unit), (in, uint8_t, toOutput))

/* Motion: the library may change the in/out doubles (a clamped flow, for instance) */
KVL_FUNCTION(KVL_DoseVolume, status, (handle, uint32_t, handle), (in, int32_t, unit), (inout, double*, volume),
             (inout, double*, flow))
KVL_FUNCTION(KVL_GenerateFlow, status, (handle, uint32_t, handle), (in, int32_t, unit), (inout, double*, flow))
KVL_FUNCTION(KVL_SetSyringeLevel, status, (handle, uint32_t, handle), (in, int32_t, unit), (inout, double*, level),
             (inout, double*, flow))
KVL_FUNCTION(KVL_EmptySyringe, status, (handle, uint32_t, handle), (in, int32_t, unit), (inout, double*, flow))
KVL_FUNCTION(KVL_RefillSyringe, status, (handle, uint32_t, handle), (in, int32_t, unit), (inout, double*, flow))
KVL_FUNCTION(KVL_Stop, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_StopAllUnits, status, (handle, uint32_t, handle))

/* Drive state and homing */
KVL_FUNCTION(KVL_Calibrate, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_ClearFault, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_SetOperational, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_SetDisabled, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_FindHome, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, method))

/* Flow profile */
KVL_FUNCTION(KVL_ClearFlowProfile, status, (handle, uint32_t, handle), (in, int32_t, unit))
KVL_FUNCTION(KVL_AddFlowProfileValue, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, double, flow),
             (in, int32_t, second), (in, int32_t, third), (in, int32_t, fourth))
KVL_FUNCTION(KVL_StartFlowProfile, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, first),
             (in, int32_t, second))
KVL_FUNCTION(KVL_GetFlowProfileState, status, (handle, uint32_t, handle), (in, int32_t, unit),
             (out, int32_t*, runningCycle), (out, int32_t*, activeValueIndex))

/* Object dictionary */
KVL_FUNCTION(KVL_ReadObjDicEntryInt, status, (handle, uint32_t, handle), (in, int32_t, unit), (out, int32_t*, value),
             (in, uint8_t, size), (in, int32_t, index), (in, int32_t, subindex))
KVL_FUNCTION(KVL_WriteObjDicEntryInt, status, (handle, uint32_t, handle), (in, int32_t, unit), (in, int32_t, value),
             (in, uint8_t, size), (in, int32_t, index), (in, uint8_t, subindex))

#undef KVL_FUNCTION
