/*
 * Finds a code's entry by linear search; no match gives nullptr.
 */
#include "host/faults.h"

namespace kvlhost {

const HostFault* hostFault(int32_t code)
{
    for (const HostFault& f : kHostFaults)
        if (f.code == code)
            return &f;
    return nullptr;
}

}  // namespace kvlhost
