"""The high-level API against the simulator: a real dose timed against the flow, units of measure,
the connection's life and the library's failures as PumpError."""

import time

import pytest

import kolvane
from conftest import QUICK_UNIT_0, make_ready


def test_a_dose_takes_the_time_its_flow_implies(simulator, sim_config):
    sim_config(QUICK_UNIT_0)
    with kolvane.connect(simulator) as pump:
        unit = pump.units[0]
        assert not unit.operational and not unit.calibration_finished
        with pytest.raises(kolvane.PumpError):
            unit.dose(0.1, 10)
        make_ready(unit)
        assert (unit.volume_unit, unit.flow_unit) == ("ml", "ml/min")
        full = unit.level
        assert full == pytest.approx(unit.level_max)
        volume, flow = 0.5, 30.0      # 1 s
        start = time.monotonic()
        assert unit.dose(volume, flow) == (volume, flow)
        assert not unit.dosing_finished
        assert 0 < unit.flow <= flow * (1 + 1e-9)
        unit.wait_until_finished(10, interval=0.005)
        took = time.monotonic() - start
        nominal = volume / flow * 60
        # The drive ramps up and down, so a dose takes somewhat longer than volume / flow.
        assert nominal <= took <= nominal + 2.0, took
        assert unit.level == pytest.approx(full - volume, abs=1e-9)
        assert unit.flow == 0
        assert not unit.in_fault and unit.operational and unit.calibration_finished


def test_a_waiting_motion_times_out(simulator, sim_config):
    sim_config(QUICK_UNIT_0)
    with kolvane.connect(simulator) as pump:
        unit = pump.units[0]
        make_ready(unit)
        unit.dose(0.5, 30)
        with pytest.raises(TimeoutError, match="dosing unit 0"):
            unit.wait_until_finished(0.05)
        unit.stop()  # on the drive's ramp: it stands a moment later
        unit.wait_until_finished(1.0)
        assert unit.dosing_finished


def test_live_values_of_a_unit_with_valve_and_pressure(simulator):
    with kolvane.connect(simulator) as pump:
        unit = pump.units[1]
        live = unit.live()
        assert live.level == unit.level
        assert live.level_max == unit.level_max
        assert live.pressure == 1.0 and live.valve is False
        assert live.digital_inputs == unit.digital_inputs
        assert live.analog_inputs[1] == unit.analog_input(1)
        assert pump.units[0].live().pressure is None


def test_units_of_measure_by_text(simulator):
    with kolvane.connect(simulator) as pump:
        unit = pump.units[2]
        assert pump.volume_units[:2] == [("ml", "Milliliter (ml)"), ("µl", "Microliter (µl)")]
        millilitres = unit.level
        unit.volume_unit = "µl"
        try:
            assert unit.volume_unit == "µl"
            assert unit.level == pytest.approx(millilitres * 1000)
            with pytest.raises(ValueError, match="unknown volume unit 'gallon'"):
                unit.volume_unit = "gallon"
        finally:
            unit.volume_unit = 0
        assert unit.volume_unit == "ml"


def test_failures_raise_pump_error(simulator):
    with kolvane.connect(simulator) as pump:
        unit = pump.units[2]
        with pytest.raises(kolvane.PumpError) as caught:
            unit.dose(1.0, 0)
        assert (caught.value.code, caught.value.text) == (-13, "Flow rate must not be zero")
        with pytest.raises(kolvane.PumpError) as caught:
            unit.switch_valve(True)
        assert (caught.value.function, caught.value.code) == ("KVL_SwitchValve", -19)
        with pytest.raises(IndexError, match="dosing unit 3 does not exist"):
            pump.units[3]
        assert [u.index for u in pump.units] == [0, 1, 2]


def test_the_connection_closes_also_when_the_block_fails(simulator):
    with pytest.raises(RuntimeError, match="inside"):
        with kolvane.connect(simulator) as pump:
            handle = pump.handle
            raise RuntimeError("inside")
    assert pump.closed
    # The library refuses the closed handle.
    assert pump.library.call("KVL_GetNumberOfDosingUnits", handle, check=False).result == -1
    pump.close()


def test_which_library(simulator, monkeypatch, tmp_path):
    assert kolvane.default_library() is not None
    monkeypatch.setenv("KOLVANE_LIBRARY", str(tmp_path / "libnone.so"))
    assert kolvane.default_library() == str(tmp_path / "libnone.so")
    with pytest.raises(kolvane.LibraryError, match="libnone.so"):
        kolvane.connect()
    with kolvane.connect(simulator) as pump:
        assert pump.library.path == simulator
