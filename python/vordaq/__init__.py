"""Python access to VORDAQ 16-channel USB A/D boards, through libvordaq.

A thin layer over the device library's seven C functions, loaded at run time
with ctypes, and runs of snapshots over time (NumPy is imported for those
only)::

    import vordaq

    for info in vordaq.boards():
        print(info)

    with vordaq.open() as board:       # the one board present
        board.configure()              # the tool's block: +-5 V, averaging 2^5
        board.set_calibration(":AUTO:")
        snapshot = board.read()
        print(snapshot.volts[1])
        for snapshot in board.stream(rate_hz=100, count=500):
            ...                        # paced as the command-line client paces
        block = board.read_many(rate_hz=1000, duration_s=10)
        print(block.volts.shape)       # NumPy arrays: (n, 16)
        trigger = vordaq.Trigger(channel=3, level=-1.8, edge="rising")
        block = board.read_many(200, rate_hz=1000, trigger=trigger, pre=50, timeout_s=10)
        print(block.elapsed[50])       # 0.0: the trigger snapshot, after 50 before it

Files the command-line client wrote (vordaq read, csv, JSON Lines or text)
read back into the same blocks, and into pandas when it is installed::

    recording = vordaq.load("run.csv")
    print(recording.meta["interval_s"])  # the --meta keys, typed
    block = recording.block            # recording.blocks[device] for several boards
    frame = block.to_dataframe()       # timestamp (UTC), elapsed_s, count_0.., volts_0..

A file that is not a whole recording raises vordaq.RecordingError (a
ValueError) naming path:line.

Every failed library call raises vordaq.Error, which carries the library's
result number with its name and text. The library is looked for as
vordaq.library() describes (VORDAQ_LIBRARY first).
"""

from __future__ import annotations

# The package's modules, by role. None of them imports ctypes (loaded with the
# library), NumPy (imported for the calls that make arrays) or typing (left
# to the type checkers): each would cost more than the whole package does.
from . import _protocol as protocol
from . import _values
from ._block import Block
from ._board import Board, boards, open
from ._errors import Error, ShortReplyError, error_name, error_text
from ._library import LibraryError, library, library_path
from ._printable import printable
from ._protocol import DEVICE_INDEX_ONLY, TOOL_CONFIG_BLOCK, is_compatible
from ._record import record
from ._recording import Recording, RecordingError, load
from ._snapshot import Snapshot
from ._stats import Statistics
from ._values import BoardInfo, FrequencyCalibration, count_to_volts

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, List

    from ._pacing import MAX_RATE_HZ
    from ._trigger import Trigger, TriggerTimeout

# open is left out so that "from vordaq import *" keeps the built-in open.
__all__ = [
    "Block",
    "Board",
    "BoardInfo",
    "DEVICE_INDEX_ONLY",
    "Error",
    "FrequencyCalibration",
    "LibraryError",
    "Recording",
    "RecordingError",
    "MAX_RATE_HZ",
    "ShortReplyError",
    "Snapshot",
    "Statistics",
    "TOOL_CONFIG_BLOCK",
    "Trigger",
    "TriggerTimeout",
    "boards",
    "count_to_volts",
    "error_name",
    "error_text",
    "is_compatible",
    "library",
    "library_path",
    "load",
]

# The project's version (CMake's project()); a test keeps the two equal.
__version__ = "1.0.0"

# The names defined in those modules are the package's own, as help(), repr()
# of the classes and pickles (which name a class by its module) show them.
# _Value, the values' base class, too: help() of a value names it.
for _defined in (Block, Board, BoardInfo, Error, FrequencyCalibration, Recording, RecordingError,
                 ShortReplyError, Snapshot, _values._Value, boards, count_to_volts, error_name,
                 error_text, load, open):
    _defined.__module__ = __name__
del _defined


_LAZY_TRIGGER = ("Trigger", "TriggerTimeout")


def __getattr__(name: str) -> Any:
    # MAX_RATE_HZ is the pacing rule's (_pacing), imported with the first
    # paced run rather than with the package.
    if name == "MAX_RATE_HZ":
        from ._pacing import MAX_RATE_HZ

        return MAX_RATE_HZ
    # Trigger and TriggerTimeout are the trigger rule's (_trigger), imported
    # with their first use rather than with the package.
    if name in _LAZY_TRIGGER:
        from . import _trigger

        return getattr(_trigger, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted(set(globals()) | {"MAX_RATE_HZ", *_LAZY_TRIGGER})
