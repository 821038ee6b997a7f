#include "sim/dosing_unit.h"

#include "sim/drive_limits.h"
#include "sim/errors.h"
#include "sim/measure_units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace kvlsim {
namespace {

constexpr double kTol = 1e-7;  // mm: targets this close to a limit count as on it
constexpr double kInf = std::numeric_limits<double>::infinity();


}  // namespace

DosingUnit::DosingUnit(const UnitConfig& c, const Clock& clock)
    : clock_(clock),
      valve_(c.valve),
      highPressure_(c.highPressure),
      innerDiameter_(c.innerDiameter),
      pistonStroke_(c.pistonStroke),
      limitMin_(c.limitMin),
      limitMax_(c.limitMax),
      speed_(c.speed),
      volumeUnit_(c.volumeUnit),
      flowUnit_(c.flowUnit),
      fault_(c.fault),
      calibrated_(c.calibrated),
      operational_(c.operational),
      pos_(c.startPosition < 0 ? c.limitMax : c.startPosition),
      homingSpeedSwitch_(static_cast<uint32_t>(std::lround(c.speed * 500.0))),
      homingSpeedZero_(static_cast<uint32_t>(std::lround(c.speed * 100.0)))
{
}

double DosingUnit::area() const { return std::numbers::pi * innerDiameter_ * innerDiameter_ / 4.0; }

// ---- units of measure ----

int32_t DosingUnit::setVolumeUnit(int32_t index)
{
    if (!kvlsim::volumeUnit(index))
        return kErrMeasureUnitIndex;
    volumeUnit_ = index;
    return kOk;
}

int32_t DosingUnit::setFlowUnit(int32_t index)
{
    if (!kvlsim::flowUnit(index))
        return kErrMeasureUnitIndex;
    flowUnit_ = index;
    return kOk;
}

// ---- geometry ----

void DosingUnit::syringeParam(double& innerDiameter, double& pistonStroke) const
{
    innerDiameter = innerDiameter_;
    pistonStroke = pistonStroke_;
}

int32_t DosingUnit::setSyringeParam(double innerDiameter, double pistonStroke)
{
    if (!std::isfinite(innerDiameter) || !std::isfinite(pistonStroke))
        return kErrNotFinite;
    if (!kInnerDiameterRange.contains(innerDiameter) || !kPistonStrokeRange.contains(pistonStroke))
        return kErrGeometry;
    settle(now());
    if (motion_.kind != Motion::None)
        return kErrMoving;
    innerDiameter_ = innerDiameter;
    pistonStroke_ = pistonStroke;
    // A shorter syringe pulls the limits and the piston in with it.
    limitMax_ = std::min(limitMax_, pistonStroke);
    if (limitMin_ >= limitMax_)
        limitMin_ = kLowestLimit;
    pos_ = std::min(pos_, pistonStroke);
    return kOk;
}

void DosingUnit::syringeLimits(double& limitMin, double& limitMax) const
{
    limitMin = limitMin_;
    limitMax = limitMax_;
}

int32_t DosingUnit::setSyringeLimits(double limitMin, double limitMax)
{
    if (!std::isfinite(limitMin) || !std::isfinite(limitMax))
        return kErrNotFinite;
    if (!(limitMin >= kLowestLimit && limitMin < limitMax && limitMax <= pistonStroke_))
        return kErrLimits;
    settle(now());
    if (motion_.kind != Motion::None)
        return kErrMoving;
    limitMin_ = limitMin;
    limitMax_ = limitMax;
    return kOk;
}

double DosingUnit::levelMin() const { return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * limitMin_); }
double DosingUnit::levelMax() const { return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * limitMax_); }
double DosingUnit::flowRateMax() const { return kvlsim::flowUnit(flowUnit_)->fromBase(area() * speed_); }

// ---- motion core ----

void DosingUnit::settle(double t)
{
    if (calibrating_ && t >= calibrationEnd_) {
        calibrating_ = false;
        calibrated_ = true;
    }
    if (motion_.kind != Motion::None && t >= motion_.tEnd) {
        valveToOutput_ = valveAt(motion_.tEnd);
        pos_ = motion_.pEnd;
        if (motion_.kind == Motion::Homing)
            homed_ = true;
        motion_.kind = Motion::None;
    }
}

void DosingUnit::halt(double t)
{
    settle(t);
    if (motion_.kind == Motion::None)
        return;
    valveToOutput_ = valveAt(t);
    pos_ = positionAt(t);
    motion_.kind = Motion::None;
}

void DosingUnit::profileRowAt(double tau, double& k, size_t& row) const
{
    const size_t m = plan_.v.size();
    const double cycleTime = plan_.tStart[m];
    k = std::floor(tau / cycleTime);
    if (k >= plan_.cycles) {  // at the very end of the last cycle
        k = plan_.cycles - 1;
        row = m - 1;
        return;
    }
    const double r = tau - k * cycleTime;
    auto it = std::upper_bound(plan_.tStart.begin(), plan_.tStart.begin() + static_cast<ptrdiff_t>(m), r);
    row = it == plan_.tStart.begin() ? 0 : static_cast<size_t>(it - plan_.tStart.begin()) - 1;
}

double DosingUnit::positionAt(double t) const
{
    switch (motion_.kind) {
    case Motion::None:
        return pos_;
    case Motion::Linear:
    case Motion::Homing:
        return t >= motion_.tEnd ? motion_.pEnd : motion_.p0 + motion_.v * (t - motion_.t0);
    case Motion::Profile: {
        if (t >= motion_.tEnd)
            return motion_.pEnd;
        double k = 0;
        size_t i = 0;
        const double tau = t - motion_.t0;
        profileRowAt(tau, k, i);
        const size_t m = plan_.v.size();
        const double r = tau - k * plan_.tStart[m];
        const double p = motion_.p0 + k * plan_.xStart[m] + plan_.xStart[i] + plan_.v[i] * (r - plan_.tStart[i]);
        return std::clamp(p, std::min(limitMin_, motion_.p0), std::max(limitMax_, motion_.p0));
    }
    }
    return pos_;
}

double DosingUnit::velocityAt(double t) const
{
    if (motion_.kind == Motion::None || t >= motion_.tEnd)
        return 0.0;
    if (motion_.kind != Motion::Profile)
        return motion_.v;
    double k = 0;
    size_t i = 0;
    profileRowAt(t - motion_.t0, k, i);
    return plan_.v[i];
}

bool DosingUnit::valveAt(double t) const
{
    if (!valve_)
        return false;
    switch (motion_.kind) {
    case Motion::None:
        return valveToOutput_;
    case Motion::Linear:
    case Motion::Homing:
        // Automatic mode: to the output while dispensing, to the reservoir while aspirating.
        return valveAutomatic_ ? motion_.v < 0 : valveToOutput_;
    case Motion::Profile: {
        double k = 0;
        size_t i = 0;
        profileRowAt(std::min(t, motion_.tEnd) - motion_.t0, k, i);
        int e = plan_.valve[i];
        if (e < 0)
            e = k > 0 && plan_.lastValve >= 0 ? plan_.lastValve : plan_.startValve;
        return e == 1;
    }
    }
    return valveToOutput_;
}

double DosingUnit::positionMm() { return positionAt(now()); }

int32_t DosingUnit::checkReady(double t)
{
    settle(t);
    if (fault_)
        return kErrFault;
    if (!operational_)
        return kErrDisabled;
    if (calibrating_)
        return kErrCalibrating;
    if (!calibrated_)
        return kErrNotCalibrated;
    return kOk;
}

// Starts a move from the current (halted) position to target at speed mm/s (> 0).
int32_t DosingUnit::startMove(double target, double speed, Motion kind, double t)
{
    const double distance = std::abs(target - pos_);
    if (distance <= 0.0) {
        pos_ = target;
        if (kind == Motion::Homing)
            homed_ = true;
        return kOk;
    }
    motion_ = {kind, t, pos_, target > pos_ ? speed : -speed, t + distance / speed, target};
    return kOk;
}

void DosingUnit::enterFault()
{
    halt(now());
    fault_ = true;
}

namespace {

// Clamps |flow| (active units) to the maximum; returns the speed in mm/s and writes the
// clamped magnitude, with the sign kept when keepSign, back into flow.
double flowToSpeed(double& flow, bool keepSign, const MeasureUnit& unit, double area, double maxSpeed)
{
    double magnitude = std::abs(flow);
    double speed = unit.toBase(magnitude) / area;
    if (speed > maxSpeed) {
        speed = maxSpeed;
        magnitude = unit.fromBase(maxSpeed * area);
    }
    flow = keepSign && flow < 0 ? -magnitude : magnitude;
    return speed;
}

}  // namespace

// The common path of every motion command: the flow checked, the drive ready, a running motion
// halted where it is; then the target from the present position (a target may refuse), the flow
// clamped to the drive's speed and written back, and the move started.
template <typename Target>
int32_t DosingUnit::moveAtFlow(double& flow, bool keepSign, Target target)
{
    if (!std::isfinite(flow))
        return kErrNotFinite;
    if (flow == 0.0)
        return kErrFlowZero;
    const double t = now();
    if (int32_t r = checkReady(t))
        return r;
    halt(t);
    double to = 0.0;
    if (int32_t r = target(to))
        return r;
    const double speed = flowToSpeed(flow, keepSign, *kvlsim::flowUnit(flowUnit_), area(), speed_);
    return startMove(to, speed, Motion::Linear, t);
}

// A target beyond a limit is refused and faults the unit; one within the tolerance is taken as the limit.
int32_t DosingUnit::limitedTarget(double target, double& to)
{
    if (target < limitMin_ - kTol || target > limitMax_ + kTol) {
        enterFault();
        return kErrBeyondLimit;
    }
    to = std::clamp(target, limitMin_, limitMax_);
    return kOk;
}

int32_t DosingUnit::doseVolume(double& volume, double& flow)
{
    if (!std::isfinite(volume))
        return kErrNotFinite;
    return moveAtFlow(flow, false, [&](double& to) {
        // A positive volume is dispensed: the piston moves towards the empty end.
        return limitedTarget(pos_ - kvlsim::volumeUnit(volumeUnit_)->toBase(volume) / area(), to);
    });
}

int32_t DosingUnit::generateFlow(double& flow)
{
    return moveAtFlow(flow, true, [&](double& to) {
        to = flow > 0 ? std::min(pos_, limitMin_) : std::max(pos_, limitMax_);
        return kOk;
    });
}

int32_t DosingUnit::setSyringeLevel(double& level, double& flow)
{
    if (!std::isfinite(level))
        return kErrNotFinite;
    return moveAtFlow(flow, false, [&](double& to) {
        const MeasureUnit& vu = *kvlsim::volumeUnit(volumeUnit_);
        const double target = vu.toBase(level) / area();
        const int32_t r = limitedTarget(target, to);
        if (r == kOk && to != target)
            level = vu.fromBase(to * area());
        return r;
    });
}

int32_t DosingUnit::emptySyringe(double& flow)
{
    return moveAtFlow(flow, false, [&](double& to) {
        to = std::min(pos_, limitMin_);
        return kOk;
    });
}

int32_t DosingUnit::refillSyringe(double& flow)
{
    return moveAtFlow(flow, false, [&](double& to) {
        to = std::max(pos_, limitMax_);
        return kOk;
    });
}

int32_t DosingUnit::stop()
{
    halt(now());
    return kOk;
}

// ---- drive state ----

int32_t DosingUnit::calibrate()
{
    const double t = now();
    settle(t);
    if (fault_)
        return kErrFault;
    if (!operational_)
        return kErrDisabled;
    halt(t);
    calibrating_ = true;
    calibrated_ = false;
    calibrationEnd_ = t + kCalibrationSeconds;
    return kOk;
}

int32_t DosingUnit::clearFault()
{
    settle(now());
    fault_ = false;
    return kOk;
}

int32_t DosingUnit::setOperational()
{
    settle(now());
    if (fault_)
        return kErrFault;
    operational_ = true;
    return kOk;
}

int32_t DosingUnit::setDisabled()
{
    halt(now());
    calibrating_ = false;  // an interrupted calibration leaves the unit uncalibrated
    operational_ = false;
    return kOk;
}

int32_t DosingUnit::findHome(int32_t method)
{
    const std::optional<HomingTarget> target = homingTarget(method);
    if (!target)
        return kErrHomingMethod;
    const double t = now();
    if (int32_t r = checkReady(t))
        return r;
    halt(t);
    homingMethod_ = static_cast<int8_t>(method);
    if (*target == HomingTarget::PresentPosition) {
        homed_ = true;
        return kOk;
    }
    homed_ = false;
    const double speed = std::min(homingSpeedSwitch_ / 1000.0, speed_);
    return startMove(*target == HomingTarget::LowerLimit ? limitMin_ : limitMax_, speed, Motion::Homing, t);
}

// ---- valve ----

int32_t DosingUnit::isValveAutomaticOn() const
{
    if (!valve_)
        return kErrNoValve;
    return valveAutomatic_ ? 1 : 0;
}

int32_t DosingUnit::isInvertedValveSwitchingOn() const
{
    if (!valve_)
        return kErrNoValve;
    return valveInverted_ ? 1 : 0;
}

int32_t DosingUnit::isValveSwitchedToOutput()
{
    if (!valve_)
        return kErrNoValve;
    const double t = now();
    settle(t);
    return valveAt(t) ? 1 : 0;
}

int32_t DosingUnit::setValveAutomatic(uint8_t on)
{
    if (!valve_)
        return kErrNoValve;
    if (on > 1)
        return kErrValueRange;
    const double t = now();
    settle(t);
    valveToOutput_ = valveAt(t);  // the valve stays where it is at the moment of the change
    valveAutomatic_ = on != 0;
    return kOk;
}

int32_t DosingUnit::setInvertedValveSwitching(uint8_t on)
{
    if (!valve_)
        return kErrNoValve;
    if (on > 1)
        return kErrValueRange;
    valveInverted_ = on != 0;
    return kOk;
}

int32_t DosingUnit::switchValve(uint8_t toOutput)
{
    if (!valve_)
        return kErrNoValve;
    if (toOutput > 1)
        return kErrValueRange;
    const double t = now();
    settle(t);
    const bool wanted = toOutput != 0;
    if (valveAt(t) == wanted)  // already there: always granted
        return wanted ? 1 : 0;
    if (fault_)
        return kErrFault;
    if (motion_.kind != Motion::None)
        return kErrValveMoving;
    valveToOutput_ = wanted;
    return wanted ? 1 : 0;
}

// ---- readings ----

double DosingUnit::levelIs()
{
    const double t = now();
    settle(t);
    return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * positionAt(t));
}

double DosingUnit::flowRateIs()
{
    const double t = now();
    settle(t);
    // A unit at rest reports a flow of plain zero, never a negative zero.
    return kvlsim::flowUnit(flowUnit_)->fromBase(-velocityAt(t) * area()) + 0.0;
}

int16_t DosingUnit::currentIs()
{
    const double t = now();
    settle(t);
    if (!operational_ || fault_)
        return 0;
    if (calibrating_)
        return 250;
    // Holding current plus a part rising with speed (mA).
    const double ratio = std::abs(velocityAt(t)) / speed_;
    return static_cast<int16_t>(std::lround(120.0 + 380.0 * std::min(ratio, 1.0)));
}

int32_t DosingUnit::pressureIs(float& bar)
{
    if (!highPressure_)
        return kErrNoPressureModule;
    const double t = now();
    settle(t);
    const double ratio = std::min(std::abs(velocityAt(t)) / speed_, 1.0);
    const double v = velocityAt(t);
    double p = 1.0;  // ambient
    if (v < 0)
        p = 1.0 + 150.0 * ratio;  // dispensing pushes against the line
    else if (v > 0)
        p = std::max(0.1, 1.0 - 0.9 * ratio);
    bar = static_cast<float>(p);
    return kOk;
}

int32_t DosingUnit::analogInput(int32_t channel, int16_t& millivolts)
{
    const double t = now();
    settle(t);
    double mv = 0;
    if (channel == 0)  // a sensor signal swinging slowly around 2.5 V
        mv = 2500.0 + 500.0 * std::sin(2.0 * std::numbers::pi * t / 10.0);
    else if (channel == 1)  // a level sensor, 0 to 10 V over the piston stroke
        mv = 10000.0 * positionAt(t) / pistonStroke_;
    else
        return kErrAnalogChannel;
    millivolts = static_cast<int16_t>(std::clamp(std::lround(mv), -32768L, 32767L));
    return kOk;
}

uint16_t DosingUnit::digitalInputs()
{
    const double t = now();
    settle(t);
    const double p = positionAt(t);
    uint16_t w = outputs_;  // the general-purpose outputs are looped back
    if (valve_ && (valveAt(t) != valveInverted_))
        w |= 0x0001;  // valve physically at the output port
    if (p <= limitMin_ + kTol)
        w |= 0x0002;
    if (p >= limitMax_ - kTol)
        w |= 0x0004;
    return w;
}

int32_t DosingUnit::writeDigitalOutputs(uint32_t word)
{
    if ((word & ~0xF800u) != 0)
        return kErrDigitalOutputs;
    outputs_ = static_cast<uint16_t>(word);
    return kOk;
}

// ---- state queries ----

int32_t DosingUnit::isDosingFinished()
{
    settle(now());
    return motion_.kind == Motion::None ? 1 : 0;
}

int32_t DosingUnit::isCalibrationFinished()
{
    settle(now());
    return calibrated_ && !calibrating_ ? 1 : 0;
}

int32_t DosingUnit::isOperational()
{
    settle(now());
    return operational_ && !fault_ ? 1 : 0;
}

int32_t DosingUnit::isInFaultState()
{
    settle(now());
    return fault_ ? 1 : 0;
}

// ---- flow profile ----

int32_t DosingUnit::clearFlowProfile()
{
    profile_.clear();
    return kOk;
}

int32_t DosingUnit::addFlowProfileValue(double flow, int32_t timeUnit, int32_t duration, int32_t valve)
{
    static constexpr double kTimeUnits[] = {0.001, 0.1, 1.0, 60.0};
    if (!std::isfinite(flow))
        return kErrNotFinite;
    if (timeUnit < 0 || timeUnit > 3 || duration < 1 || duration > 1000000 ||
        !(valve == 0 || valve == 1 || valve == 255))
        return kErrProfileRow;
    if (profile_.size() >= kMaxProfileRows)
        return kErrProfileFull;
    profile_.push_back({kvlsim::flowUnit(flowUnit_)->toBase(flow), duration * kTimeUnits[timeUnit], valve});
    return kOk;
}

int32_t DosingUnit::startFlowProfile(int32_t firstRow, int32_t cycles)
{
    if (profile_.empty())
        return kErrProfileEmpty;
    if (firstRow < 0 || static_cast<size_t>(firstRow) >= profile_.size() || cycles < 0)
        return kErrValueRange;
    const double t = now();
    if (int32_t r = checkReady(t))
        return r;
    halt(t);

    ProfilePlan plan;
    plan.firstRow = firstRow;
    plan.cycles = cycles == 0 ? kInf : cycles;
    plan.startValve = valveToOutput_ ? 1 : 0;
    double tSum = 0, xSum = 0;
    int effective = -1;
    for (size_t i = static_cast<size_t>(firstRow); i < profile_.size(); ++i) {
        const ProfileRow& row = profile_[i];
        const double speed = std::min(std::abs(row.flow) / area(), speed_);
        const double v = row.flow > 0 ? -speed : row.flow < 0 ? speed : 0.0;
        int demand = -1;  // 1 to the output, 0 to the reservoir, -1 unchanged
        if (valveAutomatic_)
            demand = v < 0 ? 1 : v > 0 ? 0 : -1;
        else
            demand = row.valve == 0 ? 1 : row.valve == 1 ? 0 : -1;
        if (demand >= 0)
            effective = demand;
        plan.tStart.push_back(tSum);
        plan.xStart.push_back(xSum);
        plan.v.push_back(v);
        plan.valve.push_back(effective);
        tSum += row.duration;
        xSum += v * row.duration;
    }
    plan.tStart.push_back(tSum);
    plan.xStart.push_back(xSum);
    plan.lastValve = effective;

    // The profile ends after its cycles, or earlier where it first reaches a syringe limit.
    const double p0 = pos_, lo = limitMin_, hi = limitMax_;
    const double cycleTime = tSum, net = xSum;
    const double lowest = *std::min_element(plan.xStart.begin(), plan.xStart.end());
    const double highest = *std::max_element(plan.xStart.begin(), plan.xStart.end());
    auto fits = [&](double k) {
        const double base = p0 + k * net;
        return base + lowest >= lo - kTol && base + highest <= hi + kTol;
    };
    double kHit = kInf;
    if (!fits(0))
        kHit = 0;
    else if (net < 0)
        kHit = std::floor((p0 + lowest - lo) / -net) + 1;
    else if (net > 0)
        kHit = std::floor((hi - p0 - highest) / net) + 1;

    double tEnd = plan.cycles * cycleTime;  // infinite when it runs until stopped
    double pEnd = std::isfinite(tEnd) ? p0 + plan.cycles * net : p0;
    if (kHit < plan.cycles) {
        bool found = false;
        for (double k : {kHit - 1, kHit, kHit + 1}) {  // rounding may shift the cycle by one
            if (k < 0 || k >= plan.cycles)
                continue;
            for (size_t i = 0; i < plan.v.size() && !found; ++i) {
                const double p = p0 + k * net + plan.xStart[i];
                const double pe = p0 + k * net + plan.xStart[i + 1];
                const double v = plan.v[i];
                if ((v < 0 && pe < lo - kTol) || (v > 0 && pe > hi + kTol)) {
                    const double bound = v < 0 ? lo : hi;
                    tEnd = k * cycleTime + plan.tStart[i] + std::max(0.0, (bound - p) / v);
                    pEnd = bound;
                    found = true;
                }
            }
            if (found)
                break;
        }
    }
    plan_ = std::move(plan);
    motion_ = {Motion::Profile, t, p0, 0.0, t + tEnd, std::clamp(pEnd, std::min(lo, p0), std::max(hi, p0))};
    return kOk;
}

void DosingUnit::flowProfileState(int32_t& runningCycle, int32_t& activeValueIndex)
{
    const double t = now();
    settle(t);
    if (motion_.kind != Motion::Profile) {
        runningCycle = 0;
        activeValueIndex = 0;
        return;
    }
    double k = 0;
    size_t i = 0;
    profileRowAt(t - motion_.t0, k, i);
    runningCycle = static_cast<int32_t>(std::min(k + 1, 2147483647.0));
    activeValueIndex = plan_.firstRow + static_cast<int32_t>(i);
}

}  // namespace kvlsim
