// A flow profile's run: the rows of one cycle repeated a number of times (or until stopped) from
// where the piston stands, ending early where it first reaches a syringe limit. Planned once when
// the profile starts, then asked for the piston's position and velocity, the valve and the
// progress at any time, each in closed form: the cost does not grow with the time it has run.
//
// Positions are in mm of piston travel from the empty end, velocities in mm/s (positive raises the
// level), times in s on the unit's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvlsim {

// One row of a profile as the unit keeps it, in base units.
struct ProfileRow {
    double flow;      // µl/s, positive dispenses
    double duration;  // s
    int valve;        // 0 to the output, 1 to the reservoir, 255 unchanged
};

// One cycle of a run: each row's start time, displacement from the cycle's start and velocity.
struct ProfileCycle {
    std::vector<double> tStart;  // s from the cycle's start; one more entry: the cycle time
    std::vector<double> xStart;  // mm from the cycle's start position; one more: the net per cycle
    std::vector<double> v;       // mm/s
};

// When (s after the run began) and where (mm) a run ends.
struct ProfileEnd {
    double t;  // infinite: it runs until stopped
    double p;
};

// Where a run of cycles from p0 ends: after its cycles (infinite: never), or earlier where the
// piston first passes limitMin or limitMax. A run whose first cycle would leave the limits ends in
// it. The end position is held within the limits, widened to p0 when the piston began outside them.
ProfileEnd profileEnd(const ProfileCycle& cycle, double p0, double cycles, double limitMin, double limitMax);

// What a run takes from its unit when it starts.
struct ProfileStart {
    double t0;                 // s, when it begins
    double p0;                 // mm, where it begins
    double area;               // mm², the syringe's cross-section
    double maxSpeed;           // mm/s, the drive's; faster rows run at it
    double limitMin;           // mm, the syringe limits
    double limitMax;
    bool valveAutomatic;       // the valve follows the flow's direction rather than the rows' valve
    bool valveAtOutput;        // the valve's commanded position when the run begins
    int32_t firstRow;          // the row of the profile the cycle begins with
    int32_t cycles;            // 0: until stopped
};

class FlowProfileRun {
public:
    // The row running at a time, with what the pressure needs of it.
    struct RowAt {
        double cycle;                        // 0-based cycle
        size_t row;                          // 0-based within the cycle (from the first row)
        double sinceRowStart;                // s
        double velocity;                     // mm/s of the row
        std::optional<double> velocityBefore;  // mm/s of the row before; none in the run's first row
    };

    FlowProfileRun() = default;
    // Plans the run of rows[firstRow..]; rows must hold firstRow.
    FlowProfileRun(const std::vector<ProfileRow>& rows, const ProfileStart& start);

    double start() const { return t0_; }
    double end() const { return tEnd_; }  // infinite: until stopped
    double endPosition() const { return pEnd_; }

    double position(double t) const;
    double velocity(double t) const;
    bool valveAtOutput(double t) const;
    // The running cycle (1-based) and the profile's row running at t.
    void progress(double t, int32_t& runningCycle, int32_t& activeValueIndex) const;
    RowAt rowAt(double t) const;

private:
    // The cycle and the row at tau s after the start; at the very end of the last cycle, its last row.
    void cycleAndRow(double tau, double& k, size_t& row) const;

    ProfileCycle cycle_;
    std::vector<int> valve_;   // effective valve per row: 1 output, 0 reservoir, -1 as before
    int lastValve_ = -1;       // effective valve at the cycle's end
    int startValve_ = 0;       // valve when the run began
    int32_t firstRow_ = 0;
    double cycles_ = 0;        // infinity: until stopped
    double t0_ = 0;
    double p0_ = 0;
    double tEnd_ = 0;
    double pEnd_ = 0;
    double limitMin_ = 0;
    double limitMax_ = 0;
};

}  // namespace kvlsim
