"""The high-level API against the simulator: a real dose timed against the flow, units of measure,
the connection's life and the library's failures as PumpError."""

import threading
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
        start = time.monotonic()
        with pytest.raises(TimeoutError, match="dosing unit 0"):
            unit.wait_until_finished(0.05, interval=0.01)
        assert time.monotonic() - start < 0.5  # the time limit, not the interval, ends the wait
        unit.stop()  # on the drive's ramp: it stands a moment later, short of the dose's end
        with pytest.raises(kolvane.MotionStopped) as caught:
            unit.wait_until_finished(1.0)
        assert unit.dosing_finished
        stopped = caught.value
        assert (stopped.unit, stopped.by, stopped.level) == (0, "stopped by stop()", pytest.approx(unit.level))
        assert stopped.target == pytest.approx(unit.level_max - 0.5)
        assert str(stopped).startswith("dosing unit 0: the dose of 0.5 ml ended before its target (stopped by stop())")


# Blocked outlets: the high-pressure unit trips at its pressure limit (here 5 bar, reached within a
# fraction of a second), the unit without a pressure module gets a following error.
@pytest.mark.parametrize("index, code, meaning", [
    (1, 0xFF10, "over-pressure: the pressure limit was passed"),
    (0, 0x8611, "following error: the piston could not follow, e.g. against a blocked outlet"),
])
def test_a_dose_that_trips_raises_pump_fault_with_its_code(simulator, sim_config, index, code, meaning):
    sim_config("start = ready\nunit.1.pressure_limit = 5\nunit.0.outlet_blocked = yes\n"
               "unit.1.outlet_blocked = yes\n")
    with kolvane.connect(simulator) as pump:
        unit = pump.units[index]
        unit.dose(0.5, unit.flow_max)
        with pytest.raises(kolvane.PumpFault) as caught:
            unit.wait_until_finished(10)
        fault = caught.value
        assert isinstance(fault, kolvane.PumpError)
        assert (fault.unit, fault.code, fault.text) == (index, code, meaning)
        assert str(fault) == f"dosing unit {index} is in fault (0x{code:04X}: {meaning}) during the motion"
        assert unit.in_fault and unit.fault_code == code
        # A fault that is already there when a wait begins is reported too.
        with pytest.raises(kolvane.PumpFault):
            unit.wait_until_finished(1)


def test_a_fault_during_the_calibration_raises(simulator, sim_config):
    # A make-up of its own: the system, which lives as long as the process, is rebuilt for the next test.
    sim_config(QUICK_UNIT_0 + "unit.2.serial = 1\n")
    with kolvane.connect(simulator) as pump:
        unit = pump.units[0]
        unit.set_operational()
        unit.calibrate()
        unit.write_object(0x2F01, 0, 2, 0x4310)  # over-temperature, raised through the test object
        with pytest.raises(kolvane.PumpFault, match=r"dosing unit 0 is in fault \(0x4310: over-temperature\) "
                                                    r"during the calibration"):
            unit.wait_until_calibrated(10)


def test_a_motion_stopped_elsewhere_is_not_reported_as_finished(simulator, sim_config):
    sim_config(QUICK_UNIT_0)
    with kolvane.connect(simulator) as pump:
        unit = pump.units[0]
        make_ready(unit)
        # Stop All Units from another thread of the script.
        unit.dose(0.5, 30)
        threading.Timer(0.2, pump.stop_all).start()
        with pytest.raises(kolvane.MotionStopped, match="stopped by stop_all"):
            unit.wait_until_finished(5)
        # A stop that did not come through this package: only the level tells.
        unit.refill(unit.flow_max)
        threading.Timer(0.05, lambda: pump.library.call("KVL_StopAllUnits", pump.handle)).start()
        with pytest.raises(kolvane.MotionStopped) as caught:
            unit.wait_until_finished(5)
        assert caught.value.by is None and caught.value.level < caught.value.target
        # A calibration abandoned by a stop never finishes: the wait says so instead of timing out.
        unit.calibrate()
        unit.stop()
        with pytest.raises(kolvane.MotionStopped, match="the calibration"):
            unit.wait_until_calibrated(5)
        assert not unit.calibration_finished
        # A motion that reaches its target is finished, also after an earlier stop.
        make_ready(unit)
        unit.dose(0.1, 30)
        unit.wait_until_finished(5)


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


def test_every_public_name_has_its_own_docstring():
    missing = []
    for name in kolvane.__all__:
        item = getattr(kolvane, name)
        if not isinstance(item, (type, type(kolvane.connect))):
            continue
        if not item.__doc__:
            missing.append(name)
        if isinstance(item, type):
            for member, value in vars(item).items():
                if member.startswith("_") or not (callable(value) or isinstance(value, property)):
                    continue
                if not value.__doc__:
                    missing.append(f"{name}.{member}")
    assert missing == []
