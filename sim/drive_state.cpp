/*
 * Maps controlwords to drive commands and back, finds the state a command leads to, and supplies
 * each state's statusword bits and name. Nothing here holds a drive's state: the functions search
 * two constant tables, and the caller keeps the current state. A controlword goes through
 * commandOfControlword, its command with the current state through transition, and the result
 * through statusBits. No row leads into FaultReactionActive or Fault or out of
 * FaultReactionActive, so the caller makes those moves itself.
 */
#include "sim/drive_state.h"

namespace kvlsim {
namespace {

using S = DriveState;
using C = DriveCommand;

// The pair of from and command is the key. The search takes the first match, so a second row with
// the same pair would have no effect.
struct Transition {
    S from;
    C command;
    S to;
};

// Every transition of the power state machine (the numbers are the profile's); anything else
// leaves the state as it is.
constexpr Transition kTransitions[] = {
    {S::SwitchOnDisabled, C::Shutdown, S::ReadyToSwitchOn},           // 2
    {S::ReadyToSwitchOn, C::SwitchOn, S::SwitchedOn},                 // 3
    {S::ReadyToSwitchOn, C::EnableOperation, S::OperationEnabled},    // 3 + 4
    {S::ReadyToSwitchOn, C::DisableVoltage, S::SwitchOnDisabled},     // 7
    {S::ReadyToSwitchOn, C::QuickStop, S::SwitchOnDisabled},          // 7
    {S::SwitchedOn, C::EnableOperation, S::OperationEnabled},         // 4
    {S::SwitchedOn, C::Shutdown, S::ReadyToSwitchOn},                 // 6
    {S::SwitchedOn, C::DisableVoltage, S::SwitchOnDisabled},          // 10
    {S::SwitchedOn, C::QuickStop, S::SwitchOnDisabled},               // 10
    {S::OperationEnabled, C::SwitchOn, S::SwitchedOn},                // 5 (disable operation)
    {S::OperationEnabled, C::Shutdown, S::ReadyToSwitchOn},           // 8
    {S::OperationEnabled, C::DisableVoltage, S::SwitchOnDisabled},    // 9
    {S::OperationEnabled, C::QuickStop, S::QuickStopActive},          // 11
    {S::QuickStopActive, C::EnableOperation, S::OperationEnabled},    // 16
    {S::QuickStopActive, C::DisableVoltage, S::SwitchOnDisabled},     // 12
    {S::Fault, C::FaultReset, S::SwitchOnDisabled},                   // 15
};

struct StateInfo {
    S state;
    // Bit 4 lies outside the mask 0x6F: Operation enabled, 0x0037, compares as 0x0027 once masked.
    uint16_t bits;
    std::string_view name;
};

// Bits 0 ready to switch on, 1 switched on, 2 operation enabled, 3 fault, 4 voltage enabled,
// 5 quick stop (0: active), 6 switch on disabled.
constexpr StateInfo kStates[] = {
    {S::SwitchOnDisabled, 0x0040, "Switch on disabled"},
    {S::ReadyToSwitchOn, 0x0031, "Ready to switch on"},
    {S::SwitchedOn, 0x0033, "Switched on"},
    {S::OperationEnabled, 0x0037, "Operation enabled"},
    {S::QuickStopActive, 0x0017, "Quick stop active"},
    {S::FaultReactionActive, 0x001F, "Fault reaction active"},
    {S::Fault, 0x0008, "Fault"},
};

}  // namespace

// The order of the tests matters, as each relies on the earlier ones having failed. Bits 4 and up
// are ignored, and FaultReset is never returned.
DriveCommand commandOfControlword(uint16_t w)
{
    if ((w & 0x0002) == 0)
        return C::DisableVoltage;
    if ((w & 0x0006) == 0x0002)
        return C::QuickStop;
    // Bit 3 is not looked at here, so 0x000E is a Shutdown just as 0x0006 is.
    if ((w & 0x0007) == 0x0006)
        return C::Shutdown;
    if ((w & 0x000F) == 0x0007)
        return C::SwitchOn;
    return C::EnableOperation;  // (w & 0x000F) == 0x000F
}

// Feeding the word to commandOfControlword gives the same command back, except for FaultReset:
// 0x0080 has bit 1 clear and reads as DisableVoltage.
uint16_t controlwordOf(DriveCommand command)
{
    switch (command) {
    case C::Shutdown: return 0x0006;
    case C::SwitchOn: return 0x0007;
    case C::EnableOperation: return 0x000F;
    case C::DisableVoltage: return 0x0000;
    case C::QuickStop: return 0x0002;
    case C::FaultReset: return 0x0080;
    }
    return 0;
}

std::optional<DriveState> transition(DriveState from, DriveCommand command)
{
    for (const Transition& t : kTransitions)
        if (t.from == from && t.command == command)
            return t.to;
    return std::nullopt;
}

uint16_t statusBits(DriveState state)
{
    for (const StateInfo& s : kStates)
        if (s.state == state)
            return s.bits;
    return 0;
}

std::string_view stateName(DriveState state)
{
    for (const StateInfo& s : kStates)
        if (s.state == state)
            return s.name;
    // Reached only by a value that has no row in kStates.
    return "?";
}

}  // namespace kvlsim
