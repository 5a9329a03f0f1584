"""The binding itself: declarations against the C headers, and where the library is found."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vordaq
from vordaq import _library, _protocol
from conftest import PACKAGE, SOURCE_DIR, clean_env

HEADER = SOURCE_DIR / "vordaq" / "include" / "vordaq" / "vordaq.h"

# How each C type of the header is declared with ctypes: text goes in as
# c_char_p, a name comes back into a char buffer.
C_TO_CTYPES = {
    "void": None,
    "uint32_t": ctypes.c_uint32,
    "int32_t": ctypes.c_int32,
    "uint16_t": ctypes.c_uint16,
    "uint8_t": ctypes.c_uint8,
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "char*": ctypes.POINTER(ctypes.c_char),
    "const char*": ctypes.c_char_p,
    "void*": ctypes.c_void_p,
}


def _c_type(text: str, named: bool) -> str:
    """A declared type as the table spells it ("const uint8_t*"), without a parameter's name."""
    if named:
        text = re.sub(r"\s*\b[A-Za-z_]\w*\s*$", "", text)
    return re.sub(r"\s*\*", "*", " ".join(text.split()))


def header_declarations() -> dict:
    """name -> (return type, argument types) of every VORDAQ_API function of the header."""
    text = re.sub(r"/\*.*?\*/", " ", HEADER.read_text(), flags=re.S)
    found = {}
    for match in re.finditer(r"VORDAQ_API\s+([^;(]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", text):
        restype, name, params = match.groups()
        params = params.strip()
        args = [] if params in ("", "void") else [_c_type(p, True) for p in params.split(",")]
        found[name] = (_c_type(restype, False), args)
    return found


def test_header_parser_sees_the_nine_functions():
    assert set(header_declarations()) == {
        "GetDevices", "QueryDeviceInfo", "GenericVendorWrite", "GenericVendorRead",
        "ADC_SetConfig", "ADC_QueryCal", "ADC_SetCal", "VordaqErrorName", "VordaqErrorText",
    }


@pytest.mark.parametrize("name", sorted(header_declarations()))
def test_declarations_match_the_header(name):
    c_restype, c_args = header_declarations()[name]
    expected = (C_TO_CTYPES[c_restype], tuple(C_TO_CTYPES[a] for a in c_args))
    assert _library.DECLARATIONS[name] == expected
    function = getattr(vordaq.library(), name)
    assert (function.restype, tuple(function.argtypes)) == expected


def test_the_undeclared_ad_read_is_the_declared_function_with_arguments_that_fit():
    # read() and read_many() call GenericVendorRead without argument types:
    # the same symbol, the header's result type, and arguments that the
    # declared types would pass unchanged.
    from vordaq import _board

    declared = vordaq.library().GenericVendorRead
    fast = _board._ad_reader()
    address = ctypes.cast(fast, ctypes.c_void_p).value
    assert address == ctypes.cast(declared, ctypes.c_void_p).value
    assert fast.argtypes is None and fast.restype is declared.restype is ctypes.c_uint32
    index_type, request_type, value_type, windex_type, _, _ = declared.argtypes
    constants = [(index_type, index) for index in (*_protocol.INDICES, _protocol.DEVICE_INDEX_ONLY)]
    constants += [(request_type, _board._REQUEST_C2), (value_type, _board._AD_VALUE),
                  (windex_type, _board._AD_INDEX)]
    for c_type, value in constants:
        assert c_type(value).value == value
    # Without argument types, a length passed as the instance itself would
    # go by value: the spare buffers hold it by reference.
    buffer, length, length_ref = _board._reply_buffer()
    assert length_ref._obj is length and len(buffer) == length.value == _protocol.R_AD.length


def test_transfer_table_matches_the_protocol_header():
    text = (SOURCE_DIR / "protocol" / "c2_transfers.h").read_text()
    request = re.search(r"RequestC2 = (0x[0-9A-Fa-f]+);", text).group(1)
    assert int(request, 16) == _protocol.REQUEST_C2
    table = {
        name: (direction == "DeviceToHost", int(value), int(index), int(length))
        for name, direction, value, index, length in re.findall(
            r"Transfer (\w+)\{Direction::(\w+), (\d+), (\d+), (\d+)\};", text)
    }
    assert table == {name: tuple(getattr(_protocol, name))
                     for name in ("W_OFF", "W_ON", "W_PHASE", "R_CAL", "R_STATUS", "R_AD")}
    assert int(re.search(r"PhaseMax = (\d+);", text).group(1)) == _protocol.PHASE_MAX
    clock = re.search(r"BoardClockHz = ([\d']+);", text).group(1)
    assert int(clock.replace("'", "")) == _protocol.CLOCK_HZ
    assert int(re.search(r"BugDivisor = (0x[0-9A-Fa-f]+);", text).group(1), 16) == _protocol.BUG_DIVISOR


def test_device_index_only_matches_the_library_header():
    text = HEADER.read_text()
    value = re.search(r"enum \{ DeviceIndexOnly = (-?\d+) \};", text).group(1)
    assert int(value) == _protocol.DEVICE_INDEX_ONLY


def test_product_id_ranges_match_the_tool():
    text = (SOURCE_DIR / "protocol" / "board_text.h").read_text()
    table = re.search(r"CompatibleRanges\[2\]\[2\] = \{(.*?)\};", text).group(1)
    ranges = re.findall(r"\{(0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+)\}", table)
    assert tuple((int(a, 16), int(b, 16)) for a, b in ranges) == _protocol.COMPATIBLE_PRODUCT_IDS


# ---- where the library is found ----


def _loaded_files() -> set:
    with open("/proc/self/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def test_library_found_through_VORDAQ_LIBRARY():
    explicit = os.environ["VORDAQ_LIBRARY"]
    assert vordaq.library_path() == explicit
    assert os.path.realpath(explicit) in _loaded_files()


def _run(code: str, env: dict, cwd: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, *args] if not code else [sys.executable, "-c", code],
                          env=env, cwd=cwd, capture_output=True, text=True, timeout=120)


WHERE = "import vordaq; print(vordaq.library_path()); print(vordaq.boards()[0])"


def test_library_found_in_the_package_folder(package_copy):
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], package_copy / "vordaq" / "libvordaq.so.1")
    run = _run(WHERE, clean_env(PYTHONPATH=str(package_copy)), package_copy)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == str(package_copy / "vordaq" / "libvordaq.so.1")


def test_library_found_by_its_soname_on_the_system(package_copy, tmp_path):
    libdir = tmp_path / "lib"
    libdir.mkdir()
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], libdir / "libvordaq.so.1")
    env = clean_env(PYTHONPATH=str(package_copy), LD_LIBRARY_PATH=str(libdir))
    run = _run(WHERE, env, package_copy)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == "libvordaq.so.1"


def test_an_explicit_library_that_fails_is_not_replaced(package_copy, tmp_path):
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], package_copy / "vordaq" / "libvordaq.so.1")
    missing = tmp_path / "nowhere" / "libvordaq.so"
    env = clean_env(PYTHONPATH=str(package_copy), VORDAQ_LIBRARY=str(missing))
    run = _run("import vordaq\ntry:\n vordaq.boards()\nexcept vordaq.LibraryError as e:\n print(e)",
               env, package_copy)
    assert run.returncode == 0, run.stderr
    assert f"VORDAQ_LIBRARY={missing}" in run.stdout
    assert "package folder" not in run.stdout


def _system_has_library(cwd: Path) -> bool:
    # Asked in a fresh process: this one has loaded the library already, and
    # the loader finds a loaded library by its SONAME.
    probe = f"import ctypes\ntry:\n ctypes.CDLL({_library.SONAME!r})\nexcept OSError:\n exit(1)"
    return _run(probe, clean_env(), cwd).returncode == 0


def test_no_library_anywhere_is_a_clear_error(package_copy):
    if _system_has_library(package_copy):
        pytest.skip("a libvordaq.so.1 is installed on this system")
    if ctypes.util.find_library("vordaq"):
        pytest.skip("a libvordaq is installed on this system")
    run = _run("", clean_env(PYTHONPATH=str(package_copy)), package_copy, "-m", "vordaq")
    assert run.returncode == 1 and run.stdout == ""
    assert "libvordaq was not found" in run.stderr and "VORDAQ_LIBRARY" in run.stderr
    # Importing alone needs no library.
    env = clean_env(PYTHONPATH=str(package_copy))
    assert _run("import vordaq", env, package_copy).returncode == 0


def _libc_path() -> str:
    return next(path for path in _loaded_files() if os.path.basename(path).startswith("libc.so"))


def test_a_library_lacking_functions_is_passed_over(package_copy, tmp_path):
    # A libvordaq.so.1 in the package folder that is not libvordaq (here the C
    # library, already loaded, so loading it again does nothing): the search
    # goes on and finds the system's.
    (package_copy / "vordaq" / "libvordaq.so.1").symlink_to(_libc_path())
    libdir = tmp_path / "lib"
    libdir.mkdir()
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], libdir / "libvordaq.so.1")
    env = clean_env(PYTHONPATH=str(package_copy), LD_LIBRARY_PATH=str(libdir))
    run = _run(WHERE, env, package_copy)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == "libvordaq.so.1"


def test_every_candidate_tried_is_named(package_copy):
    if _system_has_library(package_copy):
        pytest.skip("a libvordaq.so.1 is installed on this system")
    (package_copy / "vordaq" / "libvordaq.so.1").symlink_to(_libc_path())
    run = _run("", clean_env(PYTHONPATH=str(package_copy)), package_copy, "-m", "vordaq")
    assert run.returncode == 1
    assert "libvordaq was not found" in run.stderr
    assert "the package folder" in run.stderr and "lacks the function(s) GetDevices" in run.stderr
    assert f"the system: {_library.SONAME}" in run.stderr


def test_wrong_library_lacks_the_functions(package_copy):
    libc = ctypes.util.find_library("c")
    env = clean_env(PYTHONPATH=str(package_copy), VORDAQ_LIBRARY=libc)
    run = _run("", env, package_copy, "-m", "vordaq")
    assert run.returncode == 1 and "lacks the function(s) GetDevices" in run.stderr


# ---- python3 -m vordaq ----


@pytest.mark.parametrize(
    "board_set, status, out, err",
    [
        ("0:8045:cal:Other board;2:8041:cal:Bench board", 0,
         "0: 0x8045 Other board (not compatible)\n2: 0x8041 Bench board\n", ""),
        ("", 0, "", "vordaq: no boards found\n"),
    ],
)
def test_module_prints_the_boards(tmp_path, board_set, status, out, err):
    env = dict(os.environ, VORDAQ_SIM_BOARDS=board_set, PYTHONPATH=str(PACKAGE.parent))
    run = _run("", env, tmp_path, "-m", "vordaq")
    assert (run.returncode, run.stdout, run.stderr) == (status, out, err)


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--help", "--bogus"]], ids=" ".join)
def test_module_help_prints_usage_without_loading_the_library(tmp_path, args):
    # A library that cannot load: help needs none, so it is never looked for.
    env = dict(os.environ, VORDAQ_LIBRARY=str(tmp_path / "nowhere" / "libvordaq.so.1"),
               PYTHONPATH=str(PACKAGE.parent))
    run = _run("", env, tmp_path, "-m", "vordaq", *args)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.startswith("usage: python3 -m vordaq")
    assert "0x8040" not in run.stdout and "--version" in run.stdout


def test_module_version_is_the_package_version(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    run = _run("", env, tmp_path, "-m", "vordaq", "--version")
    assert (run.returncode, run.stdout, run.stderr) == (0, f"python3 -m vordaq {vordaq.__version__}\n", "")


@pytest.mark.parametrize("args", [["--bogus"], ["list"], ["-x"], ["--version=2"]], ids=" ".join)
def test_module_unknown_arguments_are_a_usage_error(tmp_path, args):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    run = _run("", env, tmp_path, "-m", "vordaq", *args)
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr.startswith("usage: python3 -m vordaq")
    assert "error:" in run.stderr.splitlines()[-1]


# ---- installing ----


def test_pip_installs_the_package_offline(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR / "python", source,
                    ignore=shutil.ignore_patterns("__pycache__", "tests", "build", "*.egg-info"))
    target = tmp_path / "target"
    # pip needs no sanitizer runtime; only the installed package's run does.
    pip_env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--no-deps", "--disable-pip-version-check", "--target", str(target), str(source)],
        env=pip_env, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    assert (target / "vordaq" / "__init__.py").exists()
    assert (target / "vordaq" / "py.typed").exists()
    env = dict(os.environ, PYTHONPATH=str(target))
    run = _run("import vordaq; print(vordaq.__file__); print(vordaq.boards()[0])", env, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(target / "vordaq" / "__init__.py"),
                                       "0: 0x8040 Bench board"]


@pytest.mark.skipif(not os.environ.get("VORDAQ_TEST_SANITIZED"), reason="not the sanitizer build")
def test_sanitizer_runtime_is_active_in_the_sanitizer_build():
    vordaq.library()
    names = {os.path.basename(path) for path in _loaded_files()}
    assert any(name.startswith("libasan.so") for name in names)
    assert any(name.startswith("libubsan.so") for name in names)


def test_star_import_keeps_the_builtin_open():
    namespace: dict = {}
    exec("from vordaq import *", namespace)
    assert "open" not in namespace and "Board" in namespace


def test_tool_config_block_matches_the_tool():
    text = (SOURCE_DIR / "protocol" / "board_text.h").read_text()
    body = re.search(r"ToolConfigBlock\{(.*?)\};", text, re.S).group(1)
    block = bytes(int(b, 16) for b in re.findall(r"0x[0-9A-Fa-f]+", body))
    assert block == _protocol.TOOL_CONFIG_BLOCK
    assert int(re.search(r"ConfigBlockLength = (\d+);", text).group(1)) == _protocol.CONFIG_LENGTH


def test_package_version_is_the_project_version():
    # The project's version is set once, in CMake's project(); ctest passes it.
    assert vordaq.__version__ == os.environ["VORDAQ_PROJECT_VERSION"]
