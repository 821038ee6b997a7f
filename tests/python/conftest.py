"""Fixtures of the Python package's tests. ctest runs them with PYTHONPATH at build/python and the
build's libraries in KOLVANE_TEST_* variables (tests/python/CMakeLists.txt)."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import kolvane

ROOT = Path(__file__).resolve().parents[2]

# Settings of the pump libraries that a test must not inherit from the shell that runs it.
LIBRARY_VARIABLES = ("KOLVANE_LIBRARY", "KOLVANE_SIM_CONFIG", "KOLVANE_TRACE_TARGET", "KOLVANE_TRACE_FILE",
                     "KOLVANE_TRACE_FORMAT", "KOLVANE_HOST_PROGRAM", "KOLVANE_HOST_TARGET", "KOLVANE_HOST_TIMEOUT_MS")

# Unit 0 as a drive powers up, disabled and uncalibrated, with a short syringe (10 mm of stroke:
# 1.667 ml) and a fast drive (20 mm/s: 200 ml/min), starting empty, so that calibrating and
# refilling take little time in real time. Only keys that the simulator has long read.
QUICK_UNIT_0 = """\
unit.0.operational = no
unit.0.calibrated = no
unit.0.piston_stroke = 10
unit.0.speed = 20
unit.0.start_position = 0
"""


# Each test's time limit, seconds: a wait that hangs fails the test quickly instead of holding up the
# whole run. A test that needs longer says so with @pytest.mark.time_limit(seconds).
TIME_LIMIT = 30


def pytest_configure(config):
    config.addinivalue_line("markers", "time_limit(seconds): the test's own time limit instead of TIME_LIMIT")


@pytest.fixture(autouse=True)
def time_limit(request):
    marker = request.node.get_closest_marker("time_limit")
    seconds = marker.args[0] if marker else TIME_LIMIT

    def expired(signal_number, frame):
        pytest.fail(f"the test ran longer than its time limit of {seconds} s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def build_file(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest (tests/python/CMakeLists.txt)")
    return path


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for variable in LIBRARY_VARIABLES:
        monkeypatch.delenv(variable, raising=False)


@pytest.fixture
def simulator():
    return build_file("KOLVANE_TEST_SIMULATOR")


@pytest.fixture
def host_client():
    return build_file("KOLVANE_TEST_HOST_CLIENT")


@pytest.fixture
def host_test_target():
    return build_file("KOLVANE_TEST_HOST_TEST_TARGET")


@pytest.fixture
def sim_config(tmp_path, monkeypatch):
    """sim_config(text): the simulator reads this configuration at the next connect."""
    def use(text):
        path = tmp_path / "sim.cfg"
        path.write_text(text, encoding="utf-8")
        monkeypatch.setenv("KOLVANE_SIM_CONFIG", str(path))
        return path
    return use


def make_ready(unit, timeout=20):
    """Brings a unit from power-up to a full syringe, as a real drive needs: operational, calibrated
    (a reference run), refilled."""
    unit.set_operational()
    unit.calibrate()
    unit.wait_until_calibrated(timeout)
    unit.refill(unit.flow_max)
    unit.wait_until_finished(timeout)


def run_cli(*arguments, env=None, timeout=20):
    """python3 -m kolvane with these arguments, as a user runs it; returns the completed process."""
    environment = dict(os.environ)
    environment.update(env or {})
    return subprocess.run([sys.executable, "-m", "kolvane", *arguments], capture_output=True, text=True,
                          encoding="utf-8", env=environment, timeout=timeout)
