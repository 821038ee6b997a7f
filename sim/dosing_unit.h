// One dosing unit of the simulated pump system: a syringe driven by a CiA 402 drive, an optional
// valve and high-pressure module, live readings, a flow profile (its run planned and answered by
// FlowProfileRun, flow_profile.h) and an object dictionary.
//
// Positions are in mm of piston travel from the empty end; the level (the liquid in the syringe)
// is the cross-section times the position. A positive flow dispenses (the level falls), a negative
// one aspirates. Motion is a few closed-form segments evaluated at the clock's time, the pressure a
// first-order response in closed form between them, and every event (a move's end, a trip, a lost
// link) is taken in time order when the unit is next asked; so every call is O(1).
#pragma once

#include "sim/clock.h"
#include "sim/config.h"
#include "sim/drive_state.h"
#include "sim/flow_profile.h"
#include "sim/motion.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace kvlsim {

// The connection to the pump system, shared by its units: open or not, and when it is lost.
struct Link {
    bool open = false;
    double lostAt = std::numeric_limits<double>::infinity();  // s; infinite: never

    bool upAt(double t) const { return open && t < lostAt; }
};

// CiA 402 error codes the drive raises itself.
inline constexpr uint16_t kEmcyGeneric = 0x1000;
inline constexpr uint16_t kEmcyHeartbeat = 0x8130;       // life guard / heartbeat error
inline constexpr uint16_t kEmcyFollowingError = 0x8611;
inline constexpr uint16_t kEmcyOverPressure = 0xFF10;    // manufacturer: over-pressure

class DosingUnit {
public:
    static constexpr size_t kMaxProfileRows = 256;
    static constexpr size_t kErrorHistory = 8;

    // link: the system's connection (none for a unit on its own: never remote, never lost).
    DosingUnit(const UnitConfig& config, const Clock& clock, Link* link = nullptr);

    // Make-up
    bool hasValve() const { return valve_; }
    bool hasHighPressure() const { return highPressure_; }

    // Units of measure
    int32_t volumeUnit() const { return volumeUnit_; }
    int32_t flowUnit() const { return flowUnit_; }
    int32_t setVolumeUnit(int32_t index);
    int32_t setFlowUnit(int32_t index);

    // Syringe geometry and limits (mm) and the maxima that follow, in the active units
    void syringeParam(double& innerDiameter, double& pistonStroke) const;
    int32_t setSyringeParam(double innerDiameter, double pistonStroke);
    void syringeLimits(double& limitMin, double& limitMax) const;
    int32_t setSyringeLimits(double limitMin, double limitMax);
    double levelMin() const;
    double levelMax() const;
    double flowRateMax() const;

    // Live readings
    double levelIs();
    double flowRateIs();
    int16_t currentIs();
    int32_t pressureIs(float& bar);
    int32_t analogInput(int32_t channel, int16_t& millivolts);
    uint16_t digitalInputs();
    int32_t writeDigitalOutputs(uint32_t word);

    // State queries: 1 yes, 0 no, negative on failure
    int32_t isValveAutomaticOn() const;
    int32_t isInvertedValveSwitchingOn() const;
    int32_t isValveSwitchedToOutput();
    int32_t isDosingFinished();
    int32_t isCalibrationFinished();
    int32_t isOperational();
    int32_t isInFaultState();

    // Valve; SwitchValve returns the commanded position (1 at the output, 0 away from it)
    int32_t setValveAutomatic(uint8_t on);
    int32_t setInvertedValveSwitching(uint8_t on);
    int32_t switchValve(uint8_t toOutput);

    // Motion; flows and volumes in the active units, clamped values written back
    int32_t doseVolume(double& volume, double& flow);
    int32_t generateFlow(double& flow);
    int32_t setSyringeLevel(double& level, double& flow);
    int32_t emptySyringe(double& flow);
    int32_t refillSyringe(double& flow);
    int32_t stop();           // on the profile deceleration
    int32_t quickStopMotion();  // on the quick-stop deceleration, the drive state kept

    // Drive state
    int32_t calibrate();
    int32_t clearFault();
    int32_t setOperational();
    int32_t setDisabled();
    int32_t findHome(int32_t method);
    // Raises a drive fault with a CiA 402 error code now (the fault reaction follows).
    void raiseFault(uint16_t code);
    DriveState driveState();
    uint16_t statusword();

    // Flow profile
    int32_t clearFlowProfile();
    int32_t addFlowProfileValue(double flow, int32_t timeUnit, int32_t duration, int32_t valve);
    int32_t startFlowProfile(int32_t firstRow, int32_t cycles);
    void flowProfileState(int32_t& runningCycle, int32_t& activeValueIndex);

    // Object dictionary (object_dictionary.cpp)
    int32_t readObject(int32_t index, int32_t subindex, uint8_t size, int32_t& value);
    int32_t writeObject(int32_t index, int32_t subindex, uint8_t size, int32_t value);

    // Position in mm, for tests
    double positionMm();
    // Brings the unit up to now: every event due by now is taken, in time order. Returns now.
    double settleNow()
    {
        const double t = now();
        settle(t);
        return t;
    }

    struct ObjectEntry;  // one object dictionary entry (object_dictionary.cpp)

private:
    // What the piston does. A planned move: dose, level, empty, refill, continuous flow, homing,
    // the reference run, or a stop (halt, quick stop, fault reaction).
    enum class Motion { None, Move, Homing, Reference, Stopping, Profile };

    double area() const;             // mm²
    double now() const { return clock_.now(); }
    double accel() const { return profileAcceleration_ / 1000.0; }       // mm/s²
    double decel() const { return profileDeceleration_ / 1000.0; }
    double quickStopDecel() const { return quickStopDeceleration_ / 1000.0; }

    // Events, in time order
    void settle(double t);
    double nextEvent() const;
    void motionEnded(double t);
    void fault(uint16_t code, double t);
    // The pressure's starting point moved to t (before the motion changes at t).
    void rebasePressure(double t);
    // When the present motion trips the drive (over-pressure, following error), from t on.
    void scheduleTrips(double t);

    // Where the piston is and goes
    double positionAt(double t) const;
    double velocityAt(double t) const;
    void startPlan(Motion kind, const MotionPlan& plan, double t);
    void stopOn(double deceleration, Motion kind, double t);
    void haltAtOnce(double t);
    int32_t checkReady(double t);
    template <typename Target>
    int32_t moveAtFlow(double& flow, bool keepSign, int8_t mode, Target target);
    int32_t limitedTarget(double target, double& to);
    MotionPlan planFrom(double target, double speed, bool dosing, double t);
    int32_t startMove(double target, double speed, Motion kind, double t);
    void leaveProfile(double t);

    // Valve: the commanded position answers at once, the physical one follows after the switching time
    bool valveAt(double t) const;    // commanded, or the profile's
    bool valvePhysicalAt(double t) const;
    void commandValve(bool toOutput, double t);

    // Pressure, bar
    double pressureAt(double t) const;
    double steadyPressure(double v) const;
    // The steady pressure along a segment from time a on: linear, as the speed is.
    struct Steady {
        double start;  // bar at a
        double slope;  // bar/s
    };
    Steady steadyAlong(const Segment& s, double a) const;
    bool pushesIntoBlockedLine(const Segment& s) const;
    // The pressure x seconds after a along a segment, from p at a.
    double pressureAlong(const Segment& s, double p, double a, double x) const;

    // Object dictionary
    // The entry at index and subindex of the given size in bytes; nullptr with the error code otherwise.
    const ObjectEntry* findObject(int32_t index, int32_t subindex, uint8_t size, int32_t& error) const;
    static int32_t setBounded(uint32_t& field, int32_t value, uint32_t min, uint32_t max);
    int32_t writeControlword(uint16_t word);
    void cutLinkAfter(uint32_t ms);

    // Drive state
    void apply(DriveCommand command, double t);
    void enterState(DriveState state, double t);
    int8_t modeDisplay() const;
    uint8_t errorRegister() const;

    const Clock& clock_;
    Link* link_;
    bool valve_;
    bool highPressure_;
    double innerDiameter_;
    double pistonStroke_;
    double limitMin_;
    double limitMax_;
    double speed_;          // mm/s
    int32_t volumeUnit_;
    int32_t flowUnit_;
    uint32_t serial_;

    DriveState state_;
    bool calibrated_;
    bool homingAttained_ = false;
    bool homingError_ = false;
    bool internalLimit_ = false;
    uint16_t controlword_;
    uint16_t faultCode_ = 0;        // the active fault's code, 0 when none
    uint16_t lastRaised_ = 0;       // the last code raised through the test object
    std::deque<uint16_t> history_;  // newest first
    double linkChecked_ = -std::numeric_limits<double>::infinity();  // the link loss already taken

    bool valveAutomatic_ = false;
    bool valveInverted_ = false;
    bool valveCommanded_ = false;   // where the valve goes (the position reported)
    bool valveFrom_ = false;        // where it was before it began to switch
    double valveArrives_ = 0;       // s; the physical position is valveFrom_ until then
    double valveSwitchTime_;        // s
    uint16_t outputs_ = 0;

    Motion motion_ = Motion::None;
    MotionPlan plan_;               // the planned motion, or the piston standing where it is
    double tripAt_;                 // s, when the present motion trips the drive; infinite: never
    uint16_t tripCode_ = 0;

    std::vector<ProfileRow> profile_;
    FlowProfileRun run_;            // the running profile, while motion_ is Profile

    double pressure0_ = 1.0;        // bar at pressureT0_
    double pressureT0_ = 0.0;
    double pressureTau_;            // s
    double compliance_;             // µl per bar
    double pressureLimit_;          // bar
    bool outletBlocked_;

    // Object dictionary values without another home
    int8_t modeOfOperation_ = kModeProfilePosition;
    int8_t modeRunning_ = kModeProfilePosition;
    int8_t homingMethod_ = 2;
    uint32_t homingSpeedSwitch_;     // µm/s
    uint32_t homingSpeedZero_;       // µm/s
    uint32_t profileAcceleration_;   // µm/s²
    uint32_t profileDeceleration_;   // µm/s²
    uint32_t quickStopDeceleration_; // µm/s²
    uint16_t heartbeat_ = 0;
    uint32_t consumerHeartbeat_ = 0x000101F4;  // node 1, 500 ms
    uint32_t ratedCurrent_ = 800;    // mA
    uint32_t linkCutMs_ = 0;         // the last delay written to the link test object
};

}  // namespace kvlsim
