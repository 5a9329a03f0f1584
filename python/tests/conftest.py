"""Fixtures for the package's tests: a fresh simulated board set per test."""

from __future__ import annotations

import os
import shutil
from pathlib import Path
from typing import Callable, Iterator

import pytest

# NumPy is one of the package's dependencies: without it the suite fails to
# start (an import error), it is not skipped.
import numpy  # noqa: F401

import vordaq

SOURCE_DIR = Path(__file__).resolve().parents[2]
PACKAGE = SOURCE_DIR / "python" / "vordaq"

ONE_BOARD = "0:8040:cal:Bench board"


@pytest.fixture(autouse=True)
def simulated(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    """Every test starts on the simulated board, without faults, with fresh boards."""
    if os.environ.get("VORDAQ_BACKEND") != "sim":
        pytest.fail("the tests run on the simulated board: set VORDAQ_BACKEND=sim")
    monkeypatch.delenv("VORDAQ_SIM_CAL_FAULT", raising=False)
    use_boards(monkeypatch, ONE_BOARD)
    yield


def use_boards(monkeypatch: pytest.MonkeyPatch, board_set: str) -> None:
    """Switch to the board set given (a VORDAQ_SIM_BOARDS value), built afresh (no state kept from earlier tests)."""
    # The library rebuilds its boards whenever the setting changes; passing
    # through "no boards" makes it change even when board_set is the same as before.
    monkeypatch.setenv("VORDAQ_SIM_BOARDS", "")
    assert vordaq.boards() == ()
    monkeypatch.setenv("VORDAQ_SIM_BOARDS", board_set)


@pytest.fixture
def boards_set(monkeypatch: pytest.MonkeyPatch) -> Callable[[str], None]:
    """A function that switches to another board set for the rest of the test."""
    return lambda board_set: use_boards(monkeypatch, board_set)


@pytest.fixture
def board() -> Iterator[vordaq.Board]:
    """The one simulated board, opened as the tool does (DEVICE_INDEX_ONLY)."""
    with vordaq.open() as b:
        yield b


def clean_env(**extra: str) -> dict:
    """This process's environment without the settings that point at a library or package, plus extra."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("VORDAQ_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


@pytest.fixture
def package_copy(tmp_path: Path) -> Path:
    """The package copied on its own into tmp_path/site, without a library."""
    site = tmp_path / "site"
    shutil.copytree(PACKAGE, site / "vordaq", ignore=shutil.ignore_patterns("__pycache__"))
    return site
