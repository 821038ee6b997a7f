"""python3 -m kolvane as a user runs it from a shell."""

import json
import re

import pytest

from conftest import run_cli


def test_call_prints_the_result_and_out_values():
    done = run_cli("call", "KVL_GetSyringeParam", "2")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"function": "KVL_GetSyringeParam", "result": 0,
                                       "out": {"innerDiameter": 23.03, "pistonStroke": 60.0}}
    done = run_cli("call", "KVL_GetErrorMsg", "-13")
    assert json.loads(done.stdout)["out"] == {"buffer": "Flow rate must not be zero"}
    done = run_cli("call", "KVL_ReadObjDicEntryInt", "0", "4", "0x1000", "0")
    assert json.loads(done.stdout)["out"] == {"value": 0x00020192}


@pytest.mark.parametrize("arguments, code, stderr", [
    (("call", "KVL_DoseVolume", "0", "1", "0"), 1, "kolvane: KVL_DoseVolume: Flow rate must not be zero (-13)\n"),
    (("call", "KVL_GetNumberOfDosingUnits", "9"), 2, "kolvane: KVL_GetNumberOfDosingUnits takes 0 values (none), 1 given\n"),
    (("call", "KVL_NoSuchFunction"), 2, "kolvane: unknown function 'KVL_NoSuchFunction' (the 56 functions are the "
                                        "KVL_ names of kolvane_dll.h)\n"),
    (("call", "kvl_dosevolume"), 2, "kolvane: unknown function 'kvl_dosevolume' (did you mean KVL_DoseVolume?)\n"),
    (("call", "KVL_GetSyringeLevelIs"), 2, "kolvane: KVL_GetSyringeLevelIs: missing value for unit\n"),
    (("call", "KVL_SetValveAutomatic", "0", "256"), 2, "kolvane: KVL_SetValveAutomatic: on = 256 is outside 0 to 255\n"),
    (("call", "KVL_DoseVolume", "0", "one", "1"), 2, "kolvane: KVL_DoseVolume: volume must be a number, not 'one'\n"),
    (("status", "--unit", "5"), 2, "kolvane: dosing unit 5 does not exist: the system has 3\n"),
])
def test_failures_exit_non_zero_with_a_clear_text(arguments, code, stderr):
    done = run_cli(*arguments)
    assert (done.returncode, done.stderr) == (code, stderr)


def test_a_failing_call_still_prints_its_result():
    done = run_cli("call", "KVL_DoseVolume", "0", "1", "0")
    assert json.loads(done.stdout) == {"function": "KVL_DoseVolume", "result": -13, "out": {"volume": 1.0, "flow": 0.0}}


def test_a_library_that_cannot_be_loaded(tmp_path):
    done = run_cli("--library", str(tmp_path / "libnone.so"), "status")
    assert done.returncode == 1
    assert done.stderr.startswith(f"kolvane: cannot load the pump library {tmp_path / 'libnone.so'}: ")


def test_status_as_json_lines():
    done = run_cli("status", "--unit", "1", "--json", "--every", "20", "--count", "3")
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 3
    assert [line["time"] for line in lines] == sorted(line["time"] for line in lines)
    first = lines[0]
    assert (first["unit"], first["volume_unit"], first["flow_unit"]) == (1, "ml", "ml/min")
    assert first["level"] == first["level_max"] == pytest.approx(1.0015, abs=1e-4)
    assert (first["pressure"], first["valve"]) == (1.0, False)
    assert isinstance(first["current"], int)
    assert first["dosing_finished"] is True and first["in_fault"] is False
    assert len(first["analog_inputs"]) == 2 and first["digital_inputs"] & 0x4


def test_status_as_text():
    done = run_cli("status")
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"unit 0  level 10\.003690 ml  flow 0\.000000 ml/min  current \d+ mA  pressure -  valve off  "
                        r"finished 1  calibrated [01]  operational [01]  fault 0  profile 0/0  analog \d+ 10000 mV  "
                        r"inputs 0x0004\n", done.stdout)


def test_run_gives_the_script_a_connected_pump(tmp_path):
    script = tmp_path / "units.py"
    script.write_text("import sys\nprint(len(pump.units), pump.units[0].volume_unit, sys.argv[1:])\n")
    done = run_cli("run", str(script), "a", "--b")
    assert (done.returncode, done.stdout) == (0, "3 ml ['a', '--b']\n"), done.stderr
    script.write_text("pump.units[0].dose(1, 0)\n")
    done = run_cli("run", str(script))
    assert done.returncode == 1
    assert done.stderr.endswith("kolvane: KVL_DoseVolume: Flow rate must not be zero (-13)\n")
    missing = tmp_path / "none.py"
    done = run_cli("run", str(missing))
    assert (done.returncode, done.stderr) == (2, f"kolvane: cannot open the script (No such file or directory): "
                                                 f"{missing}\n")


def test_run_refuses_a_second_connection_with_a_clear_text(tmp_path):
    script = tmp_path / "connects.py"
    script.write_text("import kolvane\nwith kolvane.connect() as mine:\n    print('connected twice')\n")
    done = run_cli("run", str(script))
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.endswith("kolvane: python3 -m kolvane run has connected already: the script uses its "
                                "`pump` instead of kolvane.connect() (the device opens only once)\n")
