"""The README's way to install the Python package, run exactly as written.

The commands between the README's markers <!-- python-install: begin/end -->
run in a scratch folder that holds a copy of python/ and, as build/, the
library just built, with a clean environment: Debian's interpreter first on
the PATH, a scratch home, no pip configuration and no network (the proxies
point at a closed port). Then the commands between <!-- python-run: ... -->
must list the simulated board, and the installed package must be the one
imported, with the project's version in its metadata.
  readme_install.py README PYTHON_SOURCE_DIR LIBRARY_FILE VERSION
"""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

readme, source, library, version = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]


def fail(message: str) -> None:
    print(f"FAIL: {message}")
    sys.exit(1)


def commands(name: str) -> list[str]:
    """The indented lines between the README's begin and end markers NAME."""
    found = re.findall(rf"^<!-- {name}: begin -->\n(.*?)^<!-- {name}: end -->$",
                       readme.read_text(encoding="utf-8"), re.S | re.M)
    if len(found) != 1:
        fail(f"{readme}: {len(found)} blocks marked {name}, not one")
    lines = [line for line in found[0].splitlines() if line.strip()]
    if not lines or any(not line.startswith("    ") for line in lines):
        fail(f"{readme}: the {name} block is not an indented block of commands: {found[0]!r}")
    return [line[4:] for line in lines]


def run(lines: list[str], env: dict, cwd: Path) -> subprocess.CompletedProcess:
    script = "set -e\n" + "\n".join(lines) + "\n"
    result = subprocess.run(["/bin/sh", "-c", script], env=env, cwd=cwd,
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        fail(f"status {result.returncode} from\n{script}{result.stdout}{result.stderr}")
    return result


install, run_example = commands("python-install"), commands("python-run")
first = shlex.split(install[0])
if first[:3] != ["python3", "-m", "venv"]:
    fail(f"the first command makes no virtual environment: {install[0]}")

with tempfile.TemporaryDirectory() as scratch_name:
    scratch = Path(scratch_name)
    home, top = scratch / "home", scratch / "source"
    home.mkdir()
    shutil.copytree(source, top / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "tests", "build", "*.egg-info"))
    (top / "build" / "vordaq").mkdir(parents=True)
    (top / "build" / "vordaq" / "libvordaq.so.1").symlink_to(library.resolve())

    closed = "http://127.0.0.1:9"
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8",
           "PIP_CONFIG_FILE": os.devnull, "http_proxy": closed, "https_proxy": closed,
           "HTTP_PROXY": closed, "HTTPS_PROXY": closed}
    run(install, env, top)

    # The example's library may need the sanitizer runtime (the sanitizer
    # build); pip and venv run without it.
    example_env = dict(env, **{k: os.environ[k] for k in ("LD_PRELOAD", "ASAN_OPTIONS")
                               if k in os.environ})
    listed = run(run_example, example_env, top).stdout
    if listed != "0: 0x8040 VORDAQ simulated A/D board\n":
        fail(f"the example listed {listed!r}, not the simulated board")

    venv = Path(first[-1].replace("~", str(home), 1))
    probe = ("import importlib.metadata as m, vordaq\n"
             "print(m.version('vordaq'))\nprint(vordaq.__file__)")
    found = subprocess.run([str(venv / "bin" / "python3"), "-c", probe], env=env, cwd=top,
                           capture_output=True, text=True, timeout=120)
    if found.returncode != 0:
        fail(f"importing the installed package: {found.stderr}")
    got_version, module = found.stdout.splitlines()
    if got_version != version:
        fail(f"importlib.metadata says vordaq {got_version}, not the project's {version}")
    if not Path(module).is_relative_to(venv):
        fail(f"imported {module}, not the package installed in {venv}")
print(f"README install: vordaq {version} installed offline and run: ok")
