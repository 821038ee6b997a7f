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
    // The drive powers up as a real one: switch on disabled, not calibrated, no fault.
    bool fault = false;
    uint16_t faultCode = 0;         // the fault's error code; 0: generic (0x1000)
    bool calibrated = false;
    bool operational = false;
    uint32_t serial = 0;            // identity serial number
    double acceleration = 10.0;     // profile acceleration and deceleration, mm/s²
    double quickStopDeceleration = 50.0;  // mm/s²
    double valveSwitchTime = 0.4;   // s
    double pressureTimeConstant = 0.5;    // s
    double compliance = 2.0;        // µl per bar
    double pressureLimit = 100.0;   // bar
    bool outletBlocked = false;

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
    uint32_t linkLostAfterMs = 0;   // the connection is lost this long after each open; 0: never

    // Three units: one with a valve, one with a valve and a high-pressure module, one bare.
    static SystemConfig defaults();
};

struct ConfigResult {
    int32_t code = 0;        // 0, kErrConfigOpen or kErrConfigSyntax
    std::string message;     // the full error text: line and reason, then the file
    SystemConfig config;
};

// path names the file the text came from in the error text (after the reason); empty for none.
ConfigResult parseConfig(std::string_view text, const std::string& path = {});
// Reads at most 64 KiB; a missing, unreadable or larger file is kErrConfigOpen, with the system's
// reason.
ConfigResult loadConfigFile(const std::string& path);

constexpr int32_t kMaxUnits = 16;
// The serial number of unit N unless the configuration gives one.
constexpr uint32_t kFirstSerial = 26120001;
// The longest delay before a lost link the configuration takes (one day).
constexpr long long kMaxLinkDelayMs = 86400000;

}  // namespace kvlsim
