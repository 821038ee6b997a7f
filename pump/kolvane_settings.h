// The settings of the pump libraries in the environment, one row each: the variable's name, its
// default (nullptr: none to name) and what it sets. The program's --help prints this table, the build
// writes it into the program's manual page (packaging/manual_settings.cpp), and the command-line
// tests read the names from it and check that the README names each; a row added here is a setting
// of the program's help and manual page.
#pragma once

#include <string>

namespace kvl {

struct Setting {
    const char* name;
    const char* defaultValue;  // printed as "(default: ...)" after the meaning
    const char* meaning;
};

// A setting's meaning and its default as the program's help and manual page give it:
// "library host: ... (default: 30000)".
inline std::string describe(const Setting& setting)
{
    std::string text = setting.meaning;
    if (setting.defaultValue)
        text += std::string(" (default: ") + setting.defaultValue + ")";
    return text;
}

// One row per line starting with {"KOLVANE_...", which is how the build reads the names.
inline constexpr Setting kSettings[] = {
    {"KOLVANE_SIM_CONFIG", nullptr,
     "simulator: its configuration file, read at every connect (unset or empty: the built-in three units, "
     "powered up disabled and uncalibrated; a file with the line 'start = ready' starts them calibrated and "
     "enabled)"},
    {"KOLVANE_TRACE_TARGET", "the simulator in the folder above the trace library",
     "call trace: the pump library it forwards to"},
    {"KOLVANE_TRACE_FILE", "a file named after the start time, in the current folder",
     "call trace: the file it writes"},
    {"KOLVANE_TRACE_FORMAT", "jsonl", "call trace: jsonl or text"},
    {"KOLVANE_HOST_PROGRAM", "kolvane-dll-host beside the client, else in the folder above it",
     "library host: the host program the client starts"},
    {"KOLVANE_HOST_TARGET", "the simulator in the folder above the client",
     "library host: the pump library the host loads"},
    {"KOLVANE_HOST_TIMEOUT_MS", "30000",
     "library host: how long a call may take, in milliseconds, before the host is ended"},
    {"KOLVANE_REPLAY_FILE", nullptr, "replay: the call trace (JSON Lines) whose recorded answers it gives"},
    {"KOLVANE_REPLAY_MODE", "strict",
     "replay: strict (every call in the recorded order) or following (the commands in order, the queries "
     "at any pace)"},
    {"KOLVANE_REPLAY_PACE", "none", "replay: recorded (waits between calls as the recording did) or none"},
};

}  // namespace kvl
