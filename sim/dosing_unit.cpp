/*
 * Simulates one syringe drive with its valve, pressure and drive state, without a thread or tick:
 * a command becomes a plan of motion, and readings work out position, speed and pressure from it
 * for the present time. Events due in between, such as the end of a motion, a trip or a lost
 * heartbeat, are caught up in order by settle, which has to run before the state is relied on.
 * motion_ tells whether plan_ or the flow profile run_ holds the truth. Code that swaps the plan
 * must first save what is computed from the old one.
 */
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

// Keeps three decimals as a whole number, mm/s as µm/s: 2.5 becomes 2500. The homing speeds are
// divided by 1000 again where they are used.
uint32_t micro(double v) { return static_cast<uint32_t>(std::lround(v * 1000.0)); }

bool inFault(DriveState s) { return s == DriveState::FaultReactionActive || s == DriveState::Fault; }
// The power stage is on: the motor holds or moves the piston.
bool powered(DriveState s)
{
    return s == DriveState::OperationEnabled || s == DriveState::QuickStopActive ||
           s == DriveState::FaultReactionActive;
}

// The pressure of a first-order line over tau seconds from p towards a steady value that moves
// linearly from steady0 with slope (bar/s), with time constant tc.
double relax(double p, double steady0, double slope, double tau, double tc)
{
    // At tau = 0 the exponential is 1 and the result is p. For a long tau the pressure trails the
    // moving steady value by slope * tc; with slope 0 it just settles at steady0.
    const double e = std::exp(-tau / tc);
    return steady0 + slope * tau - slope * tc + (p - steady0 + slope * tc) * e;
}

// The piston moves towards the empty end somewhere along the segment.
bool dispenses(const Segment& s) { return s.v0 < 0 || s.endVelocity() < 0; }

// The first x in [lo, hi] where f reaches limit, given that f(lo) < limit <= f(hi) and f is
// monotone on [lo, hi].
template <typename F>
double bisect(F f, double lo, double hi, double limit)
{
    // f(hi) is at or above the limit throughout, so the returned end is not short of it. The count
    // bounds the loop should rounding keep hi and lo further apart than 1e-12.
    for (int i = 0; i < 100 && hi - lo > 1e-12; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) >= limit ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

// Starts at rest: at limitMax when the configured start is negative, else where it says. A fault
// wins over operational, both in the state and in the controlword. The homing speeds are half and
// a tenth of the speed limit, so 5 mm/s gives 2500 and 500 µm/s.
DosingUnit::DosingUnit(const UnitConfig& c, const Clock& clock, Link* link)
    : clock_(clock),
      link_(link),
      valve_(c.valve),
      highPressure_(c.highPressure),
      innerDiameter_(c.innerDiameter),
      pistonStroke_(c.pistonStroke),
      limitMin_(c.limitMin),
      limitMax_(c.limitMax),
      speed_(c.speed),
      volumeUnit_(c.volumeUnit),
      flowUnit_(c.flowUnit),
      serial_(c.serial),
      state_(c.fault ? DriveState::Fault
                     : c.operational ? DriveState::OperationEnabled : DriveState::SwitchOnDisabled),
      calibrated_(c.calibrated),
      controlword_(c.operational && !c.fault ? 0x000F : 0x0000),
      valveSwitchTime_(c.valveSwitchTime),
      plan_(clock.now(), c.startPosition < 0 ? c.limitMax : c.startPosition),
      tripAt_(kInf),
      pressureT0_(clock.now()),
      pressureTau_(c.pressureTimeConstant),
      compliance_(c.compliance),
      pressureLimit_(c.pressureLimit),
      outletBlocked_(c.outletBlocked),
      homingSpeedSwitch_(micro(c.speed * 0.5)),
      homingSpeedZero_(micro(c.speed * 0.1)),
      profileAcceleration_(micro(c.acceleration)),
      profileDeceleration_(micro(c.acceleration)),
      quickStopDeceleration_(micro(c.quickStopDeceleration))
{
    if (c.fault) {
        faultCode_ = c.faultCode ? c.faultCode : kEmcyGeneric;
        history_.push_front(faultCode_);
    }
    // Minus infinity means that no switch is under way, whatever the clock reads.
    valveArrives_ = -kInf;
}

// In mm², so that area times mm is a volume in µl and area times mm/s a flow in µl/s, the base
// units of measure. A bore of 14.57 mm gives 166.7 mm², and a 60 mm stroke then holds about 10 ml.
double DosingUnit::area() const { return std::numbers::pi * innerDiameter_ * innerDiameter_ / 4.0; }

// ---- units of measure ----

int32_t DosingUnit::setVolumeUnit(int32_t index)
{
    // An unknown index leaves the old unit in place, so the lookups elsewhere use the result
    // without a null check. The piston is kept in mm, so a change of unit moves nothing.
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
    const double t = settleNow();
    if (motion_ != Motion::None)
        return kErrMoving;
    // With the piston at 60 mm a stroke of 30 mm is refused; the piston has to be moved first.
    if (pistonStroke < positionAt(t) - kTol)  // a parameter cannot move the piston
        return kErrStrokeShort;
    // Before the new geometry, since pressureAt works with the old area and plan.
    rebasePressure(t);
    innerDiameter_ = innerDiameter;
    pistonStroke_ = pistonStroke;
    // A shorter syringe pulls the limits in with it.
    limitMax_ = std::min(limitMax_, pistonStroke);
    // Limits of 40 to 60 with a new stroke of 30 would become 40 to 30, so the lower one falls
    // back to the lowest.
    if (limitMin_ >= limitMax_)
        limitMin_ = kLowestLimit;
    plan_ = MotionPlan(t, std::min(positionAt(t), pistonStroke));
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
    // The piston's own position is not compared, so it may stand outside the new limits; the moves
    // that run to a limit allow for that.
    if (!(limitMin >= kLowestLimit && limitMin < limitMax && limitMax <= pistonStroke_))
        return kErrLimits;
    settleNow();
    if (motion_ != Motion::None)
        return kErrMoving;
    limitMin_ = limitMin;
    limitMax_ = limitMax;
    return kOk;
}

double DosingUnit::levelMin() const { return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * limitMin_); }
double DosingUnit::levelMax() const { return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * limitMax_); }
// At 14.57 mm and 5 mm/s this is 833.6 µl/s, or 50 ml/min.
double DosingUnit::flowRateMax() const { return kvlsim::flowUnit(flowUnit_)->fromBase(area() * speed_); }

// ---- events ----

double DosingUnit::nextEvent() const
{
    double next = kInf;
    if (motion_ == Motion::Profile)
        next = run_.end();
    else if (motion_ != Motion::None)
        next = plan_.end();
    next = std::min(next, tripAt_);
    // linkChecked_ remembers the loss already handled, so one loss counts once. The low 16 bits of
    // the heartbeat entry are the time in ms: 500 puts the event half a second after the loss.
    if (link_ && std::isfinite(link_->lostAt) && linkChecked_ != link_->lostAt) {
        const double consumer = (consumerHeartbeat_ & 0xFFFF) / 1000.0;
        if (consumer > 0)  // a consumer time of 0 does not watch the heartbeat
            next = std::min(next, link_->lostAt + consumer);
    }
    return next;
}

// Handles the events up to and including t, oldest first, each at its own time te and not at t. A
// stop caused by a trip two seconds ago thus starts from the place and speed of that moment, and
// its end may be handled in the same call.
void DosingUnit::settle(double t)
{
    for (;;) {
        const double te = nextEvent();
        if (te > t)
            return;
        // A trip goes before a motion that ends at the same time. It is cleared before fault()
        // runs, so it cannot come up again.
        if (tripAt_ <= te) {
            const uint16_t code = tripCode_;
            tripAt_ = kInf;
            fault(code, te);
        } else if (motion_ != Motion::None && te >= (motion_ == Motion::Profile ? run_.end() : plan_.end())) {
            motionEnded(te);
        } else {  // the master's heartbeat has not come for the consumer time
            // Marked even when the state takes no fault from it, or the loop would find the same
            // event for ever.
            linkChecked_ = link_->lostAt;
            if (state_ == DriveState::OperationEnabled || state_ == DriveState::QuickStopActive)
                fault(kEmcyHeartbeat, te);
        }
    }
}

// Takes the drive from a finished motion to rest. Only a reference run calibrates; a homing run
// just reports success. A stop that belonged to a fault reaction completes the change to Fault,
// while QuickStopActive stays after its stop.
void DosingUnit::motionEnded(double t)
{
    tripAt_ = kInf;
    if (motion_ == Motion::Profile) {
        leaveProfile(t);  // standing at the profile's end
        return;
    }
    rebasePressure(t);
    switch (motion_) {
    case Motion::Homing:
        homingAttained_ = true;
        break;
    case Motion::Reference:
        homingAttained_ = true;
        calibrated_ = true;
        break;
    case Motion::Stopping:
        if (state_ == DriveState::FaultReactionActive)
            state_ = DriveState::Fault;
        break;
    default:
        break;
    }
    motion_ = Motion::None;
    plan_ = MotionPlan(t, plan_.endPosition());
}

// Records the error, then brakes or halts. A further error during a fault only adds to the history
// and becomes the current code; the reaction already running goes on.
void DosingUnit::fault(uint16_t code, double t)
{
    history_.push_front(code);
    if (history_.size() > kErrorHistory)
        history_.pop_back();
    faultCode_ = code;
    if (inFault(state_))
        return;
    if (motion_ == Motion::Homing || motion_ == Motion::Reference)
        homingError_ = true;
    // Read from the old state, because FaultReactionActive itself counts as powered.
    const bool moving = velocityAt(t) != 0.0 && powered(state_);
    // Set before stopOn, so that scheduleTrips plans no further trip for the braking and
    // motionEnded turns its end into Fault.
    state_ = DriveState::FaultReactionActive;
    if (moving) {
        stopOn(quickStopDecel(), Motion::Stopping, t);
    } else {
        haltAtOnce(t);
        state_ = DriveState::Fault;
    }
}

void DosingUnit::raiseFault(uint16_t code)
{
    const double t = settleNow();
    fault(code, t);
}

// ---- pressure ----

double DosingUnit::steadyPressure(double v) const
{
    // At half the speed limit dispensing gives 1 + 75 = 76 bar, at the full limit 151 bar;
    // aspirating falls towards 0.1 bar. Speeds beyond the limit count as the limit.
    const double ratio = std::min(std::abs(v) / speed_, 1.0);
    if (v < 0)
        return 1.0 + 150.0 * ratio;  // dispensing pushes against the line
    if (v > 0)
        return std::max(0.1, 1.0 - 0.9 * ratio);
    return 1.0;  // ambient
}

bool DosingUnit::pushesIntoBlockedLine(const Segment& s) const
{
    return outletBlocked_ && dispenses(s);
}

DosingUnit::Steady DosingUnit::steadyAlong(const Segment& s, double a) const
{
    // a must lie before the end of the segment, or the slope divides by zero; the loops over the
    // plan skip segments that have ended.
    const double s0 = steadyPressure(s.velocity(a));
    return {s0, (steadyPressure(s.endVelocity()) - s0) / (s.t1 - a)};  // linear: the speed is
}

double DosingUnit::pressureAlong(const Segment& s, double p, double a, double x) const
{
    // Each compliance_ µl pushed in adds 1 bar, and nothing relaxes. A bore of 4.61 mm displaces
    // 16.7 µl per mm, so at 2 µl per bar each mm adds about 8.3 bar.
    if (pushesIntoBlockedLine(s))
        return p + area() * (s.position(a) - s.position(a + x)) / compliance_;  // into a closed line
    const Steady steady = steadyAlong(s, a);
    return relax(p, steady.start, steady.slope, x, pressureTau_);
}

double DosingUnit::pressureAt(double t) const
{
    if (motion_ == Motion::Profile) {
        // The profile's rows change the speed at once: the pressure relaxes from the row before.
        const FlowProfileRun::RowAt at = run_.rowAt(t);
        // The row before is taken to have reached its steady pressure; without one, the saved
        // pressure is the start.
        const double from = at.velocityBefore ? steadyPressure(*at.velocityBefore) : pressure0_;
        const double target = steadyPressure(at.velocity);
        return target + (from - target) * std::exp(-at.sinceRowStart / pressureTau_);
    }
    // Follows the plan from the saved pressure, each segment starting with the pressure at the end
    // of the one before. t must not lie before pressureT0_.
    double p = pressure0_;
    double a = pressureT0_;
    for (size_t i = 0; i < plan_.size() && a < t; ++i) {
        const Segment& s = plan_[i];
        if (s.t1 <= a)
            continue;
        const double b = std::min(s.t1, t);
        p = pressureAlong(s, p, a, b - a);
        a = b;
    }
    if (t > a)
        p = relax(p, 1.0, 0.0, t - a, pressureTau_);
    return p;
}

void DosingUnit::rebasePressure(double t)
{
    // Must run before plan_, motion_ or the area changes, since pressureAt reads them. pressureT0_
    // is moved second because pressureAt still needs the old start.
    pressure0_ = pressureAt(t);
    pressureT0_ = t;
}

// Works out in advance when the motion will fail, so that settle can raise the fault at the exact
// time however late it is called. plan_, motion_ and the saved pressure must already be those of
// the new motion. Flow profiles get no trip.
void DosingUnit::scheduleTrips(double t)
{
    tripAt_ = kInf;
    if (motion_ == Motion::None || motion_ == Motion::Profile || inFault(state_))
        return;
    if (!highPressure_ && !outletBlocked_)
        return;
    double p = pressureAt(t);
    // Already at the limit: the fault falls due at once, as the search below needs a start under
    // the limit.
    if (highPressure_ && p >= pressureLimit_) {
        tripAt_ = t;
        tripCode_ = kEmcyOverPressure;
        return;
    }
    // Added up over the whole plan; a pause does not reset it. With 0.4 s and then 0.8 s of
    // pushing, the second stretch reaches 1.0 s in total, so the trip falls 0.6 s into it.
    double pushing = 0;  // s of dispensing against the blocked outlet
    for (size_t i = 0; i < plan_.size(); ++i) {
        const Segment& s = plan_[i];
        if (s.t1 <= t)
            continue;
        const double a = std::max(s.t0, t), b = s.t1;
        if (!highPressure_) {
            if (dispenses(s)) {  // the piston cannot push: the drive lags until it gives up
                if (pushing + (b - a) >= 1.0) {
                    tripAt_ = a + (1.0 - pushing);
                    tripCode_ = kEmcyFollowingError;
                    return;
                }
                pushing += b - a;
            }
            continue;
        }
        // The pressure over the stretch as a function of the time from a.
        auto pressure = [&](double x) { return pressureAlong(s, p, a, x); };
        const double len = b - a;
        // Monotone pieces: a blocked line only fills; a relaxing one turns at most once.
        std::vector<double> cuts{0.0};
        if (!pushesIntoBlockedLine(s)) {
            const Steady steady = steadyAlong(s, a);
            // The derivative slope - c / tc * exp(-x / tc) is zero where the exponential equals r.
            // With slope 10 bar/s, tc 0.5 s and c = 10 bar, r is 0.5 and the turn comes after 0.35
            // s. Without this cut a peak between two ends below the limit would be missed.
            const double c = p - steady.start + steady.slope * pressureTau_;
            const double r = steady.slope * pressureTau_ / c;
            if (c != 0 && r > 0 && r < 1) {
                const double turn = -pressureTau_ * std::log(r);
                if (turn > 0 && turn < len)
                    cuts.push_back(turn);
            }
        }
        cuts.push_back(len);
        for (size_t j = 0; j + 1 < cuts.size(); ++j) {
            const double lo = cuts[j], hi = cuts[j + 1];
            // Only a rising piece can cross, and its ends give bisect the bracket it needs. Pieces
            // are tried in time order, so the first crossing wins.
            if (pressure(lo) < pressureLimit_ && pressure(hi) >= pressureLimit_) {
                tripAt_ = a + bisect(pressure, lo, hi, pressureLimit_);
                tripCode_ = kEmcyOverPressure;
                return;
            }
        }
        p = pressure(len);
    }
}

// ---- where the piston is ----

double DosingUnit::positionAt(double t) const
{
    if (motion_ != Motion::Profile)
        return plan_.position(t);
    return run_.position(t);
}

double DosingUnit::velocityAt(double t) const
{
    if (motion_ != Motion::Profile)
        return plan_.velocity(t);
    return run_.velocity(t);
}

double DosingUnit::positionMm()
{
    const double t = settleNow();
    return positionAt(t);
}

void DosingUnit::leaveProfile(double t)
{
    // Does nothing outside a profile. motion_ changes last, because pressure, position and valve
    // come from run_ only while it says Profile; plan_ then takes over with the piston at rest at
    // that place.
    if (motion_ != Motion::Profile)
        return;
    rebasePressure(t);
    const double p = positionAt(t);
    valveCommanded_ = valveFrom_ = valveAt(t);  // the valve stays where the profile left it
    valveArrives_ = -kInf;
    plan_ = MotionPlan(t, p);
    motion_ = Motion::None;
}

void DosingUnit::startPlan(Motion kind, const MotionPlan& plan, double t)
{
    // Moves, homing runs and stops all start here. The old motion is closed and its pressure saved
    // before plan_ is overwritten.
    leaveProfile(t);
    rebasePressure(t);
    plan_ = plan;
    motion_ = kind;
    // A plan that is already over is finished here, and motion_ is None again when this returns.
    if (plan_.end() <= t)
        motionEnded(t);
    else
        scheduleTrips(t);
}

void DosingUnit::stopOn(double deceleration, Motion kind, double t)
{
    const double v = velocityAt(t);
    // A standing piston may still have a move waiting behind a valve switch; the halt drops it.
    // The halt runs as Stopping, whatever kind was asked for.
    if (v == 0.0) {
        haltAtOnce(t);
        return;
    }
    startPlan(kind, planStop(t, positionAt(t), v, deceleration), t);
}

void DosingUnit::haltAtOnce(double t)
{
    // No braking ramp: the speed drops to zero at this position.
    const double p = positionAt(t);
    startPlan(Motion::Stopping, MotionPlan(t, p), t);
}

int32_t DosingUnit::checkReady(double t)
{
    settle(t);
    if (inFault(state_))
        return kErrFault;
    if (state_ != DriveState::OperationEnabled)
        return kErrDisabled;
    // Before the calibration test: calibrate() clears calibrated_ for the length of the reference
    // run, which would otherwise be reported as not calibrated.
    if (motion_ == Motion::Reference)
        return kErrCalibrating;
    if (!calibrated_)
        return kErrNotCalibrated;
    return kOk;
}

// Plans a move from where the piston is now to target at speed mm/s (> 0). The valve must stand
// before the piston moves: a motion waits for a switch in progress, and in automatic mode a
// dispensing or aspirating move (dosing) first turns the valve to its port.
MotionPlan DosingUnit::planFrom(double target, double speed, bool dosing, double t)
{
    // Both are read before leaveProfile, which leaves a standing plan. A move begun during a
    // profile would otherwise be planned as if from rest.
    const double p = positionAt(t);
    double v = velocityAt(t);
    leaveProfile(t);
    MotionPlan plan(t, p);
    // A target below the piston needs the output port, one above it the other port. At 5 mm/s and
    // 10 mm/s² the stop takes 0.5 s; the valve then turns for 0.4 s, so the new move begins 0.9 s
    // after the command.
    if (valve_ && dosing && valveAutomatic_ && target != p && valveCommanded_ != (target < p)) {
        plan.stop(v, decel());
        v = 0.0;
        commandValve(target < p, plan.end());
        plan.dwellUntil(valveArrives_);
    } else if (valve_ && valveArrives_ > t) {
        // No new turn is commanded, but the piston still waits for the one in progress, in homing
        // too.
        plan.stop(v, decel());
        v = 0.0;
        plan.dwellUntil(valveArrives_);
    }
    // Without a wait v is still the running speed, and the new move takes over from it instead of
    // stopping first.
    plan.moveTo(target, v, speed, accel(), decel());
    return plan;
}

int32_t DosingUnit::startMove(double target, double speed, Motion kind, double t)
{
    // Only Motion::Move counts as dosing, so homing and reference runs do not turn the valve.
    startPlan(kind, planFrom(target, speed, kind == Motion::Move, t), t);
    return kOk;
}

namespace {

// Clamps |flow| (active units) to the maximum; returns the speed in mm/s and writes the
// clamped magnitude, with the sign kept when keepSign, back into flow.
double flowToSpeed(double& flow, bool keepSign, const MeasureUnit& unit, double area, double maxSpeed)
{
    double magnitude = std::abs(flow);
    double speed = unit.toBase(magnitude) / area;
    // Asking for 100 ml/min from a 14.57 mm syringe needs 10 mm/s; with a limit of 5 mm/s the
    // piston runs at 5 and the caller reads back about 50 ml/min.
    if (speed > maxSpeed) {
        speed = maxSpeed;
        magnitude = unit.fromBase(maxSpeed * area);
    }
    // Without keepSign a negative flow comes back positive: for those commands the target sets the
    // direction.
    flow = keepSign && flow < 0 ? -magnitude : magnitude;
    return speed;
}

}  // namespace

// The common path of every motion command: the flow checked, the drive ready; then the target
// from the present position (a target beyond a limit is refused and the running motion goes on),
// the flow clamped to the drive's speed and written back, and the move planned from the present
// position and velocity.
template <typename Target>
int32_t DosingUnit::moveAtFlow(double& flow, bool keepSign, int8_t mode, Target target)
{
    // flow changes only after the checks have passed, so a refused command leaves the caller's
    // value untouched.
    if (!std::isfinite(flow))
        return kErrNotFinite;
    if (flow == 0.0)
        return kErrFlowZero;
    const double t = now();
    if (int32_t r = checkReady(t))
        return r;
    double to = 0.0;
    if (int32_t r = target(positionAt(t), to))
        return r;
    const double speed = flowToSpeed(flow, keepSign, *kvlsim::flowUnit(flowUnit_), area(), speed_);
    internalLimit_ = false;
    modeOfOperation_ = modeRunning_ = mode;
    return startMove(to, speed, Motion::Move, t);
}

// A target beyond a limit is refused (the internal limit bit shows it); one within the tolerance
// is taken as the limit.
int32_t DosingUnit::limitedTarget(double target, double& to)
{
    // With an upper limit of 60 mm a target of 60.00000005 becomes 60, while 60.001 is refused.
    // The tolerance takes up the rounding of volumes converted to mm.
    if (target < limitMin_ - kTol || target > limitMax_ + kTol) {
        internalLimit_ = true;
        return kErrBeyondLimit;
    }
    to = std::clamp(target, limitMin_, limitMax_);
    return kOk;
}

int32_t DosingUnit::doseVolume(double& volume, double& flow)
{
    if (!std::isfinite(volume))
        return kErrNotFinite;
    // 1000 µl from a 14.57 mm syringe is 6.0 mm, so a piston at 60 mm goes to 54 mm. A negative
    // volume raises the target and aspirates.
    return moveAtFlow(flow, false, kModeProfilePosition, [&](double p, double& to) {
        // A positive volume is dispensed: the piston moves towards the empty end.
        return limitedTarget(p - kvlsim::volumeUnit(volumeUnit_)->toBase(volume) / area(), to);
    });
}

int32_t DosingUnit::generateFlow(double& flow)
{
    return moveAtFlow(flow, true, kModeProfileVelocity, [&](double p, double& to) {
        // A piston may stand below limitMin_, for instance after a reference run to 0. std::min
        // then keeps it there, where the plain limit would make a dispensing command aspirate;
        // std::max does the same at the other end.
        to = flow > 0 ? std::min(p, limitMin_) : std::max(p, limitMax_);
        return kOk;
    });
}

int32_t DosingUnit::setSyringeLevel(double& level, double& flow)
{
    if (!std::isfinite(level))
        return kErrNotFinite;
    return moveAtFlow(flow, false, kModeProfilePosition, [&](double, double& to) {
        const MeasureUnit& vu = *kvlsim::volumeUnit(volumeUnit_);
        const double target = vu.toBase(level) / area();
        const int32_t r = limitedTarget(target, to);
        // The caller sees a changed level only when the tolerance moved the target onto a limit.
        if (r == kOk && to != target)
            level = vu.fromBase(to * area());
        return r;
    });
}

int32_t DosingUnit::emptySyringe(double& flow)
{
    return moveAtFlow(flow, false, kModeProfilePosition, [&](double p, double& to) {
        to = std::min(p, limitMin_);
        return kOk;
    });
}

int32_t DosingUnit::refillSyringe(double& flow)
{
    return moveAtFlow(flow, false, kModeProfilePosition, [&](double p, double& to) {
        to = std::max(p, limitMax_);
        return kOk;
    });
}

int32_t DosingUnit::stop()
{
    const double t = settleNow();
    // Left alone during a fault reaction or a quick stop, whose own deceleration must not be
    // replaced by the ordinary one. A reference run stopped here leaves the unit uncalibrated.
    if (motion_ != Motion::None && !inFault(state_) && state_ != DriveState::QuickStopActive)
        stopOn(decel(), Motion::Stopping, t);
    return kOk;
}

int32_t DosingUnit::quickStopMotion()
{
    const double t = settleNow();
    // Brakes at the quick stop deceleration but leaves the drive state alone, so operation stays
    // enabled. The quick stop that changes the state is in apply.
    if (motion_ != Motion::None && !inFault(state_))
        stopOn(quickStopDecel(), Motion::Stopping, t);
    return kOk;
}

// ---- drive state ----

void DosingUnit::enterState(DriveState to, double t)
{
    const DriveState from = state_;
    state_ = to;
    // The current code goes with the fault reset; history_ keeps its entry.
    if (from == DriveState::Fault && to == DriveState::SwitchOnDisabled)
        faultCode_ = 0;
    if (!powered(from) || powered(to) || motion_ == Motion::None)
        return;
    haltAtOnce(t);  // the power stage is off: the piston stops where it is
}

void DosingUnit::apply(DriveCommand command, double t)
{
    // A command that the state does not accept is ignored without an error.
    const std::optional<DriveState> to = transition(state_, command);
    if (!to)
        return;
    if (state_ == DriveState::OperationEnabled && *to == DriveState::QuickStopActive) {
        // The state changes at once, before the piston stands, and the end of the stop does not
        // leave it.
        state_ = *to;
        if (motion_ != Motion::None)
            stopOn(quickStopDecel(), Motion::Stopping, t);
        return;
    }
    enterState(*to, t);
}

DriveState DosingUnit::driveState()
{
    settleNow();
    return state_;
}

int32_t DosingUnit::calibrate()
{
    const double t = settleNow();
    if (inFault(state_))
        return kErrFault;
    if (state_ != DriveState::OperationEnabled)
        return kErrDisabled;
    // Cleared until motionEnded finishes the run, so an interrupted run leaves the unit
    // uncalibrated. checkReady is not used here, as it demands a calibrated unit.
    calibrated_ = false;
    homingAttained_ = homingError_ = internalLimit_ = false;
    modeOfOperation_ = modeRunning_ = kModeHoming;
    // The reference run: at the homing speed to the reference switch at the empty end.
    return startMove(0.0, std::min(homingSpeedSwitch_ / 1000.0, speed_), Motion::Reference, t);
}

int32_t DosingUnit::clearFault()
{
    const double t = settleNow();
    // While the piston still brakes in a fault reaction nothing is reset, and the answer is kOk
    // all the same.
    if (state_ == DriveState::Fault) {
        controlword_ = controlwordOf(DriveCommand::FaultReset);
        apply(DriveCommand::FaultReset, t);
    }
    return kOk;
}

int32_t DosingUnit::setOperational()
{
    const double t = settleNow();
    if (inFault(state_))
        return kErrFault;
    // Shutdown, Switch on, Enable operation: each from the state where it leads on.
    while (state_ != DriveState::OperationEnabled) {
        // A state other than the two named, QuickStopActive among them, is sent Enable operation.
        const DriveCommand next = state_ == DriveState::SwitchOnDisabled ? DriveCommand::Shutdown
                                  : state_ == DriveState::ReadyToSwitchOn ? DriveCommand::SwitchOn
                                                                          : DriveCommand::EnableOperation;
        controlword_ = controlwordOf(next);
        const DriveState before = state_;
        apply(next, t);
        if (state_ == before)
            return kErrInternal;  // the table has no way on: never with the drive's own table
    }
    return kOk;
}

int32_t DosingUnit::setDisabled()
{
    const double t = settleNow();
    if (state_ == DriveState::FaultReactionActive) {  // power off ends the reaction at once
        haltAtOnce(t);
        state_ = DriveState::Fault;
        return kOk;
    }
    controlword_ = controlwordOf(DriveCommand::DisableVoltage);
    apply(DriveCommand::DisableVoltage, t);
    if (motion_ != Motion::None && !inFault(state_))
        haltAtOnce(t);
    return kOk;
}

int32_t DosingUnit::findHome(int32_t method)
{
    const std::optional<HomingKind> kind = homingKind(method);
    if (!kind)
        return kErrHomingMethod;
    const double t = now();
    if (int32_t r = checkReady(t))
        return r;
    homingMethod_ = static_cast<int8_t>(method);
    modeOfOperation_ = modeRunning_ = kModeHoming;
    homingAttained_ = homingError_ = internalLimit_ = false;
    const double p = positionAt(t);
    const double fast = std::min(homingSpeedSwitch_ / 1000.0, speed_);
    const double slow = std::min(homingSpeedZero_ / 1000.0, speed_);
    // The software limits do not apply: homing drives to the end switches and index pulses,
    // one pulse per mm of travel.
    switch (*kind) {
    case HomingKind::PresentPosition:
        stopOn(decel(), Motion::Homing, t);
        // stopOn halts a standing piston as Stopping and not as Homing, so motionEnded does not
        // report success and it is done here.
        if (motion_ == Motion::None)
            homingAttained_ = true;
        return kOk;
    case HomingKind::LowerSwitch:
        return startMove(0.0, fast, Motion::Homing, t);
    case HomingKind::UpperSwitch:
        return startMove(pistonStroke_, fast, Motion::Homing, t);
    case HomingKind::LowerSwitchThenIndex:
    case HomingKind::UpperSwitchThenIndex: {
        const bool lower = *kind == HomingKind::LowerSwitchThenIndex;
        const double end = lower ? 0.0 : pistonStroke_;
        // Pulses lie on whole mm. The first one met on the way back is 1 from the lower end; from
        // the upper end it is 59 for a stroke of 60 and 60 for a stroke of 60.5.
        const double pulse = lower ? 1.0 : std::ceil(pistonStroke_) - 1.0;
        MotionPlan plan = planFrom(end, fast, false, t);
        // Both legs go into one plan, so homing counts as attained only after the creep.
        plan.moveTo(pulse, 0.0, slow, accel(), decel());  // turn and creep to the first pulse
        startPlan(Motion::Homing, plan, t);
        return kOk;
    }
    case HomingKind::IndexBelow:
    case HomingKind::IndexAbove: {
        // The next pulse strictly below or above: from 12.3 mm these are 12 and 13, from exactly
        // 12 mm they are 11 and 13.
        const double pulse = *kind == HomingKind::IndexBelow ? std::ceil(p) - 1.0 : std::floor(p) + 1.0;
        // From 0 mm the pulse below would be -1. The command is still answered with kOk; the
        // failure shows in homingError_ and so in the statusword.
        if (pulse < 0.0 || pulse > pistonStroke_) {  // no pulse before the end of the stroke
            homingError_ = true;
            return kOk;
        }
        return startMove(pulse, slow, Motion::Homing, t);
    }
    }
    return kOk;
}

// ---- valve ----

void DosingUnit::commandValve(bool toOutput, double t)
{
    // Read before valveCommanded_ changes, since it depends on the old command. Until a switch is
    // over the valve counts as standing at the port it came from, so turning it back halfway
    // arrives at once. t may lie ahead, at the end of a stop.
    valveFrom_ = valvePhysicalAt(t);
    valveCommanded_ = toOutput;
    valveArrives_ = valveFrom_ == toOutput ? t : t + valveSwitchTime_;
}

bool DosingUnit::valveAt(double t) const
{
    // Outside a profile this is the port last commanded, even while the valve is still turning;
    // valvePhysicalAt tells where it stands.
    if (!valve_)
        return false;
    if (motion_ != Motion::Profile)
        return valveCommanded_;
    return run_.valveAtOutput(t);
}

bool DosingUnit::valvePhysicalAt(double t) const
{
    if (!valve_)
        return false;
    if (motion_ == Motion::Profile)
        return valveAt(t);
    return t < valveArrives_ ? valveFrom_ : valveCommanded_;
}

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
    const double t = settleNow();
    return valveAt(t) ? 1 : 0;
}

int32_t DosingUnit::setValveAutomatic(uint8_t on)
{
    if (!valve_)
        return kErrNoValve;
    if (on > 1)
        return kErrValueRange;
    settleNow();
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
    const double t = settleNow();
    const bool wanted = toOutput != 0;
    // Tested before fault and motion, so repeating the present command is granted even then.
    if (valveAt(t) == wanted)  // already there or on its way: always granted
        return wanted ? 1 : 0;
    if (inFault(state_))
        return kErrFault;
    if (motion_ != Motion::None)
        return kErrValveMoving;
    commandValve(wanted, t);
    return wanted ? 1 : 0;
}

// ---- readings ----

double DosingUnit::levelIs()
{
    const double t = settleNow();
    return kvlsim::volumeUnit(volumeUnit_)->fromBase(area() * positionAt(t));
}

double DosingUnit::flowRateIs()
{
    // A falling position is a positive flow, hence the minus sign.
    const double t = settleNow();
    // A unit at rest reports a flow of plain zero, never a negative zero.
    return kvlsim::flowUnit(flowUnit_)->fromBase(-velocityAt(t) * area()) + 0.0;
}

int16_t DosingUnit::currentIs()
{
    const double t = settleNow();
    if (!powered(state_))
        return 0;
    // Holding current plus a part rising with speed (mA).
    const double ratio = std::abs(velocityAt(t)) / speed_;
    // At rest 120 mA, at half the speed limit 310 mA, at the limit 500 mA.
    return static_cast<int16_t>(std::lround(120.0 + 380.0 * std::min(ratio, 1.0)));
}

int32_t DosingUnit::pressureIs(float& bar)
{
    if (!highPressure_)
        return kErrNoPressureModule;
    const double t = settleNow();
    bar = static_cast<float>(pressureAt(t));
    return kOk;
}

int32_t DosingUnit::analogInput(int32_t channel, int16_t& millivolts)
{
    const double t = settleNow();
    // Channel 0 runs between 2000 and 3000 mV with a period of 10 s. Channel 1 reads 5000 mV at 30
    // mm of a 60 mm stroke.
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
    const double t = settleNow();
    const double p = positionAt(t);
    // writeDigitalOutputs lets through bits 11 to 15 only, so these do not collide with the bits
    // set below.
    uint16_t w = outputs_;  // the general-purpose outputs are looped back
    // Inverted switching flips this bit: it is set when exactly one of the two is true.
    if (valve_ && (valvePhysicalAt(t) != valveInverted_))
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
    settleNow();
    // A move that waits for the valve counts as motion, and so do homing runs and stops.
    return motion_ == Motion::None ? 1 : 0;
}

int32_t DosingUnit::isCalibrationFinished()
{
    settleNow();
    return calibrated_ && motion_ != Motion::Reference ? 1 : 0;
}

int32_t DosingUnit::isOperational()
{
    settleNow();
    return state_ == DriveState::OperationEnabled ? 1 : 0;
}

int32_t DosingUnit::isInFaultState()
{
    settleNow();
    return inFault(state_) ? 1 : 0;
}

int8_t DosingUnit::modeDisplay() const { return motion_ != Motion::None ? modeRunning_ : modeOfOperation_; }

uint16_t DosingUnit::statusword()
{
    const double t = settleNow();
    uint16_t sw = statusBits(state_);
    if (link_ && link_->upAt(t))
        sw |= kSwRemote;
    // The warning comes at 80 percent of the limit, 80 bar for the default of 100.
    if (highPressure_ && pressureAt(t) >= 0.8 * pressureLimit_)
        sw |= kSwWarning;
    if (motion_ == Motion::None)
        sw |= kSwTargetReached;
    if (internalLimit_)
        sw |= kSwInternalLimit;
    // Bits 12 and 13 depend on the mode: in homing they report success and failure, otherwise bit
    // 13 marks a following error.
    if (modeDisplay() == kModeHoming) {
        if (homingAttained_)
            sw |= kSwModeBit12;
        if (homingError_)
            sw |= kSwModeBit13;
    } else if (inFault(state_) && faultCode_ == kEmcyFollowingError) {
        sw |= kSwModeBit13;
    }
    return sw;
}

uint8_t DosingUnit::errorRegister() const
{
    if (!inFault(state_))
        return 0;
    // Set for any fault; the group of the current code adds its own bit. 0x3210 gives 0x01 plus
    // 0x04, so 0x05, and a code in none of the groups leaves 0x01.
    uint8_t r = 0x01;  // generic
    const uint16_t c = faultCode_;
    if ((c & 0xF000) == 0x2000)
        r |= 0x02;  // current
    else if ((c & 0xF000) == 0x3000)
        r |= 0x04;  // voltage
    else if ((c & 0xF000) == 0x4000)
        r |= 0x08;  // temperature
    else if ((c & 0xFF00) == 0x8100)
        r |= 0x10;  // communication
    else if ((c & 0xFF00) == 0x8600)
        r |= 0x20;  // device profile
    else if ((c & 0xFF00) == 0xFF00)
        r |= 0x80;  // manufacturer
    return r;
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
    // Stored in base units and seconds, so a later change of the flow unit does not touch the row:
    // 6 ml/min with duration 5 and time unit 1 becomes 100 µl/s for 0.5 s.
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
    // Position, pressure and valve of a profile already running come from run_, so they are saved
    // before run_ is replaced.
    const double p0 = positionAt(t);
    leaveProfile(t);
    rebasePressure(t);

    run_ = FlowProfileRun(profile_, {t, p0, area(), speed_, limitMin_, limitMax_, valveAutomatic_, valveCommanded_,
                                     firstRow, cycles});
    plan_ = MotionPlan(t, p0);
    motion_ = Motion::Profile;
    // A trip planned for the motion before must not strike the profile.
    tripAt_ = kInf;
    internalLimit_ = false;
    modeOfOperation_ = modeRunning_ = kModeProfileVelocity;
    return kOk;
}

void DosingUnit::flowProfileState(int32_t& runningCycle, int32_t& activeValueIndex)
{
    // Settled first, so a profile that has just run out already reports 0 and 0.
    const double t = settleNow();
    if (motion_ != Motion::Profile) {
        runningCycle = 0;
        activeValueIndex = 0;
        return;
    }
    run_.progress(t, runningCycle, activeValueIndex);
}

}  // namespace kvlsim
