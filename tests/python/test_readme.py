"""The examples run as shown: the script in the README is python/examples/dose_ten.py, and its output
there is what it prints; the package's own example (help(kolvane)) works from power-up."""

import re
import subprocess
import sys

import pytest

import kolvane
from conftest import ROOT

# A faster drive (50 mm/s) for the real-time waits of calibrating and refilling; the levels the script
# prints do not depend on it.
FAST_DRIVE = "unit.0.speed = 50\n"


@pytest.mark.time_limit(120)
def test_the_readme_example_prints_what_the_readme_shows(sim_config):
    sim_config(FAST_DRIVE)
    script = ROOT / "python" / "examples" / "dose_ten.py"
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert script.read_text(encoding="utf-8") in readme
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, encoding="utf-8",
                          timeout=110)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("\n") == 11
    assert "\n" + done.stdout + "```" in readme


def example_of(module):
    """The indented example at the top of a module's docstring, as code."""
    lines = re.search(r"\n\n((?:    .*\n)+)\n", module.__doc__).group(1).splitlines()
    return "\n".join(line[4:] for line in lines) + "\n"


@pytest.mark.parametrize("module", [kolvane, kolvane.pump], ids=["kolvane", "kolvane.pump"])
def test_the_package_example_works_from_power_up(module, sim_config, tmp_path):
    sim_config(FAST_DRIVE)  # the simulator's default make-up, powering up disabled and uncalibrated
    script = tmp_path / "example.py"
    script.write_text("import kolvane\n" + example_of(module), encoding="utf-8")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, encoding="utf-8",
                          timeout=25)
    assert done.returncode == 0, done.stderr
    level, unit = done.stdout.split()
    assert (float(level), unit) == (pytest.approx(10.003690 - 0.5, abs=1e-6), "ml")


def cli_examples():
    """The README's command line examples: (arguments, the lines they print) in order."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = readme.split("### The command line", 1)[1].split("```\n", 2)[1]
    examples = []
    for line in block.splitlines():
        if line.startswith("$ python3 -m kolvane "):
            examples.append((line.removeprefix("$ python3 -m kolvane ").split(), []))
        else:
            examples[-1][1].append(line)
    return examples


def test_the_readme_command_line_examples_print_what_the_readme_shows(sim_config):
    sim_config("start = ready\n")  # as the README says they ran
    examples = cli_examples()
    assert len(examples) == 6
    for arguments, shown in examples:
        done = subprocess.run([sys.executable, "-m", "kolvane", *arguments], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, encoding="utf-8", timeout=20)
        # What changes from run to run: the time, and analog input 0's signal.
        expected = re.escape("\n".join(shown) + "\n")
        expected = re.sub(r'"time":\\ "[^"]*"', r'"time":\\ "[-0-9T:.]+Z"', expected)
        expected = re.sub(r"analog\\ \d+", r"analog\\ \\d+", expected)
        expected = re.sub(r'"analog_inputs":\\ \\\[\d+', r'"analog_inputs":\\ \\[\\d+', expected)
        assert re.fullmatch(expected, done.stdout), (arguments, done.stdout)
