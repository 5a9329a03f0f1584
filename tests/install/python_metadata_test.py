"""The staged install's Python package and its dist-info, through
importlib.metadata and pip show: the project's version, the licence, the
summary and description from python/, every file of the package listed in
its RECORD with the right hash, and the staged package is the one imported.
  PYTHONPATH=STAGE/DIST_PACKAGES python3 python_metadata_test.py DIST_PACKAGES VERSION SOURCE_DIR
"""

import base64
import hashlib
import importlib.metadata
import subprocess
import sys
from pathlib import Path

site, version, source = Path(sys.argv[1]).resolve(), sys.argv[2], Path(sys.argv[3])


def fail(message: str) -> None:
    print(f"FAIL: {message}")
    sys.exit(1)


import vordaq  # noqa: E402

if Path(vordaq.__file__).resolve() != site / "vordaq" / "__init__.py":
    fail(f"imported {vordaq.__file__}, not the staged package in {site}")

dist = importlib.metadata.distribution("vordaq")
if dist.version != version or importlib.metadata.version("vordaq") != version:
    fail(f"importlib.metadata says version {dist.version}, not {version}")
meta = dist.metadata
expected = {
    "Name": "vordaq",
    "License": "MIT",
    "Summary": "Python access to VORDAQ 16-channel USB A/D boards through libvordaq (ctypes)",
    "Description-Content-Type": "text/markdown",
}
for field, value in expected.items():
    if meta[field] != value:
        fail(f"{field} is {meta[field]!r}, not {value!r}")
if "License :: OSI Approved :: MIT License" not in meta.get_all("Classifier", []):
    fail("no MIT licence classifier")
if not meta.get_all("Project-URL"):
    fail("no project URLs")
# NumPy always; pandas only for to_dataframe(), as the extra "pandas" (the
# marker's spaces and quotes differ between setuptools versions).
requires = ["".join(c for c in entry if c not in " '\"") for entry in meta.get_all("Requires-Dist")]
if requires != ["numpy", "pandas;extra==pandas"]:
    fail(f"Requires-Dist is {meta.get_all('Requires-Dist')}, not numpy and the pandas extra")
if meta.get_all("Provides-Extra") != ["pandas"]:
    fail(f"Provides-Extra is {meta.get_all('Provides-Extra')}, not pandas")
readme = (source / "python" / "README.md").read_text(encoding="utf-8")
if meta.get_payload().strip() != readme.strip():
    fail("the long description is not python/README.md")

# RECORD: every file of the package, with its hash, and nothing else.
listed = set()
for entry in dist.files:
    path = Path(entry.locate()).resolve()
    if not path.is_file():
        fail(f"RECORD lists {entry}, which is not installed")
    listed.add(path)
    if entry.hash:
        digest = hashlib.new(entry.hash.mode, path.read_bytes()).digest()
        if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != entry.hash.value:
            fail(f"{entry} differs from its hash in RECORD")
installed = {p.resolve() for folder in (site / "vordaq", Path(dist._path)) for p in folder.rglob("*")
             if p.is_file() and "__pycache__" not in p.parts}
if installed != listed:
    fail(f"installed but not in RECORD: {sorted(map(str, installed - listed))}")

# Every module of the source tree's package (and py.typed) is installed, so a
# module added to it cannot be left out of the wheel.
sources = {p.name for p in (source / "python" / "vordaq").iterdir()
           if p.is_file() and p.suffix in (".py", ".typed")}
staged = {p.name for p in (site / "vordaq").iterdir() if p.is_file()}
if sources - staged:
    fail(f"not installed: {sorted(sources - staged)}")

# pip finds the same (Debian's pip; the package's folder from PYTHONPATH).
show = subprocess.run([sys.executable, "-m", "pip", "show", "--disable-pip-version-check", "vordaq"],
                      capture_output=True, text=True, timeout=120)
fields = dict(line.split(": ", 1) for line in show.stdout.splitlines() if ": " in line)
if show.returncode != 0 or fields.get("Version") != version or fields.get("License") != "MIT" \
        or Path(fields.get("Location", "")).resolve() != site:
    fail(f"pip show vordaq: status {show.returncode}, {show.stdout}{show.stderr}")
print(f"staged Python package: vordaq {version}, {len(listed)} files in RECORD: ok")
