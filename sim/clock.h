// The time base of the simulated pump system. Every motion is computed from the elapsed time since
// it began, so a fake clock makes the whole system deterministic in tests.
#pragma once

#include <chrono>

namespace kvlsim {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary, fixed origin; never decreases.
    virtual double now() const = 0;
};

class SteadyClock final : public Clock {
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    }

private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    double now() const override { return t_; }
    void advance(double seconds) { t_ += seconds; }
    void set(double seconds) { t_ = seconds; }

private:
    double t_ = 0.0;
};

}  // namespace kvlsim
