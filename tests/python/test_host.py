"""Through the library host and the call trace: a library that crashes in a call costs the script that
call only, and a traced script leaves its calls in the trace."""

import json
import shutil

import pytest

import kolvane
from conftest import build_file

HOST_KILLED = -9101


@pytest.fixture
def client_of_test_target(host_client, host_test_target, tmp_path, monkeypatch):
    """A copy of the host's client of its own (a running host keeps the target it started with, so the
    build's client stays with the simulator), whose host serves the host's test library."""
    copy = tmp_path / "host" / "libkolvane_dll.so"
    copy.parent.mkdir()
    shutil.copy(host_client, copy)
    monkeypatch.setenv("KOLVANE_HOST_PROGRAM", build_file("KOLVANE_TEST_HOST_PROGRAM"))
    monkeypatch.setenv("KOLVANE_HOST_TARGET", host_test_target)
    monkeypatch.setenv("KOLVANE_HOST_TIMEOUT_MS", "10000")
    return str(copy)


def test_a_crash_in_the_library_raises_and_the_script_reconnects(client_of_test_target):
    # The test library crashes in KVL_GetSyringeLevelIs and answers KVL_GetCurrentIs with minus the unit.
    library = kolvane.Library(client_of_test_target)
    with kolvane.connect(library) as pump:
        unit = kolvane.DosingUnit(pump, 3)
        assert unit.current == -3
        with pytest.raises(kolvane.PumpError) as caught:
            unit.level
        assert caught.value.function == "KVL_GetSyringeLevelIs"
        assert caught.value.code == HOST_KILLED
        assert "signal 11" in caught.value.text and "KVL_GetSyringeLevelIs" in caught.value.text
    # The block closed the lost connection without an error; a new connection starts a new host.
    with kolvane.connect(library) as pump:
        assert kolvane.DosingUnit(pump, 2).current == -2


def test_the_simulator_through_the_host(host_client):
    with kolvane.connect(host_client) as pump:
        assert len(pump.units) == 3
        assert pump.units[0].volume_unit == "ml"
        with pytest.raises(kolvane.PumpError) as caught:
            pump.units[0].dose(1.0, 0)
        assert (caught.value.code, caught.value.text) == (-13, "Flow rate must not be zero")


def test_a_script_through_the_call_trace(tmp_path, monkeypatch):
    trace = tmp_path / "run.jsonl"
    monkeypatch.setenv("KOLVANE_TRACE_FILE", str(trace))
    with kolvane.connect(build_file("KOLVANE_TEST_TRACE")) as pump:
        level = pump.units[0].level
    calls = [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines() if line.strip()]
    read = [c for c in calls if c["fn"] == "KVL_GetSyringeLevelIs"]
    assert len(read) == 1 and read[0]["out"]["level"] == level
    assert calls[-1]["fn"] == "KVL_CloseDevice"
