"""The cost of reading one unit's live values from Python, beside the same reads in C++ (the window's
poll tick, bench_tick), in one run.

Python reads dosing unit 1 of the simulator (valve and high-pressure module: all fourteen reads of the
poll) three ways: DosingUnit.live(), the fourteen calls through Library.call(), and the fourteen
calls on the bare ctypes functions (ctypes alone, the lower bound of any binding). bench_tick runs the
window's tick against the same unit. Each figure is the median of several repetitions; Python's are
given in real time and in processor time. Goal: at most 20 us per library call from Python.

    bench_python.py [--bench-tick PATH] [--quick]
"""

import argparse
import ctypes
import re
import statistics
import subprocess
import sys
import time

import kolvane

CALLS = 14
UNIT = 1


def raw_tick(library, handle):
    call = library.call
    call("KVL_GetSyringeLevelMax", handle, UNIT)
    call("KVL_GetSyringeLevelIs", handle, UNIT)
    call("KVL_GetCurrentIs", handle, UNIT)
    call("KVL_IsValveSwitchedToOutput", handle, UNIT)
    call("KVL_GetFlowRateIs", handle, UNIT)
    call("KVL_IsDosingFinished", handle, UNIT)
    call("KVL_IsCalibrationFinished", handle, UNIT)
    call("KVL_IsOperational", handle, UNIT)
    call("KVL_IsInFaultState", handle, UNIT)
    call("KVL_GetFlowProfileState", handle, UNIT)
    call("KVL_GetPressureIs", handle, UNIT)
    call("KVL_ReadAnalogInput", handle, UNIT, 0)
    call("KVL_ReadAnalogInput", handle, UNIT, 1)
    call("KVL_ReadDigInputs", handle, UNIT)


def bare_tick_function(library, handle):
    f = {name: library._binding(name).pointer for name in kolvane.FUNCTIONS}
    d, i16, u16, fl = ctypes.c_double(), ctypes.c_int16(), ctypes.c_uint16(), ctypes.c_float()
    a, b = ctypes.c_int32(), ctypes.c_int32()
    byref = ctypes.byref

    def tick():
        f["KVL_GetSyringeLevelMax"](handle, UNIT, byref(d))
        f["KVL_GetSyringeLevelIs"](handle, UNIT, byref(d))
        f["KVL_GetCurrentIs"](handle, UNIT, byref(i16))
        f["KVL_IsValveSwitchedToOutput"](handle, UNIT)
        f["KVL_GetFlowRateIs"](handle, UNIT, byref(d))
        f["KVL_IsDosingFinished"](handle, UNIT)
        f["KVL_IsCalibrationFinished"](handle, UNIT)
        f["KVL_IsOperational"](handle, UNIT)
        f["KVL_IsInFaultState"](handle, UNIT)
        f["KVL_GetFlowProfileState"](handle, UNIT, byref(a), byref(b))
        f["KVL_GetPressureIs"](handle, UNIT, byref(fl))
        f["KVL_ReadAnalogInput"](handle, UNIT, 0, byref(i16))
        f["KVL_ReadAnalogInput"](handle, UNIT, 1, byref(i16))
        f["KVL_ReadDigInputs"](handle, UNIT, byref(u16))
    return tick


def measure(tick, repetitions, iterations):
    """Medians over the repetitions of the real and processor time per tick, in microseconds."""
    real, cpu = [], []
    tick()
    for _ in range(repetitions):
        r0, c0 = time.perf_counter(), time.process_time()
        for _ in range(iterations):
            tick()
        real.append((time.perf_counter() - r0) / iterations * 1e6)
        cpu.append((time.process_time() - c0) / iterations * 1e6)
    return statistics.median(real), statistics.median(cpu)


def bench_tick_median(path, quick):
    # bench_tick checks that its unit moved while dosing, so that benchmark runs too.
    arguments = [path, "--benchmark_filter=BM_PollTick(Idle|WhileDosing)"]
    if quick:
        arguments.append("--benchmark_min_time=0.02")
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=300)
    # Its table's median row: real time, then processor time, in microseconds.
    match = re.search(r"^BM_PollTickIdle/repeats:\d+/real_time_median\s+([0-9.]+) us\s+([0-9.]+) us", done.stdout,
                      re.MULTILINE)
    if done.returncode != 0 or not match:
        sys.exit(f"bench_python: bench_tick gave no median (exit {done.returncode}):\n{done.stdout}{done.stderr}")
    return float(match.group(1)), float(match.group(2))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench-tick", metavar="PATH", help="the bench_tick program, for the C++ figure")
    parser.add_argument("--quick", action="store_true", help="a short run (ctest): the figures are rough")
    args = parser.parse_args()
    repetitions, iterations = (3, 50) if args.quick else (9, 2000)

    with kolvane.connect() as pump:
        unit = pump.units[UNIT]
        live = unit.live()
        if live.pressure is None or live.valve is None:
            sys.exit("bench_python: the unit lacks a valve or a pressure module: fewer than 14 reads")
        rows = [
            ("Python, DosingUnit.live()", measure(unit.live, repetitions, iterations)),
            ("Python, 14 x Library.call()", measure(lambda: raw_tick(pump.library, pump.handle), repetitions,
                                                    iterations)),
            ("Python, 14 bare ctypes calls", measure(bare_tick_function(pump.library, pump.handle), repetitions,
                                                     iterations)),
        ]
    print(f"Reading one unit's live values (14 library calls), medians of {repetitions} repetitions:")
    print(f"  {'':32} {'real us/tick':>13} {'us/call':>8} {'cpu us/tick':>12} {'us/call':>8}")
    for name, (real, cpu) in rows:
        print(f"  {name:32} {real:13.2f} {real / CALLS:8.2f} {cpu:12.2f} {cpu / CALLS:8.2f}")
    if args.bench_tick:
        real, cpu = bench_tick_median(args.bench_tick, args.quick)
        print(f"  {'C++, the window tick (bench_tick)':32} {real:13.2f} {real / CALLS:8.2f} {cpu:12.2f} {cpu / CALLS:8.2f}")
        print(f"Python live() / C++ window tick: {rows[0][1][0] / real:.1f} x in real time, "
              f"{rows[0][1][1] / cpu:.1f} x in processor time")
    per_call = rows[0][1][0] / CALLS
    print(f"Python per library call: {per_call:.2f} us real time (goal: at most 20 us): "
          f"{'met' if per_call <= 20 else 'NOT met'}")


if __name__ == "__main__":
    main()
