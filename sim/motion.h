// The piston's motion as a few closed-form segments of constant acceleration, each with its start
// time: accelerate, cruise, decelerate, and a dwell where the piston waits (for the valve). A new
// command plans anew from the present position and velocity; every reading evaluates the plan at
// the clock's time, so its cost does not depend on how long the pumps have run.
//
// Positions are in mm of piston travel from the empty end, velocities in mm/s (positive raises
// the level), accelerations in mm/s². No segment's velocity changes sign: a reversal is a
// deceleration to standstill followed by an acceleration the other way.
#pragma once

#include <array>
#include <cstddef>

namespace kvlsim {

struct Segment {
    double t0;  // s, when it begins
    double t1;  // s, when it ends
    double p0;  // mm at t0
    double v0;  // mm/s at t0
    double a;   // mm/s², constant over the segment

    double position(double t) const
    {
        const double tau = t - t0;
        return p0 + (v0 + 0.5 * a * tau) * tau;
    }
    double velocity(double t) const { return v0 + a * (t - t0); }
    double endPosition() const { return position(t1); }
    double endVelocity() const { return velocity(t1); }
};

class MotionPlan {
public:
    static constexpr size_t kMaxSegments = 12;

    // A piston standing at p from time t.
    MotionPlan(double t, double p) : start_(t), end_(t), endPosition_(p) {}
    MotionPlan() : MotionPlan(0.0, 0.0) {}

    // The plan's own steps, appended at its end (standstill unless the last step left it moving):
    // wait until t (nothing when t is not later than the end);
    void dwellUntil(double t);
    // stop on deceleration d (> 0) from the velocity v with which the plan begins (only as its
    // first step: see startingAt);
    void stop(double v, double d);
    // move to target with at most speed (> 0), accelerating with a and decelerating with d
    // (both > 0), from the plan's end and the velocity v there; ends standing exactly at target.
    void moveTo(double target, double v, double speed, double a, double d);

    // Evaluated at any time: before the start the start's values, after the end the end position.
    double position(double t) const;
    double velocity(double t) const;
    double start() const { return start_; }
    double end() const { return end_; }
    double endPosition() const { return endPosition_; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const Segment& operator[](size_t i) const { return segments_[i]; }
    // The segment running at t, or nullptr before the start and from the end on.
    const Segment* at(double t) const;

private:
    void push(double duration, double v0, double a);

    std::array<Segment, kMaxSegments> segments_{};
    size_t count_ = 0;
    double start_;
    double end_;
    double endPosition_;
};

// The plan for a command given at t to a piston at p moving with v: reach target at speed with
// accelerations a (speeding up) and d (slowing down), after waiting until notBefore while standing
// (a moving piston first stops on d). When the piston moves away from the target, or cannot stop
// before it, it first decelerates to standstill and comes back.
MotionPlan planMove(double t, double p, double v, double target, double speed, double a, double d,
                    double notBefore = 0.0);
// The plan for stopping on deceleration d.
MotionPlan planStop(double t, double p, double v, double d);

}  // namespace kvlsim
