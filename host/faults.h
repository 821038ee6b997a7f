// The library host's own result codes: faults of the host and its channel, never of the library.
// They lie in -9100..-9199, far from the small negative codes pump libraries use (the call trace
// keeps -9000..-9099). The client answers their texts itself through KVL_GetErrorMsg, with the
// details of the last such fault (the function, the signal or exit status, the reason).
#pragma once

#include "pump/result_codes.h"

#include <cstdint>

namespace kvlhost {

enum HostError : int32_t {
    kHostErrStart = -9100,           // the host program could not be started or could not load the target
    kHostErrEnded = -9101,           // the host ended during (or before) the call: the library crashed
    kHostErrTimeout = -9102,         // no answer within KOLVANE_HOST_TIMEOUT_MS: the host was ended
    kHostErrBufferSize = -9103,      // a text buffer larger than kMaxTextSize: refused, not passed
    kHostErrProtocol = -9104,        // a malformed message or a failing channel: the host was ended
    kHostErrNotExported = -9105,     // the target library lacks the function
    kHostErrConnectionLost = -9106,  // the handle came from a host that has ended
};

// A fault's text when no details are known.
using HostFault = kvl::CodeText<const char*>;

inline constexpr HostFault kHostFaults[] = {
    {kHostErrStart, "Library host: the host program could not be started"},
    {kHostErrEnded, "Library host: the host ended during a call"},
    {kHostErrTimeout, "Library host: a call did not answer in time; the host was ended"},
    {kHostErrBufferSize, "Library host: a text buffer is larger than the host passes"},
    {kHostErrProtocol, "Library host: malformed message from the host; the host was ended"},
    {kHostErrNotExported, "Library host: the target library does not export the function"},
    {kHostErrConnectionLost, "Library host: the handle belongs to a host that has ended; disconnect and connect again"},
};
static_assert(kvl::allWithin(kHostFaults, kvl::kHostErrors), "a code of the library host lies outside its range");

// The fault of a code, or nullptr for a code that is not the host's.
constexpr const HostFault* hostFault(int32_t code) { return kvl::findCode(kHostFaults, code); }

}  // namespace kvlhost
