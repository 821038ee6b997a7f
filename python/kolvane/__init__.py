"""Scripting the pump system from Python through its pump control library (kolvane_dll).

    import kolvane
    with kolvane.connect() as pump:          # KOLVANE_LIBRARY, else the simulator
        unit = pump.units[0]                 # index 0: the window's "Dosing Unit 1"
        unit.set_operational()               # a drive powers up disabled and uncalibrated:
        unit.calibrate()                     # switch it on, let it find its zero,
        unit.wait_until_calibrated(120)
        unit.refill(unit.flow_max)           # and fill the syringe
        unit.wait_until_finished(120)
        unit.dose(0.5, 50)                   # 0.5 ml at 50 ml/min, in the unit's active units
        unit.wait_until_finished(10)
        print(unit.level, unit.volume_unit)

Volumes and levels are in a unit's active volume unit, flows in its active flow unit; a positive flow
dispenses, a negative one aspirates. A failing call raises PumpError with the library's text; a wait
raises PumpFault when the unit goes into fault (with the drive's error code) and MotionStopped when
the motion ends before its target. The low level, kolvane.Library(path).call("KVL_...", ...), is
declared from the library's function table; python3 -m kolvane is the command line (status, call, run).
"""

from .library import (KolvaneError, Library, LibraryError, MotionStopped, PumpError, PumpFault, Reply,
                      uses_stdcall)
from .pump import DosingUnit, LiveValues, Pump, connect, default_library, fault_meaning
from .table import FUNCTIONS

__all__ = ["FUNCTIONS", "DosingUnit", "KolvaneError", "Library", "LibraryError", "LiveValues", "MotionStopped",
           "Pump", "PumpError", "PumpFault", "Reply", "connect", "default_library", "fault_meaning", "uses_stdcall"]
