/*
 * Turns the rows of a flow profile into running sums of time and displacement over one cycle, and
 * answers queries about the run from those sums. The constructor builds the sums and the valve
 * state of each row, then has profileEnd work out where the run stops. The queries reduce a time
 * to a cycle number and a row through cycleAndRow. No query changes the object, so they may come
 * in any order.
 */
#include "sim/flow_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvlsim {
namespace {

constexpr double kTol = 1e-7;  // mm: positions this close to a limit count as on it
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

ProfileEnd profileEnd(const ProfileCycle& cycle, double p0, double cycles, double limitMin, double limitMax)
{
    const double lo = limitMin, hi = limitMax;
    const size_t m = cycle.v.size();
    const double cycleTime = cycle.tStart[m], net = cycle.xStart[m];
    // The piston moves at constant speed within a row, so the row boundaries in xStart include the
    // extremes of the whole cycle.
    const double lowest = *std::min_element(cycle.xStart.begin(), cycle.xStart.end());
    const double highest = *std::max_element(cycle.xStart.begin(), cycle.xStart.end());
    auto fits = [&](double k) {
        const double base = p0 + k * net;
        return base + lowest >= lo - kTol && base + highest <= hi + kTol;
    };
    // kHit is the first cycle that would leave the limits. With p0 10, lo 0, net -2 and lowest -2
    // the quotient is 4: cycle 4 just touches 0 and cycle 5 is the first to pass it. With a net of
    // 0 a cycle that fits repeats in place, so kHit stays infinite.
    double kHit = kInf;
    if (!fits(0))
        kHit = 0;
    else if (net < 0)
        kHit = std::floor((p0 + lowest - lo) / -net) + 1;
    else if (net > 0)
        kHit = std::floor((hi - p0 - highest) / net) + 1;

    double tEnd = cycles * cycleTime;  // infinite when it runs until stopped
    double pEnd = std::isfinite(tEnd) ? p0 + cycles * net : p0;
    if (kHit < cycles) {
        bool found = false;
        for (double k : {kHit - 1, kHit, kHit + 1}) {  // rounding may shift the cycle by one
            if (k < 0 || k >= cycles)
                continue;
            for (size_t i = 0; i < m && !found; ++i) {
                const double p = p0 + k * net + cycle.xStart[i];
                const double pe = p0 + k * net + cycle.xStart[i + 1];
                const double v = cycle.v[i];
                // Only the limit a row moves towards is tested, so a piston that began outside the
                // limits can travel back in.
                if ((v < 0 && pe < lo - kTol) || (v > 0 && pe > hi + kTol)) {
                    const double bound = v < 0 ? lo : hi;
                    // A row that starts past the bound gives a negative quotient; holding it at 0
                    // ends the run at the row's start.
                    tEnd = k * cycleTime + cycle.tStart[i] + std::max(0.0, (bound - p) / v);
                    pEnd = bound;
                    found = true;
                }
            }
            if (found)
                break;
        }
    }
    return {tEnd, std::clamp(pEnd, std::min(lo, p0), std::max(hi, p0))};
}

FlowProfileRun::FlowProfileRun(const std::vector<ProfileRow>& rows, const ProfileStart& start)
    : startValve_(start.valveAtOutput ? 1 : 0),
      firstRow_(start.firstRow),
      cycles_(start.cycles == 0 ? kInf : start.cycles),
      t0_(start.t0),
      p0_(start.p0),
      limitMin_(start.limitMin),
      limitMax_(start.limitMax)
{
    double tSum = 0, xSum = 0;
    int effective = -1;
    for (size_t i = static_cast<size_t>(start.firstRow); i < rows.size(); ++i) {
        const ProfileRow& row = rows[i];
        // 100 µl/s through 50 mm² is 2 mm/s, as 1 µl is 1 mm³. A capped row keeps its duration and
        // so moves less volume.
        const double speed = std::min(std::abs(row.flow) / start.area, start.maxSpeed);
        const double v = row.flow > 0 ? -speed : row.flow < 0 ? speed : 0.0;
        int demand = -1;  // 1 to the output, 0 to the reservoir, -1 unchanged
        if (start.valveAutomatic)
            demand = v < 0 ? 1 : v > 0 ? 0 : -1;
        else
            demand = row.valve == 0 ? 1 : row.valve == 1 ? 0 : -1;
        // A row without a demand inherits the last one; -1 remains until some row has made one.
        if (demand >= 0)
            effective = demand;
        cycle_.tStart.push_back(tSum);
        cycle_.xStart.push_back(xSum);
        cycle_.v.push_back(v);
        valve_.push_back(effective);
        tSum += row.duration;
        xSum += v * row.duration;
    }
    cycle_.tStart.push_back(tSum);
    cycle_.xStart.push_back(xSum);
    lastValve_ = effective;

    const ProfileEnd end = profileEnd(cycle_, p0_, cycles_, limitMin_, limitMax_);
    tEnd_ = t0_ + end.t;
    pEnd_ = end.p;
}

// With row starts of 0, 2 and 5 s and a cycle time of 6 s, tau 14 falls in cycle 2 at r = 2, which
// is row 1: a time on a boundary belongs to the later row.
void FlowProfileRun::cycleAndRow(double tau, double& k, size_t& row) const
{
    const size_t m = cycle_.v.size();
    const double cycleTime = cycle_.tStart[m];
    k = std::floor(tau / cycleTime);
    if (k >= cycles_) {  // at the very end of the last cycle
        k = cycles_ - 1;
        row = m - 1;
        return;
    }
    const double r = tau - k * cycleTime;
    auto it = std::upper_bound(cycle_.tStart.begin(), cycle_.tStart.begin() + static_cast<ptrdiff_t>(m), r);
    row = it == cycle_.tStart.begin() ? 0 : static_cast<size_t>(it - cycle_.tStart.begin()) - 1;
}

double FlowProfileRun::position(double t) const
{
    if (t >= tEnd_)
        return pEnd_;
    double k = 0;
    size_t i = 0;
    const double tau = t - t0_;
    cycleAndRow(tau, k, i);
    const size_t m = cycle_.v.size();
    const double r = tau - k * cycle_.tStart[m];
    const double p = p0_ + k * cycle_.xStart[m] + cycle_.xStart[i] + cycle_.v[i] * (r - cycle_.tStart[i]);
    return std::clamp(p, std::min(limitMin_, p0_), std::max(limitMax_, p0_));
}

double FlowProfileRun::velocity(double t) const
{
    if (t >= tEnd_)
        return 0.0;
    double k = 0;
    size_t i = 0;
    cycleAndRow(t - t0_, k, i);
    return cycle_.v[i];
}

bool FlowProfileRun::valveAtOutput(double t) const
{
    double k = 0;
    size_t i = 0;
    cycleAndRow(std::min(t, tEnd_) - t0_, k, i);
    int e = valve_[i];
    // No row of this cycle has set the valve yet: a later cycle goes on with the state the cycle
    // ends in, the first with the valve's starting position.
    if (e < 0)
        e = k > 0 && lastValve_ >= 0 ? lastValve_ : startValve_;
    return e == 1;
}

void FlowProfileRun::progress(double t, int32_t& runningCycle, int32_t& activeValueIndex) const
{
    double k = 0;
    size_t i = 0;
    cycleAndRow(t - t0_, k, i);
    // Capped while still a double, since converting a value beyond the range of int32_t is
    // undefined.
    runningCycle = static_cast<int32_t>(std::min(k + 1, 2147483647.0));
    activeValueIndex = firstRow_ + static_cast<int32_t>(i);
}

FlowProfileRun::RowAt FlowProfileRun::rowAt(double t) const
{
    const double tau = std::max(0.0, t - t0_);
    RowAt at{};
    cycleAndRow(tau, at.cycle, at.row);
    const size_t m = cycle_.v.size();
    at.sinceRowStart = tau - at.cycle * cycle_.tStart[m] - cycle_.tStart[at.row];
    at.velocity = cycle_.v[at.row];
    // The first row of a later cycle follows the cycle's last row; in cycle 0 it has no
    // predecessor and the optional stays empty.
    if (at.row > 0)
        at.velocityBefore = cycle_.v[at.row - 1];
    else if (at.cycle > 0)
        at.velocityBefore = cycle_.v[m - 1];
    return at;
}

}  // namespace kvlsim
