"""The high level: a connection to the pump system and its dosing units, without the header.

    with kolvane.connect() as pump:
        unit = pump.units[0]
        unit.dose(0.5, 50)            # in the unit's active units: 0.5 ml at 50 ml/min
        unit.wait_until_finished(10)
        print(unit.level, unit.volume_unit)

Every failing call raises PumpError with the library's text.
"""

import json
import os
import time
from dataclasses import asdict, dataclass
from pathlib import Path

from .library import Library, LibraryError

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


def connect(library=None, mode=OPEN_MODE):
    """Opens the pump system: library is a Library, a path, or None for default_library(). Use the
    result in a with statement, which always closes it."""
    if not isinstance(library, Library):
        path = library if library is not None else default_library()
        if path is None:
            raise LibraryError(f"no pump library: pass one to connect(), or set {LIBRARY_VARIABLE}")
        library = Library(path)
    reply = library.call("KVL_OpenDevice", mode)
    return Pump(library, reply.out["handle"])


class Pump:
    """An open connection: its dosing units (pump.units[i]) and the calls for the whole system."""

    def __init__(self, library, handle):
        self.library = library
        self.handle = handle
        self.units = Units(self)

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
        return self.handle == 0

    def close(self):
        """Closes the connection; again is a no-op."""
        if self.handle:
            handle, self.handle = self.handle, 0
            self.library.call("KVL_CloseDevice", handle)

    def call(self, name, *values, check=True):
        """A raw call with this connection's handle as its first argument."""
        return self.library.call(name, self.handle, *values, check=check)

    def stop_all(self):
        """Stops every dosing unit."""
        self.call("KVL_StopAllUnits")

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
        """The flow units as (short, long) texts, by index."""
        return self._unit_texts("Flow")


class Units:
    """The dosing units of a connection: len(), units[i] (checked against the count), iteration."""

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
    flows in the unit's active units, current in mA, pressure in bar (None without a high-pressure
    module), valve True at the output (None without a valve), analog inputs in mV, digital inputs
    as a 16-bit word."""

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
        return asdict(self)


class DosingUnit:
    """One dosing unit. Volumes and levels are in its active volume unit (volume_unit), flows in its
    active flow unit (flow_unit); a positive flow dispenses. Commands return at once: the motion runs
    on, and wait_until_finished() waits for its end."""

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
        return self._value("KVL_GetSyringeLevelIs")

    @property
    def flow(self):
        return self._value("KVL_GetFlowRateIs")

    @property
    def current(self):
        """The drive's current, mA."""
        return self._value("KVL_GetCurrentIs")

    @property
    def pressure(self):
        """The pressure, bar (units with a high-pressure module only)."""
        return self._value("KVL_GetPressureIs")

    def analog_input(self, channel):
        """Analog input 0 or 1, mV."""
        return self._value("KVL_ReadAnalogInput", channel)

    @property
    def digital_inputs(self):
        """The 16-bit digital input word."""
        return self._value("KVL_ReadDigInputs")

    @property
    def flow_profile_state(self):
        """(running cycle, active row index) while a flow profile runs, else (0, 0)."""
        out = self._call("KVL_GetFlowProfileState").out
        return out["runningCycle"], out["activeValueIndex"]

    # State flags
    @property
    def dosing_finished(self):
        return self._yes("KVL_IsDosingFinished")

    @property
    def calibration_finished(self):
        return self._yes("KVL_IsCalibrationFinished")

    @property
    def operational(self):
        return self._yes("KVL_IsOperational")

    @property
    def in_fault(self):
        return self._yes("KVL_IsInFaultState")

    @property
    def high_pressure_module(self):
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
        return self._call("KVL_GetActiveVolumeUnit").result

    @property
    def flow_unit_index(self):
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
        """The active volume unit's short text ("ml"); set it by text or index."""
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
        self._call("KVL_SetSyringeParam", inner_diameter, piston_stroke)

    @property
    def limits(self):
        """(lower, upper) syringe limit, mm of piston travel."""
        out = self._call("KVL_GetSyringeLimits").out
        return out["limitMin"], out["limitMax"]

    def set_limits(self, lower, upper):
        self._call("KVL_SetSyringeLimits", lower, upper)

    @property
    def level_min(self):
        return self._value("KVL_GetSyringeLevelMin")

    @property
    def level_max(self):
        return self._value("KVL_GetSyringeLevelMax")

    @property
    def flow_max(self):
        return self._value("KVL_GetFlowRateMax")

    # Motion: each returns the values as the library left them (a flow above the maximum is clamped).
    def dose(self, volume, flow):
        """Dispenses volume (a negative one aspirates) at the magnitude of flow; returns (volume, flow)."""
        out = self._call("KVL_DoseVolume", volume, flow).out
        return out["volume"], out["flow"]

    def set_level(self, level, flow):
        """Drives the syringe to level; returns (level, flow)."""
        out = self._call("KVL_SetSyringeLevel", level, flow).out
        return out["level"], out["flow"]

    def generate_flow(self, flow):
        """A continuous flow until a limit or stop; its sign gives the direction. Returns the flow."""
        return self._value("KVL_GenerateFlow", flow)

    def empty(self, flow):
        return self._value("KVL_EmptySyringe", flow)

    def refill(self, flow):
        return self._value("KVL_RefillSyringe", flow)

    def stop(self):
        self._call("KVL_Stop")

    def wait_until_finished(self, timeout, interval=0.01):
        """Waits until no motion runs ("dosing finished"); TimeoutError after timeout seconds."""
        self._wait("KVL_IsDosingFinished", "the motion", timeout, interval)

    def wait_until_calibrated(self, timeout, interval=0.01):
        """Waits until "calibration finished"; TimeoutError after timeout seconds."""
        self._wait("KVL_IsCalibrationFinished", "the calibration", timeout, interval)

    def _wait(self, name, what, timeout, interval):
        end = time.monotonic() + timeout
        while not self._yes(name):
            if time.monotonic() >= end:
                raise TimeoutError(f"dosing unit {self.index}: {what} has not finished within {timeout} s")
            time.sleep(interval)

    # Drive state and homing
    def calibrate(self):
        self._call("KVL_Calibrate")

    def clear_fault(self):
        self._call("KVL_ClearFault")

    def set_operational(self):
        self._call("KVL_SetOperational")

    def set_disabled(self):
        self._call("KVL_SetDisabled")

    def find_home(self, method):
        self._call("KVL_FindHome", method)

    # Valve
    @property
    def valve_installed(self):
        return self._yes("KVL_IsValveInstalled")

    @property
    def valve(self):
        """True when the valve is switched to the output; set it to switch."""
        return self._yes("KVL_IsValveSwitchedToOutput")

    @valve.setter
    def valve(self, to_output):
        self.switch_valve(to_output)

    def switch_valve(self, to_output):
        """Switches the valve to the output (True) or away from it; returns the new position."""
        return self._call("KVL_SwitchValve", int(bool(to_output))).result > 0

    @property
    def valve_automatic(self):
        return self._yes("KVL_IsValveAutomaticOn")

    @valve_automatic.setter
    def valve_automatic(self, on):
        self._call("KVL_SetValveAutomatic", int(bool(on)))

    @property
    def valve_inverted(self):
        return self._yes("KVL_IsInvertedValveSwitchingOn")

    @valve_inverted.setter
    def valve_inverted(self, on):
        self._call("KVL_SetInvertedValveSwitching", int(bool(on)))

    # Flow profile
    def clear_flow_profile(self):
        self._call("KVL_ClearFlowProfile")

    def add_flow_profile_value(self, flow, time_unit, duration, valve=255):
        """Appends a row: flow, its duration in time_unit (0 ms, 1 0.1 s, 2 s, 3 min), the valve during it
        (0 to the output, 1 to the reservoir, 255 unchanged)."""
        self._call("KVL_AddFlowProfileValue", flow, time_unit, duration, valve)

    def start_flow_profile(self, first=0, cycles=1):
        """Runs the rows from first to the last, cycles times (0: until stopped)."""
        self._call("KVL_StartFlowProfile", first, cycles)

    # Outputs and the object dictionary
    def set_outputs(self, word):
        """Writes the digital output word (the general-purpose outputs)."""
        self._call("KVL_WriteDigOutputs", word)

    def read_object(self, index, subindex, size):
        """An integer entry of the unit's object dictionary; size in bytes (1, 2 or 4)."""
        return self._call("KVL_ReadObjDicEntryInt", size, index, subindex).out["value"]

    def write_object(self, index, subindex, size, value):
        self._call("KVL_WriteObjDicEntryInt", value, size, index, subindex)
