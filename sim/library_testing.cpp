/*
 * Restarts the process-wide system while holding its mutex, as restart requires.
 */
#include "sim/library_testing.h"

#include "sim/library.h"

namespace kvlsim {

void restartLibrary(const Clock& clock)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.restart(clock);
}

}  // namespace kvlsim
