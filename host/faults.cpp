#include "host/faults.h"

namespace kvlhost {

const HostFault kHostFaults[7] = {
    {kHostErrStart, "kHostErrStart", "Library host: the host program could not be started"},
    {kHostErrEnded, "kHostErrEnded", "Library host: the host ended during a call"},
    {kHostErrTimeout, "kHostErrTimeout", "Library host: a call did not answer in time; the host was ended"},
    {kHostErrBufferSize, "kHostErrBufferSize", "Library host: a text buffer is larger than the host passes"},
    {kHostErrProtocol, "kHostErrProtocol", "Library host: malformed message from the host; the host was ended"},
    {kHostErrNotExported, "kHostErrNotExported", "Library host: the target library does not export the function"},
    {kHostErrConnectionLost, "kHostErrConnectionLost",
     "Library host: the handle belongs to a host that has ended; disconnect and connect again"},
};

const HostFault* hostFault(int32_t code)
{
    for (const HostFault& f : kHostFaults)
        if (f.code == code)
            return &f;
    return nullptr;
}

}  // namespace kvlhost
