// The simulated pump system: its dosing units, the connection (handle) and injected faults. It
// outlives the connection, so levels and settings persist across close and open.
#pragma once

#include "sim/clock.h"
#include "sim/config.h"
#include "sim/dosing_unit.h"

#include "pump/kolvane_dll_info.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvlsim {

class PumpSystem {
public:
    explicit PumpSystem(const Clock& clock) : clock_(clock) {}
    PumpSystem(const PumpSystem&) = delete;  // the units keep the address of its link
    PumpSystem& operator=(const PumpSystem&) = delete;

    // Reads the configuration file (nullptr: the default system) and opens the connection. The
    // system is rebuilt only when its make-up differs from the one it runs; injections are
    // always taken anew. On failure handle is 0.
    int32_t open(int32_t mode, uint32_t& handle, const char* configPath);
    // Opens with an already parsed configuration (tests).
    int32_t open(int32_t mode, uint32_t& handle, const ConfigResult& config);
    int32_t close(uint32_t handle);

    // 0 when handle is the open connection and unit (unless -2: no unit) a unit index, then
    // the injected result of function for that unit if any. A lost link answers every call.
    static constexpr int32_t kNoUnit = -2;
    int32_t check(kvl::Fn function, uint32_t handle, int32_t unit = kNoUnit) const;
    // The injected result of function for unit (kNoUnit: any), or 0.
    int32_t injected(kvl::Fn function, int32_t unit) const;

    int32_t unitCount() const { return static_cast<int32_t>(units_.size()); }
    DosingUnit& unit(int32_t index) { return units_[static_cast<size_t>(index)]; }
    int32_t stopAll();

    // The text of a result code; a configuration failure names the file and line.
    std::string errorText(int32_t code) const;

private:
    const Clock& clock_;
    bool built_ = false;
    std::vector<UnitConfig> makeUp_;
    std::vector<DosingUnit> units_;
    std::map<std::pair<kvl::Fn, int32_t>, int32_t> injections_;  // (function, unit or -1)
    Link link_;  // the connection as the units see it
    bool open_ = false;
    uint32_t handle_ = 0;
    uint32_t lastHandle_ = 0;
    std::string configError_;
};

}  // namespace kvlsim
