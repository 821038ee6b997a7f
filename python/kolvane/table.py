"""The pump library's function table, as the build printed it from pump/kolvane_dll_info.h.

functions.json beside this module is made by the program kolvane_table (python/kolvane_table.cpp):
the CMake build writes it into build/python/kolvane/, and the pip build and the Debian package put
it beside the installed modules. Nothing here is typed by hand but the C types' sizes.
"""

import ctypes
import json
from dataclasses import dataclass
from pathlib import Path

TABLE_FILE = Path(__file__).with_name("functions.json")

# C type of the table -> ctypes type; the pointer types are these behind a '*'.
C_TYPES = {
    "int8_t": ctypes.c_int8,
    "uint8_t": ctypes.c_uint8,
    "int16_t": ctypes.c_int16,
    "uint16_t": ctypes.c_uint16,
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "float": ctypes.c_float,
    "double": ctypes.c_double,
    "char": ctypes.c_char,
}

DIRECTIONS = ("in", "out", "inout", "text", "size")
RESULTS = ("status", "count", "index", "yesno", "value")


@dataclass(frozen=True)
class Arg:
    """One argument: its direction (in, out, inout, text, size), its C type, its name and whether the
    table marks it as the handle of an open device (an in argument)."""

    dir: str
    type: str
    name: str
    handle: bool = False

    @property
    def base_type(self):
        """The C type without the pointer: double for double*."""
        return self.type.rstrip("*").strip()

    @property
    def is_pointer(self):
        return self.type.endswith("*")

    @property
    def ctype(self):
        return C_TYPES[self.base_type]

    @property
    def is_given(self):
        """Whether a caller passes a value for it: in, inout and text (a text takes its buffer size)."""
        return self.dir in ("in", "inout", "text")


@dataclass(frozen=True)
class Function:
    """One library function: its name, what its result means besides an error, and its arguments."""

    name: str
    result: str
    args: tuple

    @property
    def given(self):
        """The arguments a caller passes, in order."""
        return tuple(a for a in self.args if a.is_given)

    @property
    def takes_handle(self):
        """Whether the first argument is the handle of an open device."""
        return bool(self.args) and self.args[0].handle


class TableError(RuntimeError):
    """functions.json is missing or does not describe what this package can bind."""


def _check(function):
    if function.result not in RESULTS:
        raise TableError(f"{function.name}: unknown result kind {function.result!r}")
    for i, arg in enumerate(function.args):
        if arg.dir not in DIRECTIONS:
            raise TableError(f"{function.name}: argument {arg.name}: unknown direction {arg.dir!r}")
        if arg.base_type not in C_TYPES:
            raise TableError(f"{function.name}: argument {arg.name}: unknown C type {arg.type!r}")
        pointer_wanted = arg.dir in ("out", "inout", "text")
        if arg.is_pointer != pointer_wanted:
            raise TableError(f"{function.name}: argument {arg.name}: {arg.dir} argument of type {arg.type}")
        if arg.handle and (arg.dir, arg.type) != ("in", "uint32_t"):
            raise TableError(f"{function.name}: argument {arg.name}: a handle is an in argument of type uint32_t")
        if arg.dir == "text" and (i + 1 >= len(function.args) or function.args[i + 1].dir != "size"):
            raise TableError(f"{function.name}: text argument {arg.name} is not followed by its size")
        if arg.dir == "size" and (i == 0 or function.args[i - 1].dir != "text"):
            raise TableError(f"{function.name}: size argument {arg.name} does not follow a text")


def load(path=TABLE_FILE):
    """The table as a dict of name -> Function, in the order of the header."""
    try:
        data = json.loads(Path(path).read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise TableError(
            f"the function table {path} is missing: build the package with CMake (target kvl_python, "
            "which writes build/python/kolvane/) or install it with pip or the Debian package") from None
    except (OSError, ValueError) as e:
        raise TableError(f"the function table {path} cannot be read: {e}") from None
    functions = {}
    for entry in data["functions"]:
        function = Function(entry["name"], entry["result"],
                            tuple(Arg(a["dir"], a["type"], a["name"], a.get("handle") is True)
                                  for a in entry["args"]))
        _check(function)
        functions[function.name] = function
    return functions


FUNCTIONS = load()
