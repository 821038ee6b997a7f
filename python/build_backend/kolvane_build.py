"""The package's build backend (PEP 517), with the standard library only.

The wheel holds kolvane/*.py, kolvane/functions.json (the function table) and, when the config setting
library names one, kolvane/paths.json with the default pump library. The table comes from, in order:
the config setting table (a functions.json a CMake build wrote), the functions.json of an sdist, or
kolvane_table.cpp compiled against ../pump/ with $CXX (else c++) and run.
"""

import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
PACKAGE = SOURCE / "kolvane"


def _project():
    return tomllib.loads((SOURCE / "pyproject.toml").read_text(encoding="utf-8"))["project"]


def _metadata():
    p = _project()
    return (f"Metadata-Version: 2.1\nName: {p['name']}\nVersion: {p['version']}\nSummary: {p['description']}\n"
            f"Requires-Python: {p['requires-python']}\n")


def _setting(config_settings, key):
    """A path given with --config-settings key=PATH. pip runs the backend in the source folder, so a
    relative path would not mean what its writer meant: it is refused."""
    value = (config_settings or {}).get(key)
    value = value[-1] if isinstance(value, list) else value
    if value and not os.path.isabs(value):
        raise ValueError(f"--config-settings {key}={value}: give an absolute path (the build runs in {SOURCE})")
    return value


def _table(config_settings):
    given = _setting(config_settings, "table")
    if given:
        return Path(given).read_bytes()
    shipped = PACKAGE / "functions.json"
    if shipped.exists():  # an sdist
        return shipped.read_bytes()
    program_source = SOURCE / "kolvane_table.cpp"
    if not (SOURCE.parent / "pump" / "kolvane_dll_info.h").exists():
        raise RuntimeError(f"the function table cannot be made: {SOURCE.parent / 'pump'} is missing; "
                           "pass --config-settings table=<build>/python/kolvane/functions.json")
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if not compiler:
        raise RuntimeError("the function table needs a C++20 compiler to make it: set CXX, or pass "
                           "--config-settings table=<build>/python/kolvane/functions.json")
    with tempfile.TemporaryDirectory() as folder:
        program = Path(folder) / "kolvane_table"
        subprocess.run([compiler, "-std=c++20", f"-I{SOURCE.parent}", str(program_source), "-o", str(program)],
                       check=True)
        table = subprocess.run([str(program)], check=True, capture_output=True).stdout
    json.loads(table)
    return table


def _files(config_settings):
    """(name in the archive, bytes) of the package."""
    files = [(f"kolvane/{path.name}", path.read_bytes()) for path in sorted(PACKAGE.glob("*.py"))]
    files.append(("kolvane/functions.json", _table(config_settings)))
    library = _setting(config_settings, "library")
    if library:
        files.append(("kolvane/paths.json", json.dumps({"library": library}).encode() + b"\n"))
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    p = _project()
    dist_info = f"{p['name']}-{p['version']}.dist-info"
    files = _files(config_settings)
    files.append((f"{dist_info}/METADATA", _metadata().encode()))
    files.append((f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: kolvane_build\nRoot-Is-Purelib: true\n"
                                        b"Tag: py3-none-any\n"))
    record = "\n".join(_record_line(name, data) for name, data in files) + f"\n{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    name = f"{p['name']}-{p['version']}-py3-none-any.whl"
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for member, data in files:
            wheel.writestr(member, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """The package's source with the function table already made, so that it builds without ../pump/."""
    p = _project()
    root = f"{p['name']}-{p['version']}"
    files = [(f"{root}/{name}", data) for name, data in _files(config_settings) if name != "kolvane/paths.json"]
    files.append((f"{root}/pyproject.toml", (SOURCE / "pyproject.toml").read_bytes()))
    files.append((f"{root}/build_backend/kolvane_build.py", Path(__file__).read_bytes()))
    files.append((f"{root}/PKG-INFO", _metadata().encode()))
    name = f"{root}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for member, data in files:
            info = tarfile.TarInfo(member)
            info.size = len(data)
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
    return name
