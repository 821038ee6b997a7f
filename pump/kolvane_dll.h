// The pump control library: the functions through which every effect on the pumps goes.
// Argument 1 is the device handle (0 means no connection), except in KVL_OpenDevice, which writes
// it, and KVL_GetErrorMsg, which takes a result code. Argument 2 of a per-unit call is the 0-based
// dosing unit index. A result of 0 is success and a negative result an error code; counts,
// indexes, yes/no answers and the valve switch return their value (0 or more).
#ifndef KOLVANE_DLL_H
#define KOLVANE_DLL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KVL_API __stdcall
#else
#define KVL_API
#endif

// A Windows DLL names its exports in a .def file made from the function table: the plain names, as a
// library imported by name must (dllexport would add the decorated __stdcall names as well).
#if defined(_WIN32)
#define KVL_EXPORT
#elif defined(__GNUC__)
#define KVL_EXPORT __attribute__((visibility("default")))
#else
#define KVL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Connection and error texts
KVL_EXPORT int32_t KVL_API KVL_OpenDevice(int32_t mode, uint32_t* handle);
KVL_EXPORT int32_t KVL_API KVL_CloseDevice(uint32_t handle);
KVL_EXPORT int32_t KVL_API KVL_GetErrorMsg(int32_t code, char* buffer, int32_t size);

// Make-up of the system and units of measure
KVL_EXPORT int32_t KVL_API KVL_GetNumberOfDosingUnits(uint32_t handle);
KVL_EXPORT int32_t KVL_API KVL_GetNumberOfVolumeUnits(uint32_t handle);
KVL_EXPORT int32_t KVL_API KVL_GetNumberOfFlowUnits(uint32_t handle);
KVL_EXPORT int32_t KVL_API KVL_GetVolumeUnitString(uint32_t handle, int32_t unitIndex, char* shortText,
                                                   int32_t shortSize, char* longText, int32_t longSize);
KVL_EXPORT int32_t KVL_API KVL_GetFlowUnitString(uint32_t handle, int32_t unitIndex, char* shortText,
                                                 int32_t shortSize, char* longText, int32_t longSize);
KVL_EXPORT int32_t KVL_API KVL_GetActiveVolumeUnit(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_GetActiveFlowUnit(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_SetActiveVolumeUnit(uint32_t handle, int32_t unit, int32_t unitIndex);
KVL_EXPORT int32_t KVL_API KVL_SetActiveFlowUnit(uint32_t handle, int32_t unit, int32_t unitIndex);

// Syringe geometry, limits and derived maxima
KVL_EXPORT int32_t KVL_API KVL_GetSyringeParam(uint32_t handle, int32_t unit, double* innerDiameter,
                                               double* pistonStroke);
KVL_EXPORT int32_t KVL_API KVL_SetSyringeParam(uint32_t handle, int32_t unit, double innerDiameter,
                                               double pistonStroke);
KVL_EXPORT int32_t KVL_API KVL_GetSyringeLimits(uint32_t handle, int32_t unit, double* limitMin,
                                                double* limitMax);
KVL_EXPORT int32_t KVL_API KVL_SetSyringeLimits(uint32_t handle, int32_t unit, double limitMin,
                                                double limitMax);
KVL_EXPORT int32_t KVL_API KVL_GetSyringeLevelMin(uint32_t handle, int32_t unit, double* level);
KVL_EXPORT int32_t KVL_API KVL_GetSyringeLevelMax(uint32_t handle, int32_t unit, double* level);
KVL_EXPORT int32_t KVL_API KVL_GetFlowRateMax(uint32_t handle, int32_t unit, double* flow);

// Live readings
KVL_EXPORT int32_t KVL_API KVL_GetSyringeLevelIs(uint32_t handle, int32_t unit, double* level);
KVL_EXPORT int32_t KVL_API KVL_GetFlowRateIs(uint32_t handle, int32_t unit, double* flow);
KVL_EXPORT int32_t KVL_API KVL_GetCurrentIs(uint32_t handle, int32_t unit, int16_t* current);
KVL_EXPORT int32_t KVL_API KVL_GetPressureIs(uint32_t handle, int32_t unit, float* pressure);
KVL_EXPORT int32_t KVL_API KVL_ReadAnalogInput(uint32_t handle, int32_t unit, int32_t channel,
                                               int16_t* millivolts);
KVL_EXPORT int32_t KVL_API KVL_ReadDigInputs(uint32_t handle, int32_t unit, uint16_t* inputs);
KVL_EXPORT int32_t KVL_API KVL_WriteDigOutputs(uint32_t handle, int32_t unit, uint32_t word);

// Yes/no queries: positive for yes, 0 for no, negative on failure
KVL_EXPORT int32_t KVL_API KVL_IsValveInstalled(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsHighPressureModule(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsValveAutomaticOn(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsInvertedValveSwitchingOn(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsValveSwitchedToOutput(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsDosingFinished(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsCalibrationFinished(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsOperational(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_IsInFaultState(uint32_t handle, int32_t unit);

// Valve: on/off as one byte, 0 or 1
KVL_EXPORT int32_t KVL_API KVL_SetValveAutomatic(uint32_t handle, int32_t unit, uint8_t on);
KVL_EXPORT int32_t KVL_API KVL_SetInvertedValveSwitching(uint32_t handle, int32_t unit, uint8_t on);
KVL_EXPORT int32_t KVL_API KVL_SwitchValve(uint32_t handle, int32_t unit, uint8_t toOutput);

// Motion: the in/out doubles may be changed by the library (a clamped flow, for instance)
KVL_EXPORT int32_t KVL_API KVL_DoseVolume(uint32_t handle, int32_t unit, double* volume, double* flow);
KVL_EXPORT int32_t KVL_API KVL_GenerateFlow(uint32_t handle, int32_t unit, double* flow);
KVL_EXPORT int32_t KVL_API KVL_SetSyringeLevel(uint32_t handle, int32_t unit, double* level, double* flow);
KVL_EXPORT int32_t KVL_API KVL_EmptySyringe(uint32_t handle, int32_t unit, double* flow);
KVL_EXPORT int32_t KVL_API KVL_RefillSyringe(uint32_t handle, int32_t unit, double* flow);
KVL_EXPORT int32_t KVL_API KVL_Stop(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_StopAllUnits(uint32_t handle);

// Drive state and homing
KVL_EXPORT int32_t KVL_API KVL_Calibrate(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_ClearFault(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_SetOperational(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_SetDisabled(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_FindHome(uint32_t handle, int32_t unit, int32_t method);

// Flow profile
KVL_EXPORT int32_t KVL_API KVL_ClearFlowProfile(uint32_t handle, int32_t unit);
KVL_EXPORT int32_t KVL_API KVL_AddFlowProfileValue(uint32_t handle, int32_t unit, double flow, int32_t second,
                                                   int32_t third, int32_t fourth);
KVL_EXPORT int32_t KVL_API KVL_StartFlowProfile(uint32_t handle, int32_t unit, int32_t first, int32_t second);
KVL_EXPORT int32_t KVL_API KVL_GetFlowProfileState(uint32_t handle, int32_t unit, int32_t* runningCycle,
                                                   int32_t* activeValueIndex);

// Object dictionary
KVL_EXPORT int32_t KVL_API KVL_ReadObjDicEntryInt(uint32_t handle, int32_t unit, int32_t* value, uint8_t size,
                                                  int32_t index, int32_t subindex);
KVL_EXPORT int32_t KVL_API KVL_WriteObjDicEntryInt(uint32_t handle, int32_t unit, int32_t value, uint8_t size,
                                                   int32_t index, uint8_t subindex);

#ifdef __cplusplus
}
#endif

#endif
