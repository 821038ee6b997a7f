"""The SiLA server's costs, in one run:

- a property read through the server (Get_DosingUnits over TLS: the server's thread that owns the
  library makes one call for the count and 9 to 11 per unit) beside the same library calls in process (the Python package's
  binding, ctypes);
- the server's processor time (user and system, from /proc, as a share of one core) with 0, 1, 10 and
  100 clients subscribed to the live values, which the server reads five times a second whatever the
  number of subscribers.

    bench_sila.py [--quick]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.environ["KOLVANE_SILA_STUBS"])

import grpc  # noqa: E402
import kolvane  # noqa: E402

import DosingUnitService_pb2 as du  # noqa: E402
import DosingUnitService_pb2_grpc as dug  # noqa: E402

# What the server reads per unit for Get_DosingUnits, in its order; the valve's modes only where the
# unit has a valve.
SETTINGS = ("KVL_GetActiveVolumeUnit", "KVL_GetActiveFlowUnit", "KVL_GetSyringeParam", "KVL_GetSyringeLimits",
            "KVL_GetSyringeLevelMin", "KVL_GetSyringeLevelMax", "KVL_GetFlowRateMax", "KVL_IsValveInstalled",
            "KVL_IsHighPressureModule")
VALVE_MODES = ("KVL_IsValveAutomaticOn", "KVL_IsInvertedValveSwitchingOn")


def median_us(f, repetitions, iterations):
    times = []
    f()
    for _ in range(repetitions):
        t0 = time.perf_counter()
        for _ in range(iterations):
            f()
        times.append((time.perf_counter() - t0) / iterations * 1e6)
    return statistics.median(times)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a short run (ctest): the figures are rough")
    args = parser.parse_args()
    repetitions, iterations, window = (3, 20, 2.0) if args.quick else (7, 300, 10.0)

    with tempfile.TemporaryDirectory() as state:
        server = subprocess.Popen([os.environ["KOLVANE_SILA_SERVER"], "--port", "0", "--no-discovery",
                                   "--state-dir", state], stdout=subprocess.PIPE, text=True)
        try:
            port = int(re.search(r"on port (\d+)", server.stdout.readline()).group(1))
            certificate = open(os.path.join(state, "certificate.pem"), "rb").read()

            def channel():
                return grpc.secure_channel(f"localhost:{port}", grpc.ssl_channel_credentials(certificate),
                                           options=[("grpc.ssl_target_name_override", "SiLA2")])

            with channel() as c:
                stub = dug.DosingUnitServiceStub(c)
                units = len(stub.Get_DosingUnits(du.Get_DosingUnits_Parameters()).DosingUnits)
                through = median_us(lambda: stub.Get_DosingUnits(du.Get_DosingUnits_Parameters()), repetitions,
                                    iterations)
            with kolvane.connect() as pump:
                call, handle = pump.library.call, pump.handle

                valves = [pump.units[u].valve_installed for u in range(units)]
                calls = 1 + sum(len(SETTINGS) + (len(VALVE_MODES) if v else 0) for v in valves)

                def in_process():
                    call("KVL_GetNumberOfDosingUnits", handle)
                    for u in range(units):
                        for name in SETTINGS:
                            call(name, handle, u)
                        if valves[u]:
                            for name in VALVE_MODES:
                                call(name, handle, u)

                direct = median_us(in_process, repetitions, iterations * 10)
            print(f"Reading the dosing units' settings ({calls} library calls), medians of {repetitions} repetitions:")
            print(f"  through the server (Get_DosingUnits over TLS)  {through:9.1f} us")
            print(f"  the same calls in process (Python, ctypes)     {direct:9.1f} us")
            print(f"  server / in process                            {through / direct:9.1f} x")

            print(f"The server's processor time with clients subscribed to the live values ({window:.0f} s each):")
            print(f"  {'subscribers':>11} {'% of a core':>12} {'values/s received':>18}")
            for n in (0, 1, 10, 100):
                channels = [channel() for _ in range(max(1, (n + 9) // 10))]
                received = [0]
                lock = threading.Lock()
                streams = [dug.DosingUnitServiceStub(channels[i % len(channels)]).Subscribe_LiveValues(
                    du.Subscribe_LiveValues_Parameters()) for i in range(n)]

                def consume(stream):
                    try:
                        for _ in stream:
                            with lock:
                                received[0] += 1
                    except grpc.RpcError:
                        pass

                threads = [threading.Thread(target=consume, args=(s,), daemon=True) for s in streams]
                for t in threads:
                    t.start()
                time.sleep(1.0)  # every stream has started
                with lock:
                    received[0] = 0
                c0, t0 = cpu_seconds(server.pid), time.monotonic()
                time.sleep(window)
                elapsed = time.monotonic() - t0
                share = (cpu_seconds(server.pid) - c0) / elapsed * 100
                with lock:
                    rate = received[0] / elapsed
                for s in streams:
                    s.cancel()
                for t in threads:
                    t.join(5)
                for c in channels:
                    c.close()
                print(f"  {n:11d} {share:12.2f} {rate:18.1f}")
                if n and rate < 4 * n * 0.8:
                    sys.exit(f"bench_sila: {n} subscribers received {rate:.1f} values/s, fewer than 5 each")
        finally:
            server.terminate()
            server.wait(10)


if __name__ == "__main__":
    main()
