// One dosing unit of the simulated pump system: a syringe driven by a motor, an optional valve and
// high-pressure module, live readings, a flow profile runner and a CANopen-style object dictionary.
//
// Positions are in mm of piston travel from the empty end; the level (the liquid in the syringe)
// is the cross-section times the position. A positive flow dispenses (the level falls), a negative
// one aspirates. Motion is a function of the elapsed time since it began, so every call is O(1).
#pragma once

#include "sim/clock.h"
#include "sim/config.h"

#include <cstdint>
#include <vector>

namespace kvlsim {

class DosingUnit {
public:
    static constexpr double kCalibrationSeconds = 3.0;
    static constexpr size_t kMaxProfileRows = 256;

    DosingUnit(const UnitConfig& config, const Clock& clock);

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

    // Valve; SwitchValve returns the position (1 at the output, 0 away from it)
    int32_t setValveAutomatic(uint8_t on);
    int32_t setInvertedValveSwitching(uint8_t on);
    int32_t switchValve(uint8_t toOutput);

    // Motion; flows and volumes in the active units, clamped values written back
    int32_t doseVolume(double& volume, double& flow);
    int32_t generateFlow(double& flow);
    int32_t setSyringeLevel(double& level, double& flow);
    int32_t emptySyringe(double& flow);
    int32_t refillSyringe(double& flow);
    int32_t stop();

    // Drive state
    int32_t calibrate();
    int32_t clearFault();
    int32_t setOperational();
    int32_t setDisabled();
    int32_t findHome(int32_t method);

    // Flow profile
    int32_t clearFlowProfile();
    int32_t addFlowProfileValue(double flow, int32_t timeUnit, int32_t duration, int32_t valve);
    int32_t startFlowProfile(int32_t firstRow, int32_t cycles);
    void flowProfileState(int32_t& runningCycle, int32_t& activeValueIndex);

    // Object dictionary (object_dictionary.cpp)
    int32_t readObject(int32_t index, int32_t subindex, uint8_t size, int32_t& value);
    int32_t writeObject(int32_t index, int32_t subindex, uint8_t size, int32_t value);

    // Position in mm, for tests and the object dictionary
    double positionMm();

    struct ObjectEntry;  // one object dictionary entry (object_dictionary.cpp)

private:
    enum class Motion { None, Linear, Homing, Profile };

    // The running motion: the position follows from the time elapsed since t0.
    struct MotionState {
        Motion kind = Motion::None;
        double t0 = 0;    // s, when it began
        double p0 = 0;    // mm, where it began
        double v = 0;     // mm/s of a linear or homing move, positive raises the level; 0 for a profile
        double tEnd = 0;  // s, when it ends by itself (infinite: until stopped)
        double pEnd = 0;  // mm, where it ends
    };

    struct ProfileRow {
        double flow;      // µl/s, positive dispenses
        double duration;  // s
        int valve;        // 0 to the output, 1 to the reservoir, 255 unchanged
    };

    // A started profile: rows of one cycle with their start times and displacements.
    struct ProfilePlan {
        std::vector<double> tStart;  // s from cycle start; one more entry: the cycle time
        std::vector<double> xStart;  // mm from the cycle's start position; one more: the net per cycle
        std::vector<double> v;       // mm/s
        std::vector<int> valve;      // effective valve per row: 1 output, 0 reservoir, -1 as before
        int lastValve = -1;          // effective valve at the cycle's end
        int startValve = 0;          // valve when the profile began
        int32_t firstRow = 0;
        double cycles = 0;           // infinity: until stopped
    };

    double area() const;             // mm²
    double maxSpeed() const { return speed_; }
    double now() const { return clock_.now(); }
    void settle(double t);           // finishes a motion or calibration whose end has passed
    void halt(double t);             // stops any motion where it is now
    double positionAt(double t) const;
    double velocityAt(double t) const;  // mm/s, positive raises the level
    bool valveAt(double t) const;
    void profileRowAt(double tau, double& k, size_t& row) const;
    int32_t checkReady(double t);
    int32_t startMove(double target, double speed, Motion kind, double t);
    template <typename Target>
    int32_t moveAtFlow(double& flow, bool keepSign, Target target);
    int32_t limitedTarget(double target, double& to);
    void enterFault();
    static const ObjectEntry* findObject(int32_t index, int32_t subindex, int32_t& error);
    static int32_t setHomingSpeed(uint32_t& speed, int32_t value);

    const Clock& clock_;
    bool valve_;
    bool highPressure_;
    double innerDiameter_;
    double pistonStroke_;
    double limitMin_;
    double limitMax_;
    double speed_;          // mm/s
    int32_t volumeUnit_;
    int32_t flowUnit_;
    bool fault_;
    bool calibrated_;
    bool operational_;
    bool calibrating_ = false;
    double calibrationEnd_ = 0;
    bool homed_ = false;

    bool valveAutomatic_ = false;
    bool valveInverted_ = false;
    bool valveToOutput_ = false;
    uint16_t outputs_ = 0;

    double pos_;            // mm, while no motion runs
    MotionState motion_;

    std::vector<ProfileRow> profile_;
    ProfilePlan plan_;

    // Object dictionary values without another home
    uint16_t controlword_ = 0x000F;
    int8_t modeOfOperation_ = 1;
    int8_t homingMethod_ = 2;
    uint32_t homingSpeedSwitch_;  // µm/s
    uint32_t homingSpeedZero_;    // µm/s
    uint16_t heartbeat_ = 0;
};

}  // namespace kvlsim
