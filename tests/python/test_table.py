"""The prototypes declared from the function table: every function of the header is there with the
header's types, and every kind of argument and result crosses into the simulator and back."""

import ctypes
import json
import math
import re
from fractions import Fraction

import pytest

import kolvane
from kolvane import table
from kolvane.library import decode
from conftest import QUICK_UNIT_0, ROOT, make_ready

HEADER_TYPES = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int16_t": ctypes.c_int16,
                "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8, "double": ctypes.c_double,
                "float": ctypes.c_float}


def header_declarations():
    """name -> list of parameter types, read from kolvane_dll.h itself rather than from the table."""
    text = (ROOT / "pump" / "kolvane_dll.h").read_text(encoding="utf-8")
    declarations = {}
    for name, parameters in re.findall(r"KVL_EXPORT\s+int32_t\s+KVL_API\s+(KVL_\w+)\s*\(([^)]*)\)", text):
        types = []
        for parameter in parameters.split(","):
            words = parameter.replace("*", " * ").split()
            types.append(" ".join(words[:-1]))  # without the parameter's name
        declarations[name] = types
    return declarations


def declared_type(header_type):
    if header_type == "char *":
        return ctypes.c_char_p
    if header_type.endswith(" *"):
        return ctypes.POINTER(HEADER_TYPES[header_type[:-2]])
    return HEADER_TYPES[header_type]


def test_every_function_of_the_header_is_declared_with_its_types(simulator):
    declarations = header_declarations()
    assert len(declarations) == 56
    assert list(kolvane.FUNCTIONS) == list(declarations)
    library = kolvane.Library(simulator)
    assert library.missing == []
    for name, types in declarations.items():
        pointer = library._binding(name).pointer
        assert pointer.restype is ctypes.c_int32, name
        assert pointer.argtypes == [declared_type(t) for t in types], name


@pytest.fixture
def pump(simulator):
    with kolvane.connect(simulator) as pump:
        yield pump


# (function, values after the handle, expected result, expected out values): one row per kind of
# argument and result. A value None in the expected out values is only checked for presence.
ROUND_TRIPS = [
    # in int32, result kind count
    ("KVL_GetNumberOfDosingUnits", (), 3, {}),
    # text with size, UTF-8 (µ is two bytes)
    ("KVL_GetVolumeUnitString", (1,), 0, {"shortText": "µl", "longText": "Microliter (µl)"}),
    ("KVL_GetFlowUnitString", (4, 16, 64), 0, {"shortText": "µl/min", "longText": "Microliter per minute (µl/min)"}),
    # result kind index
    ("KVL_GetActiveFlowUnit", (0,), 1, {}),
    # in uint8 and result kind value
    ("KVL_SwitchValve", (0, 0), 0, {}),
    # out doubles
    ("KVL_GetSyringeParam", (2,), 0, {"innerDiameter": 23.03, "pistonStroke": 60.0}),
    ("KVL_GetSyringeLimits", (0,), 0, {"limitMin": 0.0, "limitMax": 60.0}),
    # in int32 channel, out int16: the level sensor of a full syringe
    ("KVL_ReadAnalogInput", (0, 1), 0, {"millivolts": 10000}),
    # out float
    ("KVL_GetPressureIs", (1,), 0, {"pressure": 1.0}),
    # out int32 pair
    ("KVL_GetFlowProfileState", (0,), 0, {"runningCycle": 0, "activeValueIndex": 0}),
    # out int32 with in uint8 size, int32 index and subindex: the device type
    ("KVL_ReadObjDicEntryInt", (0, 4, 0x1000, 0), 0, {"value": 0x00020192}),
    # result kind yesno, no and yes
    ("KVL_IsValveInstalled", (2,), 0, {}),
    ("KVL_IsHighPressureModule", (1,), 1, {}),
]


@pytest.mark.parametrize("name, values, result, out", ROUND_TRIPS, ids=[row[0] for row in ROUND_TRIPS])
def test_values_read_from_the_simulator(pump, name, values, result, out):
    reply = pump.call(name, *values)
    assert reply.result == result
    assert reply.out == out


def test_values_written_come_back(pump):
    # in doubles (any real number type): the syringe geometry of unit 2, back through the out doubles
    # (a stroke no shorter than the piston's position: the full syringe stands at 60 mm)
    pump.call("KVL_SetSyringeParam", 2, Fraction(41, 2), 60.25)
    assert pump.call("KVL_GetSyringeParam", 2).out == {"innerDiameter": 20.5, "pistonStroke": 60.25}
    # in uint32: outputs 11 and 15 come back in the 16-bit digital inputs (out uint16)
    pump.call("KVL_WriteDigOutputs", 2, 0x8800)
    assert pump.call("KVL_ReadDigInputs", 2).out["inputs"] & 0xF800 == 0x8800
    # in uint8 on/off
    pump.call("KVL_SetValveAutomatic", 0, 1)
    assert pump.call("KVL_IsValveAutomaticOn", 0).result == 1
    pump.call("KVL_SetValveAutomatic", 0, 0)
    # in int32 value, in uint8 size and subindex: the heartbeat time
    pump.call("KVL_WriteObjDicEntryInt", 0, 1234, 2, 0x1017, 0)
    assert pump.call("KVL_ReadObjDicEntryInt", 0, 2, 0x1017, 0).out["value"] == 1234
    # The simulated system outlives the connection: leave unit 2 as it started.
    pump.call("KVL_SetSyringeParam", 2, 23.03, 60)
    pump.call("KVL_WriteDigOutputs", 2, 0)


def test_inout_values_come_back_as_the_library_left_them(simulator, sim_config):
    sim_config(QUICK_UNIT_0)
    with kolvane.connect(simulator) as pump:
        unit = pump.units[0]
        make_ready(unit)
        flow_max = unit.flow_max
        # A flow above the maximum comes back clamped; the volume as given.
        reply = pump.call("KVL_DoseVolume", 0, 0.001, flow_max * 10)
        pump.call("KVL_Stop", 0)
    assert reply.out == {"volume": 0.001, "flow": pytest.approx(flow_max, rel=1e-12)}
    assert reply.out["flow"] < flow_max * 10


def test_a_failing_result_raises_with_the_library_text(pump):
    with pytest.raises(kolvane.PumpError) as caught:
        pump.call("KVL_DoseVolume", 0, 1.0, 0.0)
    assert (caught.value.function, caught.value.code, caught.value.text) == (
        "KVL_DoseVolume", -13, "Flow rate must not be zero")
    assert str(caught.value) == "KVL_DoseVolume: Flow rate must not be zero (-13)"
    # Without the check the result comes back, and out values the library did not write stay as given.
    reply = pump.call("KVL_DoseVolume", 0, 1.0, 0.0, check=False)
    assert reply == (-13, {"volume": 1.0, "flow": 0.0})
    with pytest.raises(kolvane.PumpError) as caught:
        pump.units[0].read_object(0x1234, 0, 4)
    assert caught.value.code == -27


def test_a_cut_text_answers_its_code_and_a_sized_buffer(pump):
    reply = pump.library.call("KVL_GetErrorMsg", -13, 5, check=False)
    assert reply == (-6, {"buffer": "Flow"})


def test_an_error_text_longer_than_the_first_buffer_is_read_whole(simulator, sim_config, tmp_path, monkeypatch):
    folder = tmp_path / ("a-folder-with-a-long-name-" * 8)
    folder.mkdir()
    missing = folder / "missing.cfg"
    monkeypatch.setenv("KOLVANE_SIM_CONFIG", str(missing))
    with pytest.raises(kolvane.PumpError) as caught:
        kolvane.connect(simulator)
    assert caught.value.code == -32
    assert str(missing) in caught.value.text
    assert len(caught.value.text.encode()) > 256


def test_an_error_text_cut_by_a_library_that_answers_success_is_read_whole(simulator):
    # A library that cuts its text to the buffer and still answers 0: only a text that ends before
    # the buffer's last byte is known to be whole.
    text = ("a long reason " * 22)[:300].encode()
    sizes = []

    def cutting(code, buffer, size):
        sizes.append(size)
        ctypes.memmove(buffer, text, min(size - 1, len(text)))
        ctypes.memset(ctypes.addressof(buffer) + min(size - 1, len(text)), 0, 1)
        return 0

    library = kolvane.Library(simulator)
    library._bindings["KVL_GetErrorMsg"].pointer = cutting
    assert library.error_text(-13) == text.decode()
    assert sizes == [128, 256, 512]


@pytest.mark.parametrize("values, error", [
    ((0, 256), ValueError),          # uint8 above 255
    ((0, -1), ValueError),           # uint8 below 0
    ((2 ** 31, 1), ValueError),      # int32 above its range
    ((0, 1.5), TypeError),           # not an integer
    ((0, True), TypeError),          # a bool, most likely a slip
    ((0,), TypeError),               # a value missing
    ((0, 1, 2), TypeError),          # one too many
])
def test_values_outside_their_c_type_are_refused_before_the_call(pump, values, error):
    with pytest.raises(error):
        pump.call("KVL_SetValveAutomatic", *values)


def test_unknown_functions_and_libraries(simulator, tmp_path):
    library = kolvane.Library(simulator)
    with pytest.raises(ValueError, match="unknown function 'KVL_Nothing'"):
        library.call("KVL_Nothing")
    with pytest.raises(kolvane.LibraryError, match="cannot load the pump library"):
        kolvane.Library(tmp_path / "libnothing.so")


@pytest.mark.parametrize("raw, text", [
    (b"ml", "ml"),
    (b"\xc2\xb5l", "µl"),
    (b"bad \xff byte", "bad \\xff byte"),
    (b"cut \xc2", "cut \\xc2"),
])
def test_texts_are_utf8_with_invalid_bytes_visible(raw, text):
    assert decode(raw) == text


def test_a_non_finite_double_reaches_the_library(pump):
    reply = pump.call("KVL_DoseVolume", 0, math.nan, 1.0, check=False)
    assert reply.result == -9


def test_every_function_but_the_connection_and_the_error_text_takes_the_handle():
    assert [f.name for f in kolvane.FUNCTIONS.values() if not f.takes_handle] == ["KVL_OpenDevice", "KVL_GetErrorMsg"]
    # The table's mark, not the name: KVL_OpenDevice's out argument is named handle too.
    assert [a for f in kolvane.FUNCTIONS.values() for a in f.args if a.name == "handle" and not a.handle] == \
        [kolvane.FUNCTIONS["KVL_OpenDevice"].args[1]]


def _table_with(arg):
    return {"functions": [{"name": "KVL_X", "result": "status",
                           "args": [{"dir": "in", "type": "uint32_t", "name": "handle"}, arg]}]}


@pytest.mark.parametrize("arg, message", [
    ({"dir": "sideways", "type": "int32_t", "name": "a"}, "unknown direction 'sideways'"),
    ({"dir": "in", "type": "int64_t", "name": "a"}, "unknown C type 'int64_t'"),
    ({"dir": "out", "type": "double", "name": "a"}, "out argument of type double"),
    ({"dir": "text", "type": "char*", "name": "a"}, "text argument a is not followed by its size"),
    ({"dir": "out", "type": "uint32_t*", "name": "a", "handle": True}, "a handle is an in argument of type uint32_t"),
])
def test_a_table_the_package_cannot_bind_is_refused(tmp_path, arg, message):
    path = tmp_path / "functions.json"
    path.write_text(json.dumps(_table_with(arg)))
    with pytest.raises(table.TableError, match=re.escape(message)):
        table.load(path)
    with pytest.raises(table.TableError, match="is missing"):
        table.load(tmp_path / "none.json")
