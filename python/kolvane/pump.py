"""The high level: a connection to the pump system and its dosing units, without the header.

    with kolvane.connect() as pump:
        unit = pump.units[0]               # index 0: the window's "Dosing Unit 1"
        unit.set_operational()             # a drive powers up disabled and uncalibrated
        unit.calibrate()
        unit.wait_until_calibrated(120)
        unit.refill(unit.flow_max)
        unit.wait_until_finished(120)
        unit.dose(0.5, 50)                 # in the unit's active units: 0.5 ml at 50 ml/min
        unit.wait_until_finished(10)
        print(unit.level, unit.volume_unit)

Every failing call raises PumpError with the library's text; a wait raises PumpFault when the unit
goes into fault, and MotionStopped when the motion ends before its target.
"""

import json
import os
import time
from dataclasses import asdict, dataclass
from pathlib import Path

from .library import KolvaneError, Library, LibraryError, MotionStopped, PumpError, PumpFault

PATHS_FILE = Path(__file__).with_name("paths.json")
LIBRARY_VARIABLE = "KOLVANE_LIBRARY"

# KVL_OpenDevice's connection mode.
OPEN_MODE = 1


def default_library():
    """The library connect() uses when given none: KOLVANE_LIBRARY, else the simulator the package was
    built or installed with (paths.json beside the package; a relative path starts at the package's
    folder), else None."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return named
    try:
        path = json.loads(PATHS_FILE.read_text(encoding="utf-8")).get("library")
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise LibraryError(f"{PATHS_FILE} cannot be read: {e}") from None
    if not path:
        return None
    return os.path.normpath(os.path.join(PATHS_FILE.parent, path))


# Set by `python3 -m kolvane run` while its script runs: the script's pump is connected already.
_script_pump = None


def connect(library=None, mode=OPEN_MODE):
    """Opens the pump system and returns a Pump: library is a Library, a path, or None for
    default_library(); mode is KVL_OpenDevice's connection mode (1). Use the result in a with
    statement, which always closes it. A script run by `python3 -m kolvane run` has its `pump`
    connected already: connect() refuses there (KolvaneError), since a device opens only once."""
    if _script_pump is not None:
        raise KolvaneError("python3 -m kolvane run has connected already: the script uses its `pump` "
                           "instead of kolvane.connect() (the device opens only once)")
    if not isinstance(library, Library):
        path = library if library is not None else default_library()
        if path is None:
            raise LibraryError(f"no pump library: pass one to connect(), or set {LIBRARY_VARIABLE}")
        library = Library(path)
    reply = library.call("KVL_OpenDevice", mode)
    return Pump(library, reply.out["handle"])


# The meanings of the drive's CiA 402 error codes (object 0x603F) that the simulator raises or that
# its README names; any other code is named by its class (its high digits).
FAULT_MEANINGS = {
    0x1000: "generic error",
    0x4310: "over-temperature",
    0x8130: "heartbeat error: the connection was lost",
    0x8611: "following error: the piston could not follow, e.g. against a blocked outlet",
    0xFF10: "over-pressure: the pressure limit was passed",
}
_FAULT_CLASSES = ((0xFF00, 0xFF00, "manufacturer-specific error"), (0xFF00, 0x8100, "communication error"),
                  (0xFF00, 0x8600, "device profile error"), (0xF000, 0x2000, "current error"),
                  (0xF000, 0x3000, "voltage error"), (0xF000, 0x4000, "temperature error"))


def fault_meaning(code):
    """The meaning of a drive's CiA 402 error code (0x603F): 0xFF10 "over-pressure: ...", 0x8611
    "following error: ...", 0x8130 "heartbeat error: ..."; else its class ("current error" for
    0x2xxx, "voltage error", "temperature error", "communication error" for 0x81xx, "device profile
    error" for 0x86xx, "manufacturer-specific error" for 0xFFxx), else "error code 0xNNNN"."""
    if code in FAULT_MEANINGS:
        return FAULT_MEANINGS[code]
    for mask, value, meaning in _FAULT_CLASSES:
        if code & mask == value:
            return meaning
    return f"error code 0x{code:04X}"


# Where a motion started through this package should stand, so that a wait can tell an early end.
@dataclass
class _Motion:
    what: str                 # "the dose of 0.5 ml"
    target: float | None      # the level, in the volume unit below; None: no level to reach
    volume_unit: int
    tolerance: float          # the level of one micrometre of piston travel
    stopped_by: str | None = None


class Pump:
    """An open connection: its dosing units (pump.units[i], i the library's index from 0; the window
    captions index 0 "Dosing Unit 1") and the calls for the whole system. Close it with close() or
    a with statement."""

    def __init__(self, library, handle):
        self.library = library
        self.handle = handle
        self.units = Units(self)
        self._motions = {}    # unit index -> _Motion of the last motion started here

    def __repr__(self):
        return f"<kolvane.Pump {self.library.path} handle {self.handle}>"

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if error is None:
            self.close()
        else:
            # Closing must not hide the error that ends the block.
            try:
                self.close()
            except Exception as close_error:
                error.add_note(f"closing the pump also failed: {close_error}")

    @property
    def closed(self):
        """Whether close() has ended the connection."""
        return self.handle == 0

    def close(self):
        """Closes the connection; again is a no-op. The pumps keep their state (a motion runs on)."""
        if self.handle:
            handle, self.handle = self.handle, 0
            self.library.call("KVL_CloseDevice", handle)

    def call(self, name, *values, check=True):
        """A raw call with this connection's handle as its first argument (see Library.call)."""
        return self.library.call(name, self.handle, *values, check=check)

    def stop_all(self):
        """Stops every dosing unit on its quick-stop ramp (Stop All Units); returns at once. A wait
        for a motion it stopped raises MotionStopped."""
        self.call("KVL_StopAllUnits")
        for motion in self._motions.values():
            motion.stopped_by = motion.stopped_by or "stopped by stop_all()"

    def _unit_text(self, kind, index):
        """The (short, long) texts of one volume or flow unit."""
        out = self.call(f"KVL_Get{kind}UnitString", index, 64, 128).out
        return out["shortText"], out["longText"]

    def _unit_texts(self, kind):
        count = self.call(f"KVL_GetNumberOf{kind}Units").result
        return [self._unit_text(kind, i) for i in range(count)]

    @property
    def volume_units(self):
        """The volume units as (short, long) texts, by index: [("ml", "Milliliter (ml)"), ...]."""
        return self._unit_texts("Volume")

    @property
    def flow_units(self):
        """The flow units as (short, long) texts, by index: [("ml/s", ...), ("ml/min", ...), ...]."""
        return self._unit_texts("Flow")


class Units:
    """The dosing units of a connection: len(), units[i] (the library's index from 0, checked against
    the count; negative counts from the end), iteration."""

    def __init__(self, pump):
        self._pump = pump

    def __len__(self):
        return self._pump.call("KVL_GetNumberOfDosingUnits").result

    def __getitem__(self, index):
        count = len(self)
        if isinstance(index, bool) or not isinstance(index, int):
            raise TypeError(f"a dosing unit index is an integer, not {index!r}")
        if not -count <= index < count:
            raise IndexError(f"dosing unit {index} does not exist: the system has {count}")
        return DosingUnit(self._pump, index % count)

    def __iter__(self):
        return (DosingUnit(self._pump, i) for i in range(len(self)))


@dataclass
class LiveValues:
    """One unit's live values: the reads of the window's poll, all made for this unit (the window
    reads the state flags and the profile state of unit 0 whichever unit is chosen). Levels and
    flows in the unit's active units (a positive flow dispenses, a negative one aspirates), current
    in mA, pressure in bar (None without a high-pressure module), valve True at the output (None
    without a valve), analog inputs in mV, digital inputs as a 16-bit word."""

    level: float
    level_max: float
    flow: float
    current: int
    pressure: float | None
    valve: bool | None
    dosing_finished: bool
    calibration_finished: bool
    operational: bool
    in_fault: bool
    running_cycle: int
    active_value_index: int
    analog_inputs: tuple
    digital_inputs: int

    def as_dict(self):
        """The values by name, as a dict."""
        return asdict(self)


class DosingUnit:
    """One dosing unit, by the library's index (0 is the window's "Dosing Unit 1"). Volumes and
    levels are in its active volume unit (volume_unit), flows in its active flow unit (flow_unit);
    a positive flow dispenses (the level falls), a negative one aspirates. Geometry and limits are
    in mm. Commands return at once: the motion runs on, and wait_until_finished() waits for its end,
    raising PumpFault when the unit goes into fault and MotionStopped when it ends before its target."""

    def __init__(self, pump, index):
        self.pump = pump
        self.index = index
        self._has_valve = None
        self._has_pressure = None

    def __repr__(self):
        return f"<kolvane.DosingUnit {self.index}>"

    def _call(self, name, *values):
        return self.pump.call(name, self.index, *values)

    def _value(self, name, *values):
        out = self._call(name, *values).out
        return next(iter(out.values()))

    def _yes(self, name):
        return self._call(name).result > 0

    # Live readings
    @property
    def level(self):
        """The liquid in the syringe, in the active volume unit."""
        return self._value("KVL_GetSyringeLevelIs")

    @property
    def flow(self):
        """The present flow in the active flow unit: positive while dispensing, negative while
        aspirating, 0 at rest."""
        return self._value("KVL_GetFlowRateIs")

    @property
    def current(self):
        """The drive's current, mA (0 while its power stage is off)."""
        return self._value("KVL_GetCurrentIs")

    @property
    def pressure(self):
        """The pressure, bar (units with a high-pressure module only; PumpError -21 otherwise)."""
        return self._value("KVL_GetPressureIs")

    def analog_input(self, channel):
        """Analog input channel 0 or 1, mV."""
        return self._value("KVL_ReadAnalogInput", channel)

    @property
    def digital_inputs(self):
        """The 16-bit digital input word (bit 0: the valve at the output, physically)."""
        return self._value("KVL_ReadDigInputs")

    @property
    def flow_profile_state(self):
        """(running cycle from 1, active row index from 0) while a flow profile runs, else (0, 0)."""
        out = self._call("KVL_GetFlowProfileState").out
        return out["runningCycle"], out["activeValueIndex"]

    # State flags
    @property
    def dosing_finished(self):
        """True while the piston stands ("dosing finished"): at a motion's target, or after a stop."""
        return self._yes("KVL_IsDosingFinished")

    @property
    def calibration_finished(self):
        """True once the reference run has found the zero ("calibration finished")."""
        return self._yes("KVL_IsCalibrationFinished")

    @property
    def operational(self):
        """True in Operation enabled: the unit takes motion commands."""
        return self._yes("KVL_IsOperational")

    @property
    def in_fault(self):
        """True while the drive is in fault (fault_code tells which)."""
        return self._yes("KVL_IsInFaultState")

    @property
    def fault_code(self):
        """The active fault's CiA 402 error code (object 0x603F), 0 when none; fault_meaning() names it."""
        return self.read_object(0x603F, 0, 2)

    @property
    def high_pressure_module(self):
        """True when the unit has a high-pressure module (and so a pressure reading)."""
        return self._yes("KVL_IsHighPressureModule")

    def live(self):
        """All live values at once (LiveValues): the fourteen reads of the window's poll, all for this
        unit; fewer without a valve or a high-pressure module."""
        if self._has_valve is None:
            self._has_valve = self.valve_installed
            self._has_pressure = self.high_pressure_module
        level_max = self.level_max
        level = self.level
        current = self.current
        valve = self.valve if self._has_valve else None
        flow = self.flow
        finished = self.dosing_finished
        calibrated = self.calibration_finished
        operational = self.operational
        fault = self.in_fault
        cycle, row = self.flow_profile_state
        pressure = self.pressure if self._has_pressure else None
        analog = (self.analog_input(0), self.analog_input(1))
        return LiveValues(level, level_max, flow, current, pressure, valve, finished, calibrated, operational,
                          fault, cycle, row, analog, self.digital_inputs)

    # Units of measure
    @property
    def volume_unit_index(self):
        """The active volume unit's index in pump.volume_units (0 ml, 1 µl, 2 nl in the simulator)."""
        return self._call("KVL_GetActiveVolumeUnit").result

    @property
    def flow_unit_index(self):
        """The active flow unit's index in pump.flow_units (1 is ml/min in the simulator)."""
        return self._call("KVL_GetActiveFlowUnit").result

    def _unit_text(self, kind, index):
        return self.pump._unit_text(kind, index)[0]

    def _unit_index(self, kind, unit):
        if isinstance(unit, str):
            texts = [short for short, _ in (self.pump.volume_units if kind == "Volume" else self.pump.flow_units)]
            if unit not in texts:
                raise ValueError(f"unknown {kind.lower()} unit {unit!r}: the library knows {', '.join(texts)}")
            return texts.index(unit)
        return unit

    @property
    def volume_unit(self):
        """The active volume unit's short text ("ml"); set it by text ("µl") or index."""
        return self._unit_text("Volume", self.volume_unit_index)

    @volume_unit.setter
    def volume_unit(self, unit):
        self._call("KVL_SetActiveVolumeUnit", self._unit_index("Volume", unit))

    @property
    def flow_unit(self):
        """The active flow unit's short text ("ml/min"); set it by text or index."""
        return self._unit_text("Flow", self.flow_unit_index)

    @flow_unit.setter
    def flow_unit(self, unit):
        self._call("KVL_SetActiveFlowUnit", self._unit_index("Flow", unit))

    # Syringe
    @property
    def syringe(self):
        """(inner diameter, piston stroke), mm."""
        out = self._call("KVL_GetSyringeParam").out
        return out["innerDiameter"], out["pistonStroke"]

    def set_syringe(self, inner_diameter, piston_stroke):
        """Sets the syringe's inner diameter and piston stroke, mm (not while it moves)."""
        self._call("KVL_SetSyringeParam", inner_diameter, piston_stroke)

    @property
    def limits(self):
        """(lower, upper) syringe limit, mm of piston travel from the empty end."""
        out = self._call("KVL_GetSyringeLimits").out
        return out["limitMin"], out["limitMax"]

    def set_limits(self, lower, upper):
        """Sets the syringe limits, mm of piston travel from the empty end: 0 <= lower < upper <= stroke."""
        self._call("KVL_SetSyringeLimits", lower, upper)

    @property
    def level_min(self):
        """The level at the lower limit, in the active volume unit."""
        return self._value("KVL_GetSyringeLevelMin")

    @property
    def level_max(self):
        """The level at the upper limit (a full syringe), in the active volume unit."""
        return self._value("KVL_GetSyringeLevelMax")

    @property
    def flow_max(self):
        """The fastest flow the drive runs, in the active flow unit (positive)."""
        return self._value("KVL_GetFlowRateMax")

    # Motion: each returns the values as the library left them (a flow above the maximum is clamped).
    def _started(self, what, target):
        """Remembers where the motion just started should stand (target: a level, or a function that
        reads it), for the waits. The motion runs already: a library that cannot tell the syringe's
        scale leaves it without a target instead of raising."""
        try:
            upper = self.limits[1]
            per_mm = self.level_max / upper if upper > 0 else 0.0
            unit = self.volume_unit_index
            what = what.format(unit=self._unit_text("Volume", unit))
            if callable(target):
                target = target()
        except PumpError:
            target, per_mm, unit = None, 0.0, None
            what = what.format(unit="").rstrip()
        self.pump._motions[self.index] = _Motion(what, target, unit, per_mm * 1e-3)

    def dose(self, volume, flow):
        """Dispenses volume (in the active volume unit; a negative volume aspirates) at the magnitude of
        flow (active flow unit; its sign is ignored); returns (volume, flow) as the library left them,
        a flow above flow_max clamped to it."""
        before = self.level
        out = self._call("KVL_DoseVolume", volume, flow).out
        self._started(f"the dose of {out['volume']:g} {{unit}}", before - out["volume"])
        return out["volume"], out["flow"]

    def set_level(self, level, flow):
        """Drives the syringe to level (active volume unit) at the magnitude of flow (active flow unit);
        returns (level, flow) as the library left them."""
        out = self._call("KVL_SetSyringeLevel", level, flow).out
        self._started(f"the move to level {out['level']:g}", out["level"])
        return out["level"], out["flow"]

    def generate_flow(self, flow):
        """A continuous flow (active flow unit) until a syringe limit or a stop: positive dispenses
        towards the lower limit, negative aspirates towards the upper one. Returns the flow as the
        library left it (clamped, with its sign). A wait after it raises MotionStopped when it was
        stopped before the limit."""
        flow = self._value("KVL_GenerateFlow", flow)
        self._started(f"the flow of {flow:g}", lambda: self.level_min if flow > 0 else self.level_max)
        return flow

    def empty(self, flow):
        """Empties the syringe to its lower limit at the magnitude of flow (active flow unit; its sign is
        ignored); returns the flow as the library left it."""
        flow = self._value("KVL_EmptySyringe", flow)
        self._started("emptying", lambda: self.level_min)
        return flow

    def refill(self, flow):
        """Refills the syringe to its upper limit at the magnitude of flow (active flow unit; its sign is
        ignored: a refill aspirates whatever the sign); returns the flow as the library left it."""
        flow = self._value("KVL_RefillSyringe", flow)
        self._started("the refill", lambda: self.level_max)
        return flow

    def stop(self):
        """Stops this unit's motion (or reference run) on its deceleration ramp; returns at once. A
        wait for the motion it stopped raises MotionStopped once the piston stands."""
        self._call("KVL_Stop")
        motion = self.pump._motions.get(self.index)
        if motion is not None:
            motion.stopped_by = motion.stopped_by or "stopped by stop()"

    def wait_until_finished(self, timeout, interval=0.01):
        """Waits until the piston stands ("dosing finished"), asking every interval seconds. Raises
        PumpFault when the unit is (or goes) into fault, MotionStopped when the last motion started
        through this connection (dose, set_level, generate_flow, empty, refill) stands away from its
        target, and TimeoutError after timeout seconds."""
        self._wait("KVL_IsDosingFinished", "the motion", timeout, interval)
        motion = self.pump._motions.pop(self.index, None)
        if motion is None or motion.target is None:
            return
        level = self.level
        if self.volume_unit_index == motion.volume_unit and abs(level - motion.target) > motion.tolerance:
            raise MotionStopped(self.index, motion.what, motion.target, level, motion.stopped_by)

    def wait_until_calibrated(self, timeout, interval=0.01):
        """Waits until "calibration finished", asking every interval seconds. Raises PumpFault when the
        unit is (or goes) into fault, MotionStopped when the reference run was abandoned (or never
        started: the piston stands, uncalibrated), TimeoutError after timeout seconds."""
        def done():
            if self._yes("KVL_IsCalibrationFinished"):
                return True
            if self._yes("KVL_IsDosingFinished"):  # standing, not calibrated: the run is not on
                self._check_fault("the calibration")
                raise MotionStopped(self.index, "the calibration (reference run)", None, None)
            return False
        self._wait(done, "the calibration", timeout, interval)

    def _check_fault(self, what):
        if not self._yes("KVL_IsInFaultState"):
            return
        try:
            code = self.fault_code
        except PumpError:
            code = None   # a library without the entry
        raise PumpFault(self.index, code, "unknown fault" if code is None else fault_meaning(code), what)

    def _wait(self, finished, what, timeout, interval):
        if isinstance(finished, str):
            name = finished
            finished = lambda: self._yes(name)  # noqa: E731
        end = time.monotonic() + timeout
        while True:
            # Finished first: a fault that ends the motion is still set when it is read next.
            done = finished()
            self._check_fault(what)
            if done:
                return
            if time.monotonic() >= end:
                raise TimeoutError(f"dosing unit {self.index}: {what} has not finished within {timeout} s")
            time.sleep(interval)

    # Drive state and homing
    def calibrate(self):
        """Starts the reference run: the piston drives to the reference switch at the empty end at the
        homing speed and the unit counts as calibrated there (wait_until_calibrated). Needs Operation
        enabled; the level falls to 0 meanwhile."""
        self.pump._motions.pop(self.index, None)
        self._call("KVL_Calibrate")

    def clear_fault(self):
        """Resets a fault; the unit then stays disabled until set_operational()."""
        self._call("KVL_ClearFault")

    def set_operational(self):
        """Switches the drive on (Operation enabled) from wherever it is, except in fault."""
        self._call("KVL_SetOperational")

    def set_disabled(self):
        """Switches the drive off at once (Switch on disabled): a motion stops where it is, a reference
        run or homing is abandoned."""
        self._call("KVL_SetDisabled")

    def find_home(self, method):
        """Starts homing with a CiA 402 homing method (1, 2, 17, 18, 33, 34, 35, 37 in the simulator);
        ignores the software limits. Returns at once."""
        self.pump._motions.pop(self.index, None)
        self._call("KVL_FindHome", method)

    # Valve
    @property
    def valve_installed(self):
        """True when the unit has a valve."""
        return self._yes("KVL_IsValveInstalled")

    @property
    def valve(self):
        """True when the valve is switched to the output (as commanded), False towards the reservoir;
        assigning switches it."""
        return self._yes("KVL_IsValveSwitchedToOutput")

    @valve.setter
    def valve(self, to_output):
        self.switch_valve(to_output)

    def switch_valve(self, to_output):
        """Switches the valve to the output (True) or to the reservoir (False); returns the new position.
        The valve takes its switching time to arrive (0.4 s in the simulator)."""
        return self._call("KVL_SwitchValve", int(bool(to_output))).result > 0

    @property
    def valve_automatic(self):
        """True when a motion turns the valve itself: to the output to dispense, to the reservoir to
        aspirate. Assign to switch the mode."""
        return self._yes("KVL_IsValveAutomaticOn")

    @valve_automatic.setter
    def valve_automatic(self, on):
        self._call("KVL_SetValveAutomatic", int(bool(on)))

    @property
    def valve_inverted(self):
        """True when the valve's ports are swapped (the physical position is the opposite of the one
        reported). Assign to switch the mode."""
        return self._yes("KVL_IsInvertedValveSwitchingOn")

    @valve_inverted.setter
    def valve_inverted(self, on):
        self._call("KVL_SetInvertedValveSwitching", int(bool(on)))

    # Flow profile
    def clear_flow_profile(self):
        """Removes every row of the flow profile (a running profile runs on)."""
        self._call("KVL_ClearFlowProfile")

    def add_flow_profile_value(self, flow, time_unit, duration, valve=255):
        """Appends a row: flow in the active flow unit (positive dispenses, negative aspirates), its
        duration in time_unit (0 ms, 1 0.1 s, 2 s, 3 min), the valve during it (0 to the output, 1 to the
        reservoir, 255 unchanged)."""
        self._call("KVL_AddFlowProfileValue", flow, time_unit, duration, valve)

    def start_flow_profile(self, first=0, cycles=1):
        """Runs the rows from index first to the last, cycles times (0: until stopped); returns at once.
        wait_until_finished() waits for its end (a profile has no target: a stop is not told apart)."""
        self.pump._motions.pop(self.index, None)
        self._call("KVL_StartFlowProfile", first, cycles)

    # Outputs and the object dictionary
    def set_outputs(self, word):
        """Writes the 16-bit digital output word (the general-purpose outputs, bits 11 to 15)."""
        self._call("KVL_WriteDigOutputs", word)

    def read_object(self, index, subindex, size):
        """An integer entry of the unit's object dictionary; size in bytes (1, 2 or 4)."""
        return self._call("KVL_ReadObjDicEntryInt", size, index, subindex).out["value"]

    def write_object(self, index, subindex, size, value):
        """Writes an integer entry of the unit's object dictionary; size in bytes (1, 2 or 4)."""
        self._call("KVL_WriteObjDicEntryInt", value, size, index, subindex)
