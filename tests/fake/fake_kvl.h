// A recording fake of the pump library for the window's tests: linked in place of the simulated
// library, it records every call with its arguments and answers from a per-test script.
//
// A call is recorded as text: "KVL_DoseVolume(42,0,5,0.5)". Integers are decimal, doubles are the
// shortest text that reads back exactly, an in/out double shows the value passed in, an out-only
// pointer shows as "*" and a null pointer as "null".
//
// The result of a call comes, in this order, from
//   1. script().queued["NAME@unit"], then script().queued["NAME"]: one result per call, popped;
//   2. script().results["NAME@unit"], then script().results["NAME"]: the result of every call;
//   3. the natural answer: the count or index fields below for counts and active units (the unit
//      counts from volumeUnitCount / flowUnitCount when set, else the lists' sizes), 0 for a unit
//      text in the list and -2 beyond it, 0 for everything else.
// Out parameters are written only when the result is not negative (unless writeOutsOnFailure),
// from script().doubles / ints ["NAME@unit"] then ["NAME"], value i for the i-th out or in/out
// parameter in the order of the declaration (for KVL_ReadAnalogInput the channel picks the value).
// A function with no entry leaves its out parameters untouched. Text buffers get the unit texts
// (on success) and the error texts (always, unless errorMsgLeavesBuffer).
//
// A call named in script().throws ("NAME@unit", then "NAME") throws std::runtime_error with the
// text given, after it is recorded and onCall has run, before it writes anything. onCall may also
// throw, for a decision that needs the call's arguments or result.
//
// The exported functions are generated from the library's function table: each call is recorded
// and answered by one generic path per argument direction and type; only the functions whose
// natural answers are special (counts, active units, unit and error texts, the analog channel,
// the connection handle) are handled by name, in fake_kvl.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakekvl {

struct Call {
    std::string name;
    std::string args;
    int32_t unit = -1;        // argument 2 of a per-unit call, -1 otherwise
    int32_t result = 0;
    std::string text() const { return name + "(" + args + ")"; }
};

struct UnitText {
    std::string shortText;
    std::string longText;
};

struct Script {
    std::map<std::string, std::deque<int32_t>> queued;
    std::map<std::string, int32_t> results;
    std::map<std::string, std::vector<double>> doubles;   // double and float out values
    std::map<std::string, std::vector<int64_t>> ints;     // integer out values
    bool writeOutsOnFailure = false;

    uint32_t handle = 42;                                  // written by KVL_OpenDevice
    int32_t dosingUnits = 2;
    std::vector<UnitText> volumeUnits{{"ml", "Milliliter"}, {"\xC2\xB5l", "Mikroliter"}};
    std::vector<UnitText> flowUnits{{"ml/min", "Milliliter per minute"}, {"ml/h", "Milliliter per hour"}};
    std::optional<int32_t> volumeUnitCount;                // KVL_GetNumberOfVolumeUnits, instead of the list's size
    std::optional<int32_t> flowUnitCount;                  // KVL_GetNumberOfFlowUnits, instead of the list's size
    int32_t activeVolumeUnit = 0;                          // natural answer of KVL_GetActiveVolumeUnit
    int32_t activeFlowUnit = 0;
    bool unitStringsUnterminated = false;                  // fill the whole buffer, no terminating zero

    std::map<int32_t, std::string> errorTexts;             // KVL_GetErrorMsg: text per code
    bool errorMsgLeavesBuffer = false;                     // KVL_GetErrorMsg writes nothing
    bool errorMsgUnterminated = false;                     // fills the whole buffer, no terminating zero

    std::map<std::string, std::string> throws;             // "NAME@unit" or "NAME": the exception's text

    std::function<void(const Call&)> onCall;               // runs after each call is recorded
};

Script& script();
// Forgets the recorded calls and restores the default script.
void reset();

const std::vector<Call>& calls();
std::vector<std::string> callTexts();                      // every call as text, in order
std::vector<std::string> callTexts(const std::string& name);  // the calls of one function
int count(const std::string& name);
void clearCalls();

}  // namespace fakekvl
