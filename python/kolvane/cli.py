"""python3 -m kolvane: a small console for shells and CI.

    status [--unit N] [--every MS] [--count N] [--json]   a unit's live values, once or every MS ms
    call FUNCTION [ARG...]                                one raw call; its result and out values as JSON
    run FILE [ARG...]                                     a Python script with `pump` connected

A failing call exits with 1 and the library's text on standard error; wrong usage exits with 2.
"""

import argparse
import json
import math
import runpy
import sys
import time
import traceback
from datetime import datetime, timezone

from . import pump as pump_module
from .library import KolvaneError, Library, LibraryError, PumpError
from .table import FUNCTIONS


class UsageError(Exception):
    pass


def _json_number(value):
    """A number for JSON; JSON has none for not-a-number and the infinities (written as the trace does)."""
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    return value


def _json(data):
    if isinstance(data, dict):
        return {k: _json(v) for k, v in data.items()}
    if isinstance(data, (list, tuple)):
        return [_json(v) for v in data]
    return _json_number(data)


def _dumps(data):
    return json.dumps(_json(data), ensure_ascii=False, allow_nan=False)


def _parse_value(function, arg, text):
    """A command-line value for an argument: integers in decimal or 0x hexadecimal, doubles as Python
    reads them; a text argument takes its buffer size."""
    if arg.dir == "text" or arg.base_type not in ("float", "double"):
        try:
            return int(text, 0)
        except ValueError:
            raise UsageError(f"{function.name}: {arg.name} must be an integer, not {text!r}") from None
    try:
        return float(text)
    except ValueError:
        raise UsageError(f"{function.name}: {arg.name} must be a number, not {text!r}") from None


def _connect(args):
    return pump_module.connect(args.library)


def command_call(args):
    function = FUNCTIONS.get(args.function)
    if function is None:
        close = [name for name in FUNCTIONS if name.lower() == args.function.lower()]
        hint = f" (did you mean {close[0]}?)" if close else " (the 56 functions are the KVL_ names of kolvane_dll.h)"
        raise UsageError(f"unknown function {args.function!r}{hint}")
    given = list(function.given)
    if function.takes_handle:
        given = given[1:]  # the connection's handle goes first
    if len(args.values) > len(given):
        raise UsageError(f"{function.name} takes {len(given)} values "
                         f"({', '.join(a.name for a in given) or 'none'}), {len(args.values)} given")
    values = [_parse_value(function, arg, text) for arg, text in zip(given, args.values)]
    required = [a.name for a in given[len(values):] if a.dir != "text"]
    if required:
        raise UsageError(f"{function.name}: missing value for {', '.join(required)}")

    def report(reply):
        print(_dumps({"function": function.name, "result": reply.result, "out": reply.out}), flush=True)
        if reply.result < 0:
            raise PumpError(function.name, reply.result, library.error_text(reply.result))

    def checked(call, *values):
        try:
            return call(function.name, *values, check=False)
        except (TypeError, ValueError) as e:
            raise UsageError(str(e)) from None

    if function.takes_handle:
        with _connect(args) as pump:
            library = pump.library
            reply = checked(pump.call, *values)
            if function.name == "KVL_CloseDevice" and reply.result >= 0:
                pump.handle = 0  # the call closed the connection itself
            report(reply)
    else:
        path = args.library or pump_module.default_library()
        if path is None:
            raise LibraryError(f"no pump library: pass --library, or set {pump_module.LIBRARY_VARIABLE}")
        library = Library(path)
        report(checked(library.call, *values))
    return 0


def _status_text(unit_index, live, volume_unit, flow_unit):
    def flag(b):
        return "1" if b else "0"
    pressure = "-" if live.pressure is None else f"{live.pressure:.6g} bar"
    valve = "-" if live.valve is None else ("on" if live.valve else "off")
    return (f"unit {unit_index}  level {live.level:.6f} {volume_unit}  flow {live.flow:.6f} {flow_unit}  "
            f"current {live.current} mA  pressure {pressure}  valve {valve}  "
            f"finished {flag(live.dosing_finished)}  calibrated {flag(live.calibration_finished)}  "
            f"operational {flag(live.operational)}  fault {flag(live.in_fault)}  "
            f"profile {live.running_cycle}/{live.active_value_index}  "
            f"analog {live.analog_inputs[0]} {live.analog_inputs[1]} mV  inputs 0x{live.digital_inputs:04X}")


def command_status(args):
    if args.every is not None and args.every < 1:
        raise UsageError("--every takes a period of 1 ms or more")
    if args.count is not None and args.count < 1:
        raise UsageError("--count takes 1 or more")
    count = args.count if args.count is not None else (None if args.every is not None else 1)
    with _connect(args) as pump:
        try:
            unit = pump.units[args.unit]
        except IndexError as e:
            raise UsageError(str(e)) from None
        volume_unit, flow_unit = unit.volume_unit, unit.flow_unit
        period = (args.every or 0) / 1000.0
        next_time = time.monotonic()
        n = 0
        try:
            while count is None or n < count:
                live = unit.live()
                now = datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
                if args.json:
                    print(_dumps({"time": now, "unit": unit.index, "volume_unit": volume_unit,
                                  "flow_unit": flow_unit, **live.as_dict()}), flush=True)
                else:
                    print(_status_text(unit.index, live, volume_unit, flow_unit), flush=True)
                n += 1
                if count is not None and n >= count:
                    break
                next_time += period
                time.sleep(max(0.0, next_time - time.monotonic()))
        except KeyboardInterrupt:
            pass
    return 0


def command_run(args):
    # Before connecting: a script that is not there is one line, not a traceback.
    try:
        with open(args.file, "rb"):
            pass
    except OSError as e:
        raise UsageError(f"cannot open the script ({e.strerror}): {args.file}") from None
    with _connect(args) as pump:
        sys.argv = [args.file, *args.arguments]
        pump_module._script_pump = pump
        try:
            runpy.run_path(args.file, init_globals={"pump": pump, "kolvane": sys.modules["kolvane"]},
                           run_name="__main__")
        finally:
            pump_module._script_pump = None
    return 0


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m kolvane", description="Drive the pump system through its pump control library.",
        epilog=f"The library: --library, else {pump_module.LIBRARY_VARIABLE}, else the simulator the package was "
               "built or installed with. A failing call exits with 1 and the library's text on standard error.")
    parser.add_argument("--library", metavar="PATH", help="the pump library (libkolvane_dll.so, kolvane_dll.dll)")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    status = commands.add_parser("status", help="print a unit's live values, once or every N ms")
    status.add_argument("--unit", type=int, default=0,
                        help="the dosing unit's index (default 0: the window's Dosing Unit 1)")
    status.add_argument("--every", type=int, metavar="MS", help="repeat every MS milliseconds until interrupted")
    status.add_argument("--count", type=int, metavar="N", help="stop after N readings")
    status.add_argument("--json", action="store_true", help="one JSON object per line")
    status.set_defaults(run=command_status)

    call = commands.add_parser("call", help="make one raw call and print its result and out values as JSON",
                               description="Makes one raw call. The connection's handle is passed first where the "
                                           "function takes one; give the other in and inout values in the order of "
                                           "the header (a text buffer takes its size, 256 bytes when left out).")
    call.add_argument("function", metavar="FUNCTION", help="a KVL_ function name")
    call.add_argument("values", nargs=argparse.REMAINDER, metavar="ARG", help="its values")
    call.set_defaults(run=command_call)

    run = commands.add_parser("run", help="run a Python script with `pump` connected")
    run.add_argument("file", metavar="FILE", help="the script; `pump` and `kolvane` are defined in it")
    run.add_argument("arguments", nargs=argparse.REMAINDER, metavar="ARG", help="its sys.argv[1:]")
    run.set_defaults(run=command_run)
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        return args.run(args)
    except UsageError as e:
        print(f"kolvane: {e}", file=sys.stderr)
        return 2
    except KolvaneError as e:
        if args.command == "run":
            traceback.print_exc()
        print(f"kolvane: {e}", file=sys.stderr)
        return 1
