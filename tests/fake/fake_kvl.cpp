#include "fake_kvl.h"

#include "pump/kolvane_dll.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace fakekvl {
namespace {

Script g_script;
std::vector<Call> g_calls;

std::string numberText(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Builds the record of one call, resolves its result and writes its out parameters.
class Recorder {
public:
    Recorder(const char* name, int32_t unit = -1) : name_(name), unit_(unit) {}

    Recorder& arg(int64_t v) { return add(std::to_string(v)); }
    Recorder& arg(double v) { return add(numberText(v)); }
    Recorder& inOut(const double* p) { return add(p ? numberText(*p) : "null"); }
    Recorder& out(const void* p) { return add(p ? "*" : "null"); }

    // The result: queued, fixed, or the natural answer given.
    int32_t finish(int32_t natural = 0)
    {
        int32_t r = natural;
        if (!popQueued(keyed(), r) && !popQueued(name_, r)) {
            if (auto it = g_script.results.find(keyed()); it != g_script.results.end())
                r = it->second;
            else if (auto it2 = g_script.results.find(name_); it2 != g_script.results.end())
                r = it2->second;
        }
        Call c{name_, args_, unit_, r};
        g_calls.push_back(c);
        result_ = r;
        if (g_script.onCall)
            g_script.onCall(c);
        return r;
    }

    bool writeOuts() const { return result_ >= 0 || g_script.writeOutsOnFailure; }

    const std::vector<double>* doubles() const { return lookup(g_script.doubles); }
    const std::vector<int64_t>* ints() const { return lookup(g_script.ints); }

    template <typename T>
    void putDouble(T* p, size_t i) const
    {
        const auto* v = doubles();
        if (p && writeOuts() && v && i < v->size())
            *p = static_cast<T>((*v)[i]);
    }
    template <typename T>
    void putInt(T* p, size_t i) const
    {
        const auto* v = ints();
        if (p && writeOuts() && v && i < v->size())
            *p = static_cast<T>((*v)[i]);
    }

private:
    Recorder& add(const std::string& s)
    {
        if (!args_.empty())
            args_ += ',';
        args_ += s;
        return *this;
    }
    std::string keyed() const { return name_ + "@" + std::to_string(unit_); }
    static bool popQueued(const std::string& key, int32_t& r)
    {
        auto it = g_script.queued.find(key);
        if (it == g_script.queued.end() || it->second.empty())
            return false;
        r = it->second.front();
        it->second.pop_front();
        return true;
    }
    template <typename M>
    const typename M::mapped_type* lookup(const M& m) const
    {
        if (auto it = m.find(keyed()); it != m.end())
            return &it->second;
        if (auto it = m.find(name_); it != m.end())
            return &it->second;
        return nullptr;
    }

    std::string name_;
    int32_t unit_;
    std::string args_;
    int32_t result_ = 0;
};

Recorder unitCall(const char* name, uint32_t h, int32_t u)
{
    Recorder r(name, u);
    r.arg(int64_t{h}).arg(int64_t{u});
    return r;
}

int32_t unitQuery(const char* name, uint32_t h, int32_t u)
{
    return unitCall(name, h, u).finish(0);
}

int32_t outDoubles(const char* name, uint32_t h, int32_t u, double* a, double* b = nullptr, bool two = false)
{
    Recorder r = unitCall(name, h, u);
    r.out(a);
    if (two)
        r.out(b);
    int32_t res = r.finish();
    r.putDouble(a, 0);
    if (two)
        r.putDouble(b, 1);
    return res;
}

int32_t inOutDoubles(const char* name, uint32_t h, int32_t u, double* a, double* b = nullptr)
{
    Recorder r = unitCall(name, h, u);
    r.inOut(a);
    if (b)
        r.inOut(b);
    int32_t res = r.finish();
    r.putDouble(a, 0);
    if (b)
        r.putDouble(b, 1);
    return res;
}

// Copies text into a buffer of size bytes, with its terminating zero, or without one when asked.
void copyText(const std::string& text, char* buf, int32_t size, bool unterminated)
{
    if (!buf || size <= 0)
        return;
    if (unterminated) {
        for (int32_t i = 0; i < size; ++i)
            buf[i] = text.empty() ? 'x' : text[static_cast<size_t>(i) % text.size()];
        return;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

int32_t unitString(const char* name, const std::vector<UnitText>& list, uint32_t h, int32_t i, char* s,
                   int32_t ss, char* l, int32_t ls)
{
    Recorder r(name, -1);
    r.arg(int64_t{h}).arg(int64_t{i}).out(s).arg(int64_t{ss}).out(l).arg(int64_t{ls});
    int32_t res = r.finish(i >= 0 && static_cast<size_t>(i) < list.size() ? 0 : -2);
    if (res == 0 && i >= 0 && static_cast<size_t>(i) < list.size()) {
        copyText(list[static_cast<size_t>(i)].shortText, s, ss, g_script.unitStringsUnterminated);
        copyText(list[static_cast<size_t>(i)].longText, l, ls, g_script.unitStringsUnterminated);
    }
    return res;
}

}  // namespace

Script& script() { return g_script; }

void reset()
{
    g_script = Script{};
    g_calls.clear();
}

const std::vector<Call>& calls() { return g_calls; }

std::vector<std::string> callTexts()
{
    std::vector<std::string> out;
    for (const auto& c : g_calls)
        out.push_back(c.text());
    return out;
}

std::vector<std::string> callTexts(const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& c : g_calls)
        if (c.name == name)
            out.push_back(c.text());
    return out;
}

int count(const std::string& name)
{
    return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) { return c.name == name; }));
}

void clearCalls() { g_calls.clear(); }

}  // namespace fakekvl

using fakekvl::Recorder;
using fakekvl::g_script;

extern "C" {

int32_t KVL_API KVL_OpenDevice(int32_t mode, uint32_t* handle)
{
    Recorder r("KVL_OpenDevice");
    r.arg(int64_t{mode}).out(handle);
    int32_t res = r.finish();
    if (handle && r.writeOuts()) {
        if (r.ints())
            r.putInt(handle, 0);
        else
            *handle = g_script.handle;
    }
    return res;
}

int32_t KVL_API KVL_CloseDevice(uint32_t h) { return Recorder("KVL_CloseDevice").arg(int64_t{h}).finish(); }

int32_t KVL_API KVL_GetErrorMsg(int32_t code, char* buffer, int32_t size)
{
    Recorder r("KVL_GetErrorMsg");
    r.arg(int64_t{code}).out(buffer).arg(int64_t{size});
    int32_t res = r.finish();
    if (!g_script.errorMsgLeavesBuffer) {
        auto it = g_script.errorTexts.find(code);
        std::string text = it != g_script.errorTexts.end() ? it->second : "Fake error " + std::to_string(code);
        fakekvl::copyText(text, buffer, size, g_script.errorMsgUnterminated);
    }
    return res;
}

int32_t KVL_API KVL_GetNumberOfDosingUnits(uint32_t h)
{
    return Recorder("KVL_GetNumberOfDosingUnits").arg(int64_t{h}).finish(g_script.dosingUnits);
}
int32_t KVL_API KVL_GetNumberOfVolumeUnits(uint32_t h)
{
    return Recorder("KVL_GetNumberOfVolumeUnits").arg(int64_t{h}).finish(static_cast<int32_t>(g_script.volumeUnits.size()));
}
int32_t KVL_API KVL_GetNumberOfFlowUnits(uint32_t h)
{
    return Recorder("KVL_GetNumberOfFlowUnits").arg(int64_t{h}).finish(static_cast<int32_t>(g_script.flowUnits.size()));
}
int32_t KVL_API KVL_GetVolumeUnitString(uint32_t h, int32_t i, char* s, int32_t ss, char* l, int32_t ls)
{
    return fakekvl::unitString("KVL_GetVolumeUnitString", g_script.volumeUnits, h, i, s, ss, l, ls);
}
int32_t KVL_API KVL_GetFlowUnitString(uint32_t h, int32_t i, char* s, int32_t ss, char* l, int32_t ls)
{
    return fakekvl::unitString("KVL_GetFlowUnitString", g_script.flowUnits, h, i, s, ss, l, ls);
}
int32_t KVL_API KVL_GetActiveVolumeUnit(uint32_t h, int32_t u)
{
    return fakekvl::unitCall("KVL_GetActiveVolumeUnit", h, u).finish(g_script.activeVolumeUnit);
}
int32_t KVL_API KVL_GetActiveFlowUnit(uint32_t h, int32_t u)
{
    return fakekvl::unitCall("KVL_GetActiveFlowUnit", h, u).finish(g_script.activeFlowUnit);
}
int32_t KVL_API KVL_SetActiveVolumeUnit(uint32_t h, int32_t u, int32_t i)
{
    int32_t r = fakekvl::unitCall("KVL_SetActiveVolumeUnit", h, u).arg(int64_t{i}).finish();
    if (r == 0)
        g_script.activeVolumeUnit = i;
    return r;
}
int32_t KVL_API KVL_SetActiveFlowUnit(uint32_t h, int32_t u, int32_t i)
{
    int32_t r = fakekvl::unitCall("KVL_SetActiveFlowUnit", h, u).arg(int64_t{i}).finish();
    if (r == 0)
        g_script.activeFlowUnit = i;
    return r;
}

int32_t KVL_API KVL_GetSyringeParam(uint32_t h, int32_t u, double* d, double* s)
{
    return fakekvl::outDoubles("KVL_GetSyringeParam", h, u, d, s, true);
}
int32_t KVL_API KVL_SetSyringeParam(uint32_t h, int32_t u, double d, double s)
{
    return fakekvl::unitCall("KVL_SetSyringeParam", h, u).arg(d).arg(s).finish();
}
int32_t KVL_API KVL_GetSyringeLimits(uint32_t h, int32_t u, double* a, double* b)
{
    return fakekvl::outDoubles("KVL_GetSyringeLimits", h, u, a, b, true);
}
int32_t KVL_API KVL_SetSyringeLimits(uint32_t h, int32_t u, double a, double b)
{
    return fakekvl::unitCall("KVL_SetSyringeLimits", h, u).arg(a).arg(b).finish();
}
int32_t KVL_API KVL_GetSyringeLevelMin(uint32_t h, int32_t u, double* v)
{
    return fakekvl::outDoubles("KVL_GetSyringeLevelMin", h, u, v);
}
int32_t KVL_API KVL_GetSyringeLevelMax(uint32_t h, int32_t u, double* v)
{
    return fakekvl::outDoubles("KVL_GetSyringeLevelMax", h, u, v);
}
int32_t KVL_API KVL_GetFlowRateMax(uint32_t h, int32_t u, double* v)
{
    return fakekvl::outDoubles("KVL_GetFlowRateMax", h, u, v);
}
int32_t KVL_API KVL_GetSyringeLevelIs(uint32_t h, int32_t u, double* v)
{
    return fakekvl::outDoubles("KVL_GetSyringeLevelIs", h, u, v);
}
int32_t KVL_API KVL_GetFlowRateIs(uint32_t h, int32_t u, double* v)
{
    return fakekvl::outDoubles("KVL_GetFlowRateIs", h, u, v);
}

int32_t KVL_API KVL_GetCurrentIs(uint32_t h, int32_t u, int16_t* v)
{
    Recorder r = fakekvl::unitCall("KVL_GetCurrentIs", h, u);
    r.out(v);
    int32_t res = r.finish();
    r.putInt(v, 0);
    return res;
}
int32_t KVL_API KVL_GetPressureIs(uint32_t h, int32_t u, float* v)
{
    Recorder r = fakekvl::unitCall("KVL_GetPressureIs", h, u);
    r.out(v);
    int32_t res = r.finish();
    r.putDouble(v, 0);
    return res;
}
int32_t KVL_API KVL_ReadAnalogInput(uint32_t h, int32_t u, int32_t ch, int16_t* v)
{
    Recorder r = fakekvl::unitCall("KVL_ReadAnalogInput", h, u);
    r.arg(int64_t{ch}).out(v);
    int32_t res = r.finish();
    if (ch >= 0)
        r.putInt(v, static_cast<size_t>(ch));
    return res;
}
int32_t KVL_API KVL_ReadDigInputs(uint32_t h, int32_t u, uint16_t* v)
{
    Recorder r = fakekvl::unitCall("KVL_ReadDigInputs", h, u);
    r.out(v);
    int32_t res = r.finish();
    r.putInt(v, 0);
    return res;
}
int32_t KVL_API KVL_WriteDigOutputs(uint32_t h, int32_t u, uint32_t word)
{
    return fakekvl::unitCall("KVL_WriteDigOutputs", h, u).arg(int64_t{word}).finish();
}

int32_t KVL_API KVL_IsValveInstalled(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsValveInstalled", h, u); }
int32_t KVL_API KVL_IsHighPressureModule(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsHighPressureModule", h, u); }
int32_t KVL_API KVL_IsValveAutomaticOn(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsValveAutomaticOn", h, u); }
int32_t KVL_API KVL_IsInvertedValveSwitchingOn(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsInvertedValveSwitchingOn", h, u); }
int32_t KVL_API KVL_IsValveSwitchedToOutput(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsValveSwitchedToOutput", h, u); }
int32_t KVL_API KVL_IsDosingFinished(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsDosingFinished", h, u); }
int32_t KVL_API KVL_IsCalibrationFinished(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsCalibrationFinished", h, u); }
int32_t KVL_API KVL_IsOperational(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsOperational", h, u); }
int32_t KVL_API KVL_IsInFaultState(uint32_t h, int32_t u) { return fakekvl::unitQuery("KVL_IsInFaultState", h, u); }

int32_t KVL_API KVL_SetValveAutomatic(uint32_t h, int32_t u, uint8_t on)
{
    return fakekvl::unitCall("KVL_SetValveAutomatic", h, u).arg(int64_t{on}).finish();
}
int32_t KVL_API KVL_SetInvertedValveSwitching(uint32_t h, int32_t u, uint8_t on)
{
    return fakekvl::unitCall("KVL_SetInvertedValveSwitching", h, u).arg(int64_t{on}).finish();
}
int32_t KVL_API KVL_SwitchValve(uint32_t h, int32_t u, uint8_t to)
{
    return fakekvl::unitCall("KVL_SwitchValve", h, u).arg(int64_t{to}).finish();
}

int32_t KVL_API KVL_DoseVolume(uint32_t h, int32_t u, double* v, double* f)
{
    return fakekvl::inOutDoubles("KVL_DoseVolume", h, u, v, f);
}
int32_t KVL_API KVL_GenerateFlow(uint32_t h, int32_t u, double* f) { return fakekvl::inOutDoubles("KVL_GenerateFlow", h, u, f); }
int32_t KVL_API KVL_SetSyringeLevel(uint32_t h, int32_t u, double* l, double* f)
{
    return fakekvl::inOutDoubles("KVL_SetSyringeLevel", h, u, l, f);
}
int32_t KVL_API KVL_EmptySyringe(uint32_t h, int32_t u, double* f) { return fakekvl::inOutDoubles("KVL_EmptySyringe", h, u, f); }
int32_t KVL_API KVL_RefillSyringe(uint32_t h, int32_t u, double* f) { return fakekvl::inOutDoubles("KVL_RefillSyringe", h, u, f); }
int32_t KVL_API KVL_Stop(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_Stop", h, u).finish(); }
int32_t KVL_API KVL_StopAllUnits(uint32_t h) { return Recorder("KVL_StopAllUnits").arg(int64_t{h}).finish(); }

int32_t KVL_API KVL_Calibrate(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_Calibrate", h, u).finish(); }
int32_t KVL_API KVL_ClearFault(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_ClearFault", h, u).finish(); }
int32_t KVL_API KVL_SetOperational(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_SetOperational", h, u).finish(); }
int32_t KVL_API KVL_SetDisabled(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_SetDisabled", h, u).finish(); }
int32_t KVL_API KVL_FindHome(uint32_t h, int32_t u, int32_t m)
{
    return fakekvl::unitCall("KVL_FindHome", h, u).arg(int64_t{m}).finish();
}

int32_t KVL_API KVL_ClearFlowProfile(uint32_t h, int32_t u) { return fakekvl::unitCall("KVL_ClearFlowProfile", h, u).finish(); }
int32_t KVL_API KVL_AddFlowProfileValue(uint32_t h, int32_t u, double f, int32_t a, int32_t b, int32_t c)
{
    return fakekvl::unitCall("KVL_AddFlowProfileValue", h, u).arg(f).arg(int64_t{a}).arg(int64_t{b}).arg(int64_t{c}).finish();
}
int32_t KVL_API KVL_StartFlowProfile(uint32_t h, int32_t u, int32_t a, int32_t b)
{
    return fakekvl::unitCall("KVL_StartFlowProfile", h, u).arg(int64_t{a}).arg(int64_t{b}).finish();
}
int32_t KVL_API KVL_GetFlowProfileState(uint32_t h, int32_t u, int32_t* cycle, int32_t* index)
{
    Recorder r = fakekvl::unitCall("KVL_GetFlowProfileState", h, u);
    r.out(cycle).out(index);
    int32_t res = r.finish();
    r.putInt(cycle, 0);
    r.putInt(index, 1);
    return res;
}

int32_t KVL_API KVL_ReadObjDicEntryInt(uint32_t h, int32_t u, int32_t* value, uint8_t size, int32_t index, int32_t sub)
{
    Recorder r = fakekvl::unitCall("KVL_ReadObjDicEntryInt", h, u);
    r.out(value).arg(int64_t{size}).arg(int64_t{index}).arg(int64_t{sub});
    int32_t res = r.finish();
    r.putInt(value, 0);
    return res;
}
int32_t KVL_API KVL_WriteObjDicEntryInt(uint32_t h, int32_t u, int32_t value, uint8_t size, int32_t index, uint8_t sub)
{
    return fakekvl::unitCall("KVL_WriteObjDicEntryInt", h, u)
        .arg(int64_t{value}).arg(int64_t{size}).arg(int64_t{index}).arg(int64_t{sub}).finish();
}

}  // extern "C"
