"""pip install from the source folder: the package's own backend makes the function table from
../pump/ and the wheel imports and connects without the build tree."""

import json
import os
import subprocess
import sys

import pytest

from conftest import ROOT


@pytest.mark.time_limit(240)  # pip compiles the function table's program
def test_pip_installs_the_package_from_its_source_folder(simulator, tmp_path):
    target = tmp_path / "site"
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir",
                           "--disable-pip-version-check", "--target", str(target),
                           "--config-settings", f"library={simulator}", str(ROOT / "python")],
                          capture_output=True, text=True, env=environment, timeout=220)
    assert done.returncode == 0, done.stdout + done.stderr
    assert json.loads((target / "kolvane" / "paths.json").read_text()) == {"library": simulator}
    environment = dict(os.environ, PYTHONPATH=str(target), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", "import kolvane\n"
                           "with kolvane.connect() as pump:\n"
                           "    print(kolvane.__file__, len(kolvane.FUNCTIONS), len(pump.units))"],
                          capture_output=True, text=True, env=environment, timeout=60, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{target / 'kolvane' / '__init__.py'} 56 3\n"
