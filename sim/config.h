// The make-up of the simulated pump system and the faults injected into it, read from a small
// "key = value" text file named by the environment variable KOLVANE_SIM_CONFIG (see README.md).
#pragma once

#include "pump/kolvane_dll_info.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvlsim {

struct UnitConfig {
    bool valve = false;
    bool highPressure = false;
    double innerDiameter = 23.03;   // mm
    double pistonStroke = 60.0;     // mm
    double limitMin = 0.0;          // mm
    double limitMax = 60.0;         // mm
    double speed = 5.0;             // drive speed limit, mm/s
    double startPosition = -1.0;    // mm; negative: at limitMax (syringe filled)
    int32_t volumeUnit = 0;
    int32_t flowUnit = 1;
    bool fault = false;
    bool calibrated = true;
    bool operational = true;

    bool operator==(const UnitConfig&) const = default;
};

// A named library function answering with a fixed error code, for one unit or (unit -1) for all.
struct Injection {
    kvl::Fn function;
    int32_t unit = -1;
    int32_t code = 0;

    bool operator==(const Injection&) const = default;
};

struct SystemConfig {
    std::vector<UnitConfig> units;
    std::vector<Injection> injections;

    // Three units: one with a valve, one with a valve and a high-pressure module, one bare.
    static SystemConfig defaults();
};

struct ConfigResult {
    int32_t code = 0;        // 0, kErrConfigOpen or kErrConfigSyntax
    std::string message;     // the full error text naming the file and line
    SystemConfig config;
};

ConfigResult parseConfig(std::string_view text, const std::string& origin = "configuration");
// Reads at most 64 KiB; a missing, unreadable or larger file is kErrConfigOpen.
ConfigResult loadConfigFile(const std::string& path);

constexpr int32_t kMaxUnits = 16;

}  // namespace kvlsim
