/*
 * Builds a piston motion as a chain of constant-acceleration segments and evaluates it at a given
 * time. planMove and planStop append steps in time order, and each step passes its segments to
 * push, which starts them at the running end time and position. Readings look up the segment for
 * their time and leave the plan unchanged.
 */
#include "sim/motion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvlsim {

void MotionPlan::push(double duration, double v0, double a)
{
    // Drops zero, negative and NaN durations, so a phase that shrinks to nothing leaves no
    // segment.
    if (!(duration > 0.0))
        return;
    if (count_ == kMaxSegments)
        throw std::logic_error("motion plan has too many segments");
    const Segment s{end_, end_ + duration, endPosition_, v0, a};
    segments_[count_++] = s;
    end_ = s.t1;
    endPosition_ = s.endPosition();
}

void MotionPlan::dwellUntil(double t)
{
    if (t > end_)
        push(t - end_, 0.0, 0.0);
}

void MotionPlan::stop(double v, double d)
{
    if (v != 0.0)
        push(std::abs(v) / d, v, v > 0 ? -d : d);
}

void MotionPlan::moveTo(double target, double v, double speed, double a, double d)
{
    double distance = target - endPosition_;
    if (v != 0.0) {
        const bool away = distance == 0.0 || (v > 0) != (distance > 0);
        const double stopping = v * v / (2.0 * d);
        // With v = 10 and d = 50 stopping takes 1 mm, so a target 0.5 mm ahead is passed and
        // approached again from standstill.
        if (away || stopping > std::abs(distance)) {  // stand first, then come back
            stop(v, d);
            v = 0.0;
            distance = target - endPosition_;
        }
    }
    if (distance != 0.0) {
        const double s = distance > 0 ? 1.0 : -1.0;
        const double dist = std::abs(distance);
        const double u = std::abs(v);
        if (u > speed) {  // slow down to the speed, cruise, stop; fits since it could stop in time
            const double down = (u * u - speed * speed) / (2.0 * d);
            const double last = speed * speed / (2.0 * d);
            push((u - speed) / d, s * u, -s * d);
            // down + last equals the stopping distance from u, which fits into dist, so max only
            // catches rounding below zero.
            push(std::max(0.0, dist - down - last) / speed, s * speed, 0.0);
            push(speed / d, s * speed, -s * d);
        } else {
            const double up = (speed * speed - u * u) / (2.0 * a);
            const double last = speed * speed / (2.0 * d);
            if (up + last <= dist) {  // trapezoid
                // From standstill over 5 mm with speed 10 and a = d = 50: 0.2 s up, 0.3 s cruise,
                // 0.2 s down.
                push((speed - u) / a, s * u, s * a);
                push((dist - up - last) / speed, s * speed, 0.0);
                push(speed / d, s * speed, -s * d);
            } else {  // triangle: the peak where speeding up and slowing down meet
                // Over 1 mm with the same values the peak is sqrt(1 / 0.02), about 7.07.
                const double peak =
                    std::max(u, std::sqrt((dist + u * u / (2.0 * a)) / (1.0 / (2.0 * a) + 1.0 / (2.0 * d))));
                push((peak - u) / a, s * u, s * a);
                push(peak / d, s * peak, -s * d);
            }
        }
    }
    endPosition_ = target;  // exactly, whatever the rounding of the segments
}

const Segment* MotionPlan::at(double t) const
{
    if (t < start_ || t >= end_)
        return nullptr;
    // Segments join without gaps, so the first one ending after t holds it; a joint belongs to the
    // later segment.
    for (size_t i = 0; i < count_; ++i)
        if (t < segments_[i].t1)
            return &segments_[i];
    return nullptr;
}

double MotionPlan::position(double t) const
{
    if (t >= end_)
        return endPosition_;
    if (t <= start_)
        return count_ ? segments_[0].p0 : endPosition_;
    const Segment* s = at(t);
    return s ? s->position(t) : endPosition_;
}

double MotionPlan::velocity(double t) const
{
    const Segment* s = at(t);
    return s ? s->velocity(t) : 0.0;
}

MotionPlan planMove(double t, double p, double v, double target, double speed, double a, double d,
                    double notBefore)
{
    MotionPlan plan(t, p);
    if (notBefore > t) {
        plan.stop(v, d);
        // Otherwise moveTo would start from a speed the piston no longer has.
        v = 0.0;
        plan.dwellUntil(notBefore);
    }
    plan.moveTo(target, v, speed, a, d);
    return plan;
}

MotionPlan planStop(double t, double p, double v, double d)
{
    MotionPlan plan(t, p);
    plan.stop(v, d);
    return plan;
}

}  // namespace kvlsim
