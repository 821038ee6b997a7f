// The power state machine of a CiA 402 drive: its states, the commands that move between them
// (from the controlword or from the library's calls, which send the same commands), and the
// statusword bits each state shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvlsim {

enum class DriveState : uint8_t {
    SwitchOnDisabled,
    ReadyToSwitchOn,
    SwitchedOn,
    OperationEnabled,
    QuickStopActive,
    FaultReactionActive,
    Fault,
};

enum class DriveCommand : uint8_t {
    Shutdown,          // controlword 0x06
    SwitchOn,          // 0x07 (from Operation enabled: Disable operation)
    EnableOperation,   // 0x0F (from Ready to switch on: Switch on and enable at once)
    DisableVoltage,    // 0x00 (bit 1 clear)
    QuickStop,         // 0x02 (bit 1 set, bit 2 clear)
    FaultReset,        // bit 7 rising
};

// The command a controlword's low bits send (bit 1 enable voltage, bit 2 quick stop, bit 0 switch
// on, bit 3 enable operation); the fault reset is bit 7's rising edge, the caller's to see.
DriveCommand commandOfControlword(uint16_t word);
// The word that sends a command.
uint16_t controlwordOf(DriveCommand command);

// The state a command leads to from a state, or nothing when it is no transition there (the
// drive then stays where it is).
std::optional<DriveState> transition(DriveState from, DriveCommand command);

// The statusword's state bits (0 – 6) of a state, within the mask 0x6F.
uint16_t statusBits(DriveState state);

std::string_view stateName(DriveState state);

// The modes of operation (objects 0x6060 and 0x6061) the drive runs.
inline constexpr int8_t kModeProfilePosition = 1;
inline constexpr int8_t kModeProfileVelocity = 3;
inline constexpr int8_t kModeHoming = 6;

// Statusword bits beside the state.
inline constexpr uint16_t kSwWarning = 0x0080;
inline constexpr uint16_t kSwRemote = 0x0200;
inline constexpr uint16_t kSwTargetReached = 0x0400;
inline constexpr uint16_t kSwInternalLimit = 0x0800;
inline constexpr uint16_t kSwModeBit12 = 0x1000;  // homing: homing attained
inline constexpr uint16_t kSwModeBit13 = 0x2000;  // homing: homing error; position: following error

}  // namespace kvlsim
