"""The low level: a pump library loaded with ctypes, every prototype declared from the function table."""

import ctypes
import numbers
import os
import struct
import sys
from typing import NamedTuple

from .table import C_TYPES, FUNCTIONS

# Text buffers: what a call gets when its caller names no size, and the largest an error text may grow
# to (the library host's largest buffer).
DEFAULT_TEXT_SIZE = 256
ERROR_TEXT_START = 128
ERROR_TEXT_MAX = 65536

# The values each integer type of the table holds, from its C type's size: (lowest, highest).
_INT_RANGES = {}
for _name, _ctype in C_TYPES.items():
    if "int" in _name:
        _bits = 8 * ctypes.sizeof(_ctype)
        _INT_RANGES[_name] = ((0, (1 << _bits) - 1) if _name.startswith("u")
                              else (-(1 << (_bits - 1)), (1 << (_bits - 1)) - 1))


class KolvaneError(Exception):
    """Base of this package's errors."""


class LibraryError(KolvaneError, OSError):
    """The pump library cannot be loaded, or does not export a function."""


class PumpError(KolvaneError):
    """A library call answered a failure: the function, the code and the library's own text."""

    def __init__(self, function, code, text):
        super().__init__(function, code, text)
        self.function = function
        self.code = code
        self.text = text

    def __str__(self):
        return f"{self.function}: {self.text} ({self.code})"


class PumpFault(PumpError):
    """A dosing unit went into fault while a wait watched it (or was in fault when the wait began).

    unit: the dosing unit's index (0 for the window's "Dosing Unit 1"); code: the drive's CiA 402
    error code from object 0x603F (0xFF10 over-pressure, 0x8611 following error, 0x8130 heartbeat),
    None when the library cannot read it; text: the code's meaning; during: what the wait waited for.
    The unit stays in fault until clear_fault(), and then stays disabled until set_operational()."""

    def __init__(self, unit, code, text, during):
        super().__init__("KVL_IsInFaultState", code, text)
        self.unit = unit
        self.during = during

    def __str__(self):
        code = "code unknown" if self.code is None else f"0x{self.code:04X}"
        return f"dosing unit {self.unit} is in fault ({code}: {self.text}) during {self.during}"


class MotionStopped(PumpError):
    """A motion ended before its target: stopped (stop(), stop_all(), another program or connection,
    Stop All Units in the window) or replaced by another command. Raised by the waits once the piston
    stands.

    unit: the dosing unit's index; during: the motion ("the dose of 0.5 ml"); target and level: where
    it should have stood and where it stands, in the unit's active volume unit (None for a reference
    run, which has no level to reach); by: this package's call that stopped it ("stopped by stop()",
    "stopped by stop_all()"), or None when the stop came from elsewhere."""

    def __init__(self, unit, during, target, level, by=None):
        text = f"{during} ended before its target" + (f" ({by})" if by else "")
        super().__init__("KVL_IsDosingFinished", None, text)
        self.unit = unit
        self.during = during
        self.target = target
        self.level = level
        self.by = by

    def __str__(self):
        where = "" if self.target is None else f": stands at level {self.level:.6g}, target {self.target:.6g}"
        return f"dosing unit {self.unit}: {self.text}{where}"


class Reply(NamedTuple):
    """What a call gave back: its result and the values of its out, inout and text arguments by name."""

    result: int
    out: dict


def decode(raw):
    """A text from the library: UTF-8, with invalid bytes kept visible as \\xNN."""
    return raw.decode("utf-8", errors="backslashreplace")


def uses_stdcall():
    """Whether the library uses the standard calling convention: 32-bit Windows only."""
    return sys.platform == "win32" and struct.calcsize("P") == 4


class _Binding:
    """One function's prototype and the plan that turns a caller's values into its arguments."""

    __slots__ = ("function", "pointer", "plan", "given")

    def __init__(self, function, pointer):
        self.function = function
        self.pointer = pointer
        self.given = len(function.given)
        # Per argument: (direction, ctypes type, name, integer range or None).
        self.plan = tuple((a.dir, a.ctype, a.name, _INT_RANGES.get(a.base_type)) for a in function.args)
        if pointer is not None:
            pointer.restype = ctypes.c_int32
            pointer.argtypes = [ctypes.c_char_p if a.dir == "text"
                                else ctypes.POINTER(a.ctype) if a.is_pointer else a.ctype
                                for a in function.args]

    def arguments(self, values):
        """The C arguments for the caller's values, and the holders of what comes back."""
        name = self.function.name
        if len(values) > self.given:
            raise TypeError(f"{name} takes {self.given} values ({', '.join(a.name for a in self.function.given)}), "
                            f"{len(values)} given")
        args = []
        back = []
        i = 0
        for direction, ctype, arg_name, int_range in self.plan:
            if direction == "size":
                args.append(len(back[-1][1]))
                continue
            if direction == "out":
                holder = ctype()
                args.append(ctypes.byref(holder))
                back.append((arg_name, holder, False))
                continue
            if i < len(values):
                value = values[i]
            elif direction == "text":
                value = DEFAULT_TEXT_SIZE
            else:
                missing = [a.name for a in self.function.given[i:] if a.dir != "text"]
                raise TypeError(f"{name}: missing value for {', '.join(missing)}")
            i += 1
            if direction == "text":
                if isinstance(value, bool) or not isinstance(value, numbers.Integral) or not 1 <= value <= 1 << 24:
                    raise ValueError(f"{name}: the size of text buffer {arg_name} must be 1 to {1 << 24} bytes, "
                                     f"not {value!r}")
                holder = ctypes.create_string_buffer(int(value))
                args.append(holder)
                back.append((arg_name, holder, True))
                continue
            # Any integer or real number type (numpy's too); a bool is refused as a slip. Python's own
            # int and float take the short way.
            if int_range is not None:
                if type(value) is not int:
                    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                        raise TypeError(f"{name}: {arg_name} must be an integer, not {value!r}")
                    value = int(value)
                if not int_range[0] <= value <= int_range[1]:
                    raise ValueError(f"{name}: {arg_name} = {value} is outside {int_range[0]} to {int_range[1]}")
            elif type(value) is not float:
                if isinstance(value, bool) or not isinstance(value, numbers.Real):
                    raise TypeError(f"{name}: {arg_name} must be a number, not {value!r}")
                value = float(value)
            if direction == "in":
                args.append(value)
            else:
                holder = ctype(value)
                args.append(ctypes.byref(holder))
                back.append((arg_name, holder, False))
        return args, back


class Library:
    """A pump library (the simulator, the call trace, the library host's client or any other
    libkolvane_dll) with every function of the table declared from it.

    lib.call("KVL_DoseVolume", handle, unit, volume, flow) passes the in and inout values in the order
    of the declaration (a text argument takes its buffer size in bytes, 256 when left out at the end;
    its size argument follows from it) and returns Reply(result, out) with the out, inout and text
    values by name. A negative result raises PumpError unless check=False.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        loader = ctypes.WinDLL if uses_stdcall() else ctypes.CDLL
        try:
            self._dll = loader(self.path)
        except OSError as e:
            raise LibraryError(f"cannot load the pump library {self.path}: {e}") from None
        self._bindings = {}
        self.missing = []
        for name, function in FUNCTIONS.items():
            try:
                pointer = getattr(self._dll, name)
            except AttributeError:
                pointer = None
                self.missing.append(name)
            self._bindings[name] = _Binding(function, pointer)

    def __repr__(self):
        return f"kolvane.Library({self.path!r})"

    def _binding(self, name):
        try:
            binding = self._bindings[name]
        except KeyError:
            raise ValueError(f"unknown function {name!r}: the pump library has no such function") from None
        if binding.pointer is None:
            raise LibraryError(f"{self.path} does not export {name}")
        return binding

    def call(self, name, *values, check=True):
        """Calls the function name with the in and inout values in the header's order; returns
        Reply(result, out). A negative result raises PumpError with the library's text unless
        check=False."""
        binding = self._binding(name)
        args, back = binding.arguments(values)
        result = binding.pointer(*args)
        if check and result < 0:
            raise PumpError(name, result, self.error_text(result))
        out = {}
        for arg_name, holder, is_text in back:
            out[arg_name] = decode(holder.value) if is_text else holder.value
        return Reply(result, out)

    def error_text(self, code):
        """The library's text for a result code, read into a buffer that grows until the text fits."""
        binding = self._bindings["KVL_GetErrorMsg"]
        if binding.pointer is None:
            return f"error {code} (the library has no KVL_GetErrorMsg)"
        size = ERROR_TEXT_START
        text = b""
        while True:
            buffer = ctypes.create_string_buffer(size)
            result = binding.pointer(code, buffer, size)
            text = buffer.value if result >= 0 or buffer.value else text
            # A text that ends before the buffer's last byte was not cut. A failure (the simulator
            # answers -6 for a cut text) or a full buffer gets a larger buffer.
            if result >= 0 and len(buffer.value) < size - 1:
                return decode(buffer.value)
            if size >= ERROR_TEXT_MAX:
                break
            size *= 2
        if text:
            return decode(text)
        return f"error {code} (KVL_GetErrorMsg answered {result})"
