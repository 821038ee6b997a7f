"""The README's script runs as shown: the script in the README is python/examples/dose_ten.py, and
its output there is what it prints."""

import subprocess
import sys

from conftest import ROOT

# A faster drive (50 mm/s) for the real-time waits of calibrating and refilling; the levels the script
# prints do not depend on it.
FAST_DRIVE = "unit.0.speed = 50\n"


def test_the_readme_example_prints_what_the_readme_shows(sim_config):
    sim_config(FAST_DRIVE)
    script = ROOT / "python" / "examples" / "dose_ten.py"
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert script.read_text(encoding="utf-8") in readme
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, encoding="utf-8",
                          timeout=240)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("\n") == 11
    assert "\n" + done.stdout + "```" in readme
