// The one process-wide pump system behind the library's C functions, with the mutex every call
// holds. It runs on the steady clock; a test build can restart it under another clock.
#pragma once

#include "sim/clock.h"
#include "sim/pump_system.h"

#include <mutex>
#include <optional>

namespace kvlsim {

class Library {
public:
    Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::mutex mutex;
    PumpSystem& system() { return *system_; }
    // A fresh system (no connection, default make-up on the next open) reading clock. The caller
    // holds the mutex and keeps clock alive as long as the system uses it.
    void restart(const Clock& clock);

private:
    SteadyClock steadyClock_;
    std::optional<PumpSystem> system_;
};

Library& library();

}  // namespace kvlsim
