"""Faults the package must stand: values that would wrap on their way into
ctypes, library files that are not files, a board used after its with block,
and outside text echoed in messages."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy
import pytest

import vordaq
from vordaq import _library
from vordaq._printable import ECHO_LIMIT, printable
from conftest import clean_env
from test_board import ACCEPTED, METHODS



# ---- nothing wraps on its way into the library ----


class HugeBlock:
    """A block whose len() is past what a uint32 holds, without its bytes: nothing
    is allocated, and a block made from it by iterating would be empty."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        raise IndexError(index)


INFO = vordaq.BoardInfo(0, 0x8040, "Bench board", True)

REFUSED = {
    "open-False": (lambda b: vordaq.open(False), TypeError),
    "open-True": (lambda b: vordaq.open(True), TypeError),
    "open-2**32": (lambda b: vordaq.open(2**32), ValueError),
    "open-float": (lambda b: vordaq.open(1.0), TypeError),
    "Board-2**32": (lambda b: vordaq.Board(2**32, INFO), ValueError),
    "Board-2**32-3": (lambda b: vordaq.Board(2**32 - 3, INFO), ValueError),
    "Board-2**31": (lambda b: vordaq.Board(2**31, INFO), ValueError),
    "Board-True": (lambda b: vordaq.Board(True, INFO), TypeError),
    "Board-8": (lambda b: vordaq.Board(8, INFO), ValueError),
    "error_name-2**32": (lambda b: vordaq.error_name(2**32), ValueError),
    "error_text--1": (lambda b: vordaq.error_text(-1), ValueError),
    "error_name-True": (lambda b: vordaq.error_name(True), TypeError),
    "configure-len-2**32+21": (lambda b: b.configure(HugeBlock(2**32 + 21)), ValueError),
    "configure-len-2**32": (lambda b: b.configure(HugeBlock(2**32)), ValueError),
    # 4 GiB and 21 bytes of one byte repeated: a view that takes no memory.
    "configure-array-2**32+21": (
        lambda b: b.configure(numpy.broadcast_to(numpy.uint8(3), (2**32 + 21,))), ValueError),
}


@pytest.mark.parametrize("call, error", REFUSED.values(), ids=REFUSED.keys())
def test_values_that_would_wrap_are_refused_before_any_call(boards_set, call, error):
    # Two boards, so that index 0 or 1 (False, True, 2**32 wrapped) would open
    # one; the board at 1 counts what it is sent.
    boards_set("0:8040:cal:A;1:8040:cal:B")
    with vordaq.open(1) as board:
        board.configure()
        before = board.status()
        with pytest.raises(error):
            call(board)
        after = board.status()
        assert after[ACCEPTED] == (before[ACCEPTED] + 1) % 256  # only the status read itself
        assert after[11] == 1 and after[13] == 5  # the tool's configuration is still loaded


def test_block_lengths_are_checked_up_to_the_last_one_a_uint32_holds():
    vordaq._board._check_block_length(HugeBlock(2**32 - 1))
    with pytest.raises(ValueError):
        vordaq._board._check_block_length(HugeBlock(2**32))
    # A buffer is measured in bytes, not items.
    with pytest.raises(ValueError):
        vordaq._board._check_block_length(numpy.broadcast_to(numpy.uint16(3), (2**31,)))


def test_a_block_from_an_array_is_its_bytes(board):
    board.configure(numpy.array(list(vordaq.TOOL_CONFIG_BLOCK[:17]) + [7, 0xF0, 0, 0], numpy.uint8))
    assert board.status()[13] == 7


@pytest.mark.parametrize("index, expected", [(0, 0), (7, 7), (vordaq.DEVICE_INDEX_ONLY, -3),
                                             (numpy.int64(1), 1)])
def test_board_takes_every_index_in_range(index, expected):
    assert vordaq.Board(index, INFO).index == expected


# ---- a board after its with block ----

AFTER = dict(METHODS, stream=lambda b: b.stream(), read_many=lambda b: b.read_many(1))


@pytest.mark.parametrize("method", AFTER.values(), ids=AFTER.keys())
def test_a_board_used_after_its_with_block_raises_value_error(method):
    with vordaq.open() as board:
        pass
    with pytest.raises(ValueError, match="closed"):
        method(board)


# ---- the library file ----


def _run(env: dict, cwd: Path, code: str = "") -> subprocess.CompletedProcess:
    # A time-out guard: a loader stuck on a file fails the test instead of hanging it.
    command = [sys.executable, "-c", code] if code else [sys.executable, "-m", "vordaq"]
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=60)


@pytest.fixture
def system_lib(tmp_path: Path) -> Path:
    """A folder holding libvordaq.so.1, for LD_LIBRARY_PATH: the library "on the system"."""
    libdir = tmp_path / "lib"
    libdir.mkdir()
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], libdir / "libvordaq.so.1")
    return libdir


WHERE = "import vordaq; print(vordaq.library_path()); print(vordaq.boards()[0])"


def test_the_package_folder_comes_before_the_system(package_copy, system_lib):
    shutil.copyfile(os.environ["VORDAQ_LIBRARY"], package_copy / "vordaq" / "libvordaq.so.1")
    run = _run(clean_env(PYTHONPATH=str(package_copy), LD_LIBRARY_PATH=str(system_lib)), package_copy, WHERE)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(package_copy / "vordaq" / "libvordaq.so.1"),
                                       "0: 0x8040 Bench board"]


@pytest.mark.parametrize("make", ["fifo", "directory"])
def test_vordaq_library_that_is_not_a_regular_file_is_refused(package_copy, tmp_path, make):
    path = tmp_path / "libvordaq.so.1"
    if make == "fifo":
        os.mkfifo(path)  # the loader would block on it for good
    else:
        path.mkdir()
    run = _run(clean_env(PYTHONPATH=str(package_copy), VORDAQ_LIBRARY=str(path)), package_copy)
    assert run.returncode == 1
    assert f"VORDAQ_LIBRARY={path}: is not a regular file" in run.stderr


def test_a_fifo_in_the_package_folder_is_passed_over(package_copy, system_lib):
    os.mkfifo(package_copy / "vordaq" / "libvordaq.so.1")
    run = _run(clean_env(PYTHONPATH=str(package_copy), LD_LIBRARY_PATH=str(system_lib)), package_copy, WHERE)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == "libvordaq.so.1"


def test_vordaq_library_may_be_a_link_to_the_file(package_copy, tmp_path):
    link = tmp_path / "link.so"
    link.symlink_to(os.environ["VORDAQ_LIBRARY"])
    run = _run(clean_env(PYTHONPATH=str(package_copy), VORDAQ_LIBRARY=str(link)), package_copy, WHERE)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == str(link)


# Which of the modules that start processes the package has imported: ctypes.util
# (find_library runs ldconfig or a compiler) imports subprocess.
STARTS_NOTHING = (WHERE + "; import sys; "
                  "print([m for m in ('ctypes.util', 'subprocess') if m in sys.modules])")


@pytest.mark.parametrize("where", ["VORDAQ_LIBRARY", "package folder", "system soname"])
def test_finding_the_library_early_starts_no_process(package_copy, system_lib, where):
    env = clean_env(PYTHONPATH=str(package_copy))
    if where == "VORDAQ_LIBRARY":
        env["VORDAQ_LIBRARY"] = os.environ["VORDAQ_LIBRARY"]
    elif where == "package folder":
        shutil.copyfile(os.environ["VORDAQ_LIBRARY"], package_copy / "vordaq" / "libvordaq.so.1")
    else:
        env["LD_LIBRARY_PATH"] = str(system_lib)
    run = _run(env, package_copy, STARTS_NOTHING)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "[]"


# ---- outside text in messages ----


@pytest.mark.parametrize(
    "text, shown",
    [
        ("plain text, é ü ß", "plain text, é ü ß"),
        ("\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"),
        ("tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"),
        ("del\x7f c1\x85\x9b", "del\\x7f c1\\x85\\x9b"),
        ("back\\slash", "back\\\\slash"),
        (b"bytes \xff\xfe", "bytes \\xff\\xfe"),
        (os.fsdecode(b"surrogate \xc3"), "surrogate \\xc3"),
        (Path("/tmp/\x1bdir"), "/tmp/\\x1bdir"),
        ("x" * ECHO_LIMIT, "x" * ECHO_LIMIT),
        ("x" * (ECHO_LIMIT + 1), "x" * ECHO_LIMIT + "..."),
        ("\x1b" * 1000, "\\x1b" * ECHO_LIMIT + "..."),
    ],
    ids=["plain", "escapes", "c0", "del-c1", "backslash", "bytes", "surrogate", "path",
         "at-limit", "over-limit", "long-controls"],
)
def test_printable_escapes_and_cuts(text, shown):
    assert printable(text) == shown


def test_a_board_name_is_echoed_escaped():
    info = vordaq.BoardInfo(2, 0x8041, "Bench\x1b[31m board" + "!" * 500, True)
    text = str(info)
    assert "\x1b" not in text and text.startswith("2: 0x8041 Bench\\x1b[31m board!")
    assert text.endswith("...") and len(text) < ECHO_LIMIT + 30
    assert info.name.startswith("Bench\x1b")  # the name itself is kept as the board gave it
    assert "\x1b" not in repr(vordaq.Board(2, info))


@pytest.mark.parametrize("exists", [False, True], ids=["missing", "not-a-library"])
def test_a_library_path_is_echoed_escaped(package_copy, tmp_path, exists):
    folder = tmp_path / ("\x1b]0;owned\x07" + "d" * 240)
    folder.mkdir()
    path = folder / "libvordaq.so.1"
    if exists:
        path.write_bytes(b"not a shared object")  # the loader's message quotes the path
    run = _run(clean_env(PYTHONPATH=str(package_copy), VORDAQ_LIBRARY=str(path)), package_copy)
    assert run.returncode == 1
    assert "\x1b" not in run.stderr and "\x07" not in run.stderr
    assert "\\x1b]0;owned\\x07" in run.stderr and "..." in run.stderr
    assert len(run.stderr) < 1000


def test_a_library_error_lists_the_candidates_escaped():
    where = "the package folder: /x/\x1b[2J/libvordaq.so.1"
    with pytest.raises(vordaq.LibraryError) as caught:
        _library._load(iter([(where, "/nowhere/\x1b[2J/libvordaq.so.1")]))
    assert "\x1b" not in str(caught.value) and "\\x1b[2J" in str(caught.value)
