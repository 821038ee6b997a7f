// Test builds only (target kvl_sim_static): control over the process-wide pump system behind the
// library's C functions.
#pragma once

#include "sim/clock.h"

namespace kvlsim {

// Replaces the system with a fresh one (no connection; the default make-up, or the configuration
// file's, on the next KVL_OpenDevice) that reads clock. Keep clock alive while the library is used.
void restartLibrary(const Clock& clock);

}  // namespace kvlsim
