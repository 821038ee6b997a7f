"""Scripting the pump system from Python through its pump control library (kolvane_dll).

    import kolvane
    with kolvane.connect() as pump:          # KOLVANE_LIBRARY, else the simulator
        unit = pump.units[0]
        unit.dose(0.5, 50)
        unit.wait_until_finished(10)
        print(unit.level, unit.volume_unit)

The low level, kolvane.Library(path).call("KVL_...", ...), is declared from the library's function
table; python3 -m kolvane is the command line (status, call, run).
"""

from .library import KolvaneError, Library, LibraryError, PumpError, Reply, uses_stdcall
from .pump import DosingUnit, LiveValues, Pump, connect, default_library
from .table import FUNCTIONS

__all__ = ["FUNCTIONS", "DosingUnit", "KolvaneError", "Library", "LibraryError", "LiveValues", "Pump",
           "PumpError", "Reply", "connect", "default_library", "uses_stdcall"]
