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

Every failed library call raises vordaq.Error, which carries the library's
result number with its name and text. The library is looked for as
vordaq.library() describes (VORDAQ_LIBRARY first).
"""

from __future__ import annotations

import ctypes
import numbers
import operator
import os
import _thread
import struct
import time

from . import _library
from . import _pacing
from . import _protocol as protocol
from . import _stats
from ._library import LibraryError, library, library_path
from ._printable import printable
from ._record import record
from ._stats import Statistics
from ._protocol import DEVICE_INDEX_ONLY, TOOL_CONFIG_BLOCK, is_compatible

# typing is left to the type checkers: importing it costs more than the rest
# of the package does.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import Any, Iterator, List, Optional, Sequence, Tuple, Type, Union

    CalibrationSource = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

# open is left out so that "from vordaq import *" keeps the built-in open.
__all__ = [
    "Block",
    "Board",
    "BoardInfo",
    "DEVICE_INDEX_ONLY",
    "Error",
    "FrequencyCalibration",
    "LibraryError",
    "MAX_RATE_HZ",
    "ShortReplyError",
    "Snapshot",
    "Statistics",
    "TOOL_CONFIG_BLOCK",
    "boards",
    "count_to_volts",
    "error_name",
    "error_text",
    "is_compatible",
    "library",
    "library_path",
]

# The project's version (CMake's project()); a test keeps the two equal.
__version__ = "1.0.0"

MAX_RATE_HZ = _pacing.MAX_RATE_HZ

_U32_MAX = 0xFFFFFFFF


# ---- errors ----


def _result_number(number: int) -> int:
    # A result number is a uint32: checked, not wrapped into range.
    if isinstance(number, bool):
        raise TypeError("a result number is an integer, not a bool")
    number = operator.index(number)
    if not 0 <= number <= _U32_MAX:
        raise ValueError(f"a result number is 0 to {_U32_MAX}, not {number}")
    return number


def error_name(number: int) -> str:
    """The library's name for a result number ("VORDAQ_ERR_TIMEOUT", ...)."""
    return library().VordaqErrorName(_result_number(number)).decode("ascii", "replace")


def error_text(number: int) -> str:
    """The library's short text for a result number ("the transfer did not complete in time")."""
    return library().VordaqErrorText(_result_number(number)).decode("ascii", "replace")


class Error(Exception):
    """A device library call failed.

    Attributes:
        number: the library's result number (see docs/library.md).
        name: its name, as the library's header spells it.
        text: the library's text for it.
        call: what failed: the C function and, for 0xC2 transfers, which one.
    """

    number: int
    name: str
    text: str
    call: str

    def __init__(self, number: int, name: str, text: str, call: str) -> None:
        super().__init__(number, name, text, call)
        self.number = number
        self.name = name
        self.text = text
        self.call = call

    @classmethod
    def _from_result(cls, number: int, call: str) -> "Error":
        return cls(number, error_name(number), error_text(number), call)

    def __str__(self) -> str:
        return f"{self.call}: {self.text} ({self.name}, {self.number})"


class ShortReplyError(Error):
    """A read succeeded but the board sent fewer bytes than the transfer needs.

    number, name and text are the call's own result (VORDAQ_OK); received and
    wanted are the byte counts.
    """

    received: int
    wanted: int

    def __init__(
        self, number: int, name: str, text: str, call: str, received: int, wanted: int
    ) -> None:
        super().__init__(number, name, text, call)
        self.args = (number, name, text, call, received, wanted)
        self.received = received
        self.wanted = wanted

    def __str__(self) -> str:
        return (
            f"{self.call}: the board sent {self.received} of {self.wanted} bytes "
            f"(the call returned {self.name})"
        )


def _check(result: int, call: str) -> None:
    if result != 0:
        raise Error._from_result(result, call)


# ---- results ----


class BoardInfo(record("BoardInfo", ("index", "product_id", "name", "compatible"))):
    """A board present: its device index, product ID, name, and whether the tool works with it."""

    __slots__ = ()

    def __str__(self) -> str:
        # The name is the board's own text: echoed escaped and cut short.
        text = f"{self.index}: 0x{self.product_id:04X} {printable(self.name)}"
        return text if self.compatible else text + " (not compatible)"


# One count in volts: 10 / 65536 = 5 * 2**-15, exact in binary.
_VOLTS_PER_COUNT = 10 / 65536


def count_to_volts(count: int) -> float:
    """Volts of an A/D count, as the tool computes them: ((count / 65536) * 2 - 1) * 5.

    Every step is exact in double precision, so this equals
    5 * (count - 32768) / 32768 and count * (10 / 65536) - 5, the form the
    package uses for many counts at once: -5.0 for 0, 0.0 for 0x8000,
    4.999847412109375 for 0xFFFF. It assumes the +-5 V range of the tool's
    configuration block, whatever range the board is set to.
    """
    return ((count / 65536) * 2 - 1) * 5


class _Value:
    """An immutable record of named fields (_fields): equality, hash, repr and pickling by value."""

    __slots__ = ()
    _fields: Tuple[str, ...] = ()

    def _values(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self._fields)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a {type(self).__name__} is read-only")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}: a {type(self).__name__} is read-only")

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._values() == other._values()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._fields)
        return f"{type(self).__name__}({fields})"

    def __reduce__(self) -> Any:
        return (self.__class__, self._values())


_set_field = object.__setattr__
_unpack_counts = struct.Struct("<16H").unpack_from


class Snapshot(_Value):
    """One A/D snapshot of all 16 channels (index = channel).

    counts: the raw unsigned 16-bit counts. volts: count_to_volts of each.
    timestamp: time.time() when the reply came back (seconds since the epoch).

    A snapshot is also the sequence of its 16 volts: len(), snapshot[i] and
    iteration give volts, and numpy.asarray(snapshot) a float64 array of
    them, so numpy.array([snapshot, ...]) stacks snapshots into an (n, 16)
    array. numpy.asarray(snapshot.counts) gives the counts.
    """

    # The volts are worked out from the counts when first asked for (a
    # snapshot read in a loop costs little more than the call that reads it).
    __slots__ = ("counts", "_volts", "timestamp")
    _fields = ("counts", "volts", "timestamp")

    counts: Tuple[int, ...]
    timestamp: float

    def __init__(
        self, counts: Sequence[int], volts: Optional[Sequence[float]], timestamp: float
    ) -> None:
        _set_field(self, "counts", tuple(counts))
        _set_field(self, "_volts", None if volts is None else tuple(volts))
        _set_field(self, "timestamp", timestamp)

    @property
    def volts(self) -> Tuple[float, ...]:
        """count_to_volts of each count (None given to the constructor: worked out from counts)."""
        volts = self._volts
        if volts is None:
            volts = tuple(map(_volts_of or _volts_table(), self.counts))
            _set_volts(self, volts)
        return volts  # type: ignore[no-any-return]

    @classmethod
    def from_reply(cls, reply: bytes, timestamp: float) -> "Snapshot":
        """The snapshot of a 32-byte R-AD reply: 16 counts, channel 0 first, low byte first."""
        if len(reply) != protocol.R_AD.length:
            raise ValueError(f"an A/D reply has {protocol.R_AD.length} bytes, not {len(reply)}")
        return _snapshot_of(reply, timestamp)

    def __len__(self) -> int:
        return len(self.volts)

    def __getitem__(self, channel: Any) -> Any:
        return self.volts[channel]

    def __iter__(self) -> Iterator[float]:
        return iter(self.volts)

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> Any:
        import numpy

        return numpy.array(self.volts, dtype=numpy.float64 if dtype is None else dtype)


# Snapshots are made many thousand times a second: straight into their slots.
# The volts of each count are looked up in a table made when volts are first
# asked for (65 536 floats, about 2 MiB; the same values as count_to_volts).
_new_object = object.__new__
_set_counts = Snapshot.counts.__set__  # type: ignore[attr-defined]
_set_volts = Snapshot._volts.__set__  # type: ignore[attr-defined]
_set_timestamp = Snapshot.timestamp.__set__  # type: ignore[attr-defined]
_volts_of: Any = None


def _volts_table() -> Any:
    global _volts_of
    _volts_of = [c * _VOLTS_PER_COUNT - 5.0 for c in range(1 << 16)].__getitem__
    return _volts_of


def _snapshot_of(reply: Any, timestamp: float) -> Snapshot:
    """The Snapshot of a 32-byte reply buffer (bytes or a ctypes array)."""
    counts = _unpack_counts(reply)
    snapshot = _new_object(Snapshot)
    _set_counts(snapshot, counts)
    _set_volts(snapshot, None)
    _set_timestamp(snapshot, timestamp)
    return snapshot


def _volts_array(counts: Any) -> Any:
    """count_to_volts of every count of a NumPy array, at once, as float64: the same values exactly."""
    return counts * _VOLTS_PER_COUNT - 5.0


class Block:
    """Snapshots taken one after the other, as NumPy arrays (made by Board.read_many).

    counts: uint16, shape (n, 16), the raw counts (row = snapshot, column = channel).
    volts: float64, shape (n, 16), count_to_volts of each count, exactly.
    timestamps: float64, shape (n,), time.time() when each reply came back.
    elapsed: float64, shape (n,), seconds since the block's first snapshot
    on the monotonic clock (0.0 for the first).
    skipped: int, the slots of a paced run passed over because their time
    went by during a stall (0 without a pace), as vordaq read reports them.
    A run that ended at its duration_s has n + skipped == its slots, those
    due before the duration (100 for rate_hz=100, duration_s=1), a stall
    past the last slot included.

    len(block) is n; block[i] is the Snapshot of row i (negative i counts
    from the end); iterating gives the snapshots in order.
    """

    __slots__ = ("counts", "volts", "timestamps", "elapsed", "skipped")

    def __init__(
        self, counts: Any, volts: Any, timestamps: Any, elapsed: Any, skipped: int = 0
    ) -> None:
        self.counts = counts
        self.volts = volts
        self.timestamps = timestamps
        self.elapsed = elapsed
        self.skipped = skipped

    def __len__(self) -> int:
        return int(self.counts.shape[0])

    def __getitem__(self, row: int) -> Snapshot:
        if isinstance(row, bool):
            raise TypeError("a row is an integer, not a bool")
        row = operator.index(row)
        n = len(self)
        if not -n <= row < n:
            raise IndexError(f"row {row} of a block of {n}")
        return Snapshot(
            self.counts[row].tolist(), self.volts[row].tolist(), float(self.timestamps[row])
        )

    def __iter__(self) -> Iterator[Snapshot]:
        for row in range(len(self)):
            yield self[row]

    def __repr__(self) -> str:
        return f"<vordaq.Block of {len(self)} snapshots>"

    def stats(self) -> Statistics:
        """The statistics of each channel over the block, as vordaq stats gives them.

        A Statistics whose attributes count, mean_count, mean_v, min_v,
        max_v, pp_v, noise_v, noise_lsb, pp_lsb, effective_bits and
        noise_free_bits are NumPy arrays of 16, channel 0 first, with the
        client's figures for the same counts: exact integer sums, then the
        same double operations in the same order. ValueError for an empty block.
        """
        return _stats.statistics(self.counts)


class FrequencyCalibration(_Value):
    """The four bytes xx yy hh ll of PYX_ELM's frequency calibration, read.

    enabled_before: xx is not 0 (PYX_ELM was on before the calibration).
    timed_out: yy is 1 (the calibration timed out; PYX_ELM is left off).
    divisor: hh ll, the divisor of the board's 12 MHz clock.
    tick_rate_hz: 12e6 / divisor, or None when the divisor is 0.
    divisor_bug: the divisor is 0x02FF, the firmware's known fault: calibrate again.
    raw: the four bytes as the board sent them.
    """

    __slots__ = ("enabled_before", "timed_out", "divisor", "tick_rate_hz", "divisor_bug", "raw")
    _fields = __slots__

    enabled_before: bool
    timed_out: bool
    divisor: int
    tick_rate_hz: Optional[float]
    divisor_bug: bool
    raw: bytes

    def __init__(
        self,
        enabled_before: bool,
        timed_out: bool,
        divisor: int,
        tick_rate_hz: Optional[float],
        divisor_bug: bool,
        raw: bytes,
    ) -> None:
        for name, value in zip(self.__slots__, (enabled_before, timed_out, divisor, tick_rate_hz,
                                                divisor_bug, raw)):
            _set_field(self, name, value)

    @classmethod
    def from_reply(cls, reply: bytes) -> "FrequencyCalibration":
        """The result of a 4-byte R-CAL reply."""
        if len(reply) != protocol.R_CAL.length:
            raise ValueError(
                f"a calibration reply has {protocol.R_CAL.length} bytes, not {len(reply)}"
            )
        divisor = reply[2] << 8 | reply[3]
        return cls(
            enabled_before=reply[0] != 0,
            timed_out=reply[1] == 1,
            divisor=divisor,
            tick_rate_hz=protocol.CLOCK_HZ / divisor if divisor else None,
            divisor_bug=divisor == protocol.BUG_DIVISOR,
            raw=bytes(reply),
        )


# ---- what crosses into the library ----


def _lib() -> ctypes.CDLL:
    # The loaded library without taking the loader's lock once it is loaded.
    return _library._loaded or library()


def _device_index(index: Any) -> int:
    """A device index checked: 0 to 7 or DEVICE_INDEX_ONLY; never wrapped into range."""
    if isinstance(index, bool):
        raise TypeError("a device index is an integer, not a bool")
    index = operator.index(index)
    if index != DEVICE_INDEX_ONLY and index not in protocol.INDICES:
        raise ValueError(f"a device index is 0 to 7 (or None for the one board), not {index}")
    return index


def _in_range(value: int, low: int, high: int, what: str) -> int:
    if not low <= value <= high:
        raise ValueError(f"{what} is {low} to {high}, not {value}")
    return value


_Reply = ctypes.c_uint8 * protocol.R_AD.length

# What read() passes on every call, looked up once.
_REQUEST_C2 = protocol.REQUEST_C2
_AD_VALUE, _AD_INDEX, _AD_LENGTH = protocol.R_AD.value, protocol.R_AD.index, protocol.R_AD.length
_c_uint32 = ctypes.c_uint32
_wall_time = time.time
# The clock every paced run keeps to (looked up at each use, so a test can
# put a clock of its own in its place).
_clock = time.monotonic_ns


# ---- boards ----


def _query_info(index: int) -> Tuple[int, str]:
    product_id = ctypes.c_uint32(0)
    length = ctypes.c_uint32(protocol.NAME_CAPACITY)
    name = ctypes.create_string_buffer(protocol.NAME_CAPACITY)
    _check(
        _lib().QueryDeviceInfo(
            _device_index(index), ctypes.byref(product_id), ctypes.byref(length), name, None, None
        ),
        "QueryDeviceInfo",
    )
    raw = name.raw[: min(length.value, protocol.NAME_CAPACITY)]
    return product_id.value, raw.decode("utf-8", "replace")


def _mask() -> int:
    return int(_lib().GetDevices()) & ((1 << len(protocol.INDICES)) - 1)


def boards() -> Tuple[BoardInfo, ...]:
    """The boards present, by device index (0 to 7).

    Raises Error when the library cannot describe a board it reports present.
    """
    mask = _mask()
    found = []
    for index in protocol.INDICES:
        if mask >> index & 1:
            product_id, name = _query_info(index)
            found.append(BoardInfo(index, product_id, name, is_compatible(product_id)))
    return tuple(found)


def open(index: Optional[int] = None, *, allow_incompatible: bool = False) -> "Board":
    """A Board for device index 0 to 7, or (index None) for the one board present.

    With no index the board is addressed as DEVICE_INDEX_ONLY (-3), as the
    tool does: every call then fails with VORDAQ_ERR_SEVERAL_DEVICES once a
    second board appears. Raises Error when there is no such board (or none,
    or several, without an index), TypeError for an index that is not an
    integer (a bool included), and ValueError for an index outside 0 to 7
    or, unless allow_incompatible is set, a board whose product ID the tool
    does not work with (the 0xC2 commands are this board family's own).
    """
    index = DEVICE_INDEX_ONLY if index is None else _device_index(index)
    product_id, name = _query_info(index)
    if index == DEVICE_INDEX_ONLY:
        mask = _mask()
        known = mask.bit_length() - 1 if mask and mask & (mask - 1) == 0 else DEVICE_INDEX_ONLY
    else:
        known = index
    info = BoardInfo(known, product_id, name, is_compatible(product_id))
    if not info.compatible and not allow_incompatible:
        raise ValueError(
            f"the board at index {known} has product ID 0x{product_id:04X}, not one of "
            "0x8040-0x8044 or 0x8140-0x8144; pass allow_incompatible=True to use it anyway"
        )
    return Board(index, info)


# The longest single wait of a paced run; a longer one is made of several,
# so that a wait of any length stays within what the clock calls take.
_LONGEST_WAIT_S = 3600.0

# The rows of a block read before it grows, when only its duration is known,
# and the most it grows by (32 bytes a row).
_FIRST_CHUNK = 4096
_LARGEST_CHUNK = 1 << 20


class Board:
    """One board, addressed by its device index; made by vordaq.open().

    Each method makes one device call, or the tool's sequence of them, and
    raises Error when a call fails (a sequence stops at the first failure).
    Calls block until the board answers. Usable as a context manager; after
    close() (or the end of the with block) every method raises ValueError
    and a stream() in progress ends. Nothing is sent to the board on closing.
    A Board is for one thread at a time: to read several boards at once,
    open one Board per board in each thread.
    """

    def __init__(self, index: int, info: BoardInfo) -> None:
        self._index = _device_index(index)
        self._info = info
        self._closed = False
        # Held until close(), which lets it go: a paced run waits by trying
        # to take it, so closing wakes it at once.
        self._closing = _thread.allocate_lock()
        self._closing.acquire()

    @property
    def index(self) -> int:
        """The device index every call passes: 0 to 7, or DEVICE_INDEX_ONLY (-3)."""
        return self._index

    @property
    def info(self) -> BoardInfo:
        """The board as open() found it (index is its mask bit when known)."""
        return self._info

    def __repr__(self) -> str:
        state = " closed" if self._closed else ""
        return f"<vordaq.Board index={self._index} '{printable(self._info.name)}'{state}>"

    def close(self) -> None:
        """Stop using the board from this object; a stream() in progress ends. Sends nothing."""
        if self._closed:
            return
        self._closed = True
        try:
            self._closing.release()
        except RuntimeError:
            pass  # closed at the same moment from another thread

    def __enter__(self) -> "Board":
        self._usable()
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def _usable(self) -> None:
        if self._closed:
            raise ValueError("the board was closed")

    # ---- request 0xC2 ----

    def _write(self, transfer: protocol.Transfer, name: str, index: int, data: bytes = b"") -> None:
        self._usable()
        if len(data) != transfer.length:
            raise ValueError(f"{name} sends {transfer.length} data bytes, not {len(data)}")
        windex = _in_range(index, 0, 0xFFFF, f"the {name} setup index")
        buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
        result = _lib().GenericVendorWrite(
            self._index, protocol.REQUEST_C2, transfer.value, windex, len(data), buffer
        )
        _check(result, f"GenericVendorWrite {name}")

    def _read(self, transfer: protocol.Transfer, name: str) -> bytes:
        self._usable()
        buffer = (ctypes.c_uint8 * transfer.length)()
        length = ctypes.c_uint32(transfer.length)
        call = f"GenericVendorRead {name}"
        result = _lib().GenericVendorRead(
            self._index, protocol.REQUEST_C2, transfer.value, transfer.index,
            ctypes.byref(length), buffer,
        )
        _check(result, call)
        if length.value < transfer.length:
            raise ShortReplyError(
                result, error_name(result), error_text(result), call, length.value, transfer.length
            )
        return bytes(buffer)

    def enable(self) -> None:
        """Switch PYX_ELM on (W-ON)."""
        self._write(protocol.W_ON, "W-ON", protocol.W_ON.index)

    def disable(self) -> None:
        """Switch PYX_ELM off (W-OFF)."""
        self._write(protocol.W_OFF, "W-OFF", protocol.W_OFF.index)

    def set_phase(self, phase: int) -> None:
        """Set PYX_ELM's phase adjustment, 0 to 999 (W-PHASE).

        Sent as the index phase // 100 and one data byte phase % 100.
        Raises ValueError outside 0 to 999 (nothing is clamped) and
        TypeError for a value that is not an integer.
        """
        if isinstance(phase, bool):
            raise TypeError("the phase is an integer, not a bool")
        phase = operator.index(phase)
        if not protocol.PHASE_MIN <= phase <= protocol.PHASE_MAX:
            raise ValueError(
                f"the phase is {protocol.PHASE_MIN} to {protocol.PHASE_MAX}, not {phase}"
            )
        self._write(protocol.W_PHASE, "W-PHASE", phase // 100, bytes([phase % 100]))

    def calibrate_frequency(self) -> FrequencyCalibration:
        """Run PYX_ELM's blocking frequency calibration, as the tool does: W-ON, then R-CAL.

        Blocks until the board answers (more than 2 seconds on a real board).
        A time-out of the calibration itself is reported in the result
        (timed_out), not raised; a failed call raises Error.
        """
        self.enable()
        return FrequencyCalibration.from_reply(self._read(protocol.R_CAL, "R-CAL"))

    def status(self) -> bytes:
        """The board's 16 status bytes (R-STATUS)."""
        return self._read(protocol.R_STATUS, "R-STATUS")

    # ---- A/D snapshots ----

    def _ad_failed(self, result: int, received: int) -> None:
        call = "GenericVendorRead R-AD"
        _check(result, call)
        raise ShortReplyError(
            result, error_name(result), error_text(result), call, received, protocol.R_AD.length
        )

    def read(self) -> Snapshot:
        """One snapshot of all 16 A/D channels (R-AD)."""
        if self._closed:
            raise ValueError("the board was closed")
        buffer = _Reply()
        length = _c_uint32(_AD_LENGTH)
        # length goes by reference (ctypes passes an instance for a pointer).
        result = (_library._loaded or library()).GenericVendorRead(
            self._index, _REQUEST_C2, _AD_VALUE, _AD_INDEX, length, buffer
        )
        now = _wall_time()
        if result or length.value < _AD_LENGTH:
            self._ad_failed(result, length.value)
        return _snapshot_of(buffer, now)

    def _wait_until(self, deadline_ns: int) -> bool:
        """Wait until the monotonic clock reaches deadline_ns; False when the board was closed meanwhile."""
        while True:
            remaining = deadline_ns - _clock()
            if remaining <= 0:
                return not self._closed
            if self._closing.acquire(timeout=min(remaining / 1e9, _LONGEST_WAIT_S)):
                self._closing.release()  # for any other run waiting on this board
                return False

    def stream(
        self,
        rate_hz: Optional[float] = None,
        *,
        interval_s: Optional[float] = None,
        count: Optional[int] = None,
        duration_s: Optional[float] = None,
    ) -> Iterator[Snapshot]:
        """Snapshots over time, as an iterator, paced as the command-line client paces.

        rate_hz (snapshots a second) or interval_s (seconds between them)
        sets the pace; neither: as fast as the board answers. The first
        snapshot comes at once; snapshot k is due k intervals after it on the
        monotonic clock, and a snapshot whose time passed while the caller
        (or the board) was slow is skipped, not taken late. The run ends
        after count snapshots, or when the next one would be due at or after
        duration_s (no pace: when duration_s has gone by), whichever comes
        first; with neither, when the loop stops (break, or the iterator's
        close()) or the board is closed, from any thread.

        The arguments are checked at once, before any call: both a rate and
        an interval, a count below 1, a rate above MAX_RATE_HZ (1 000 000),
        or a rate, interval or duration that is not a finite number above 0
        is a ValueError; a bool is a TypeError. A failed read raises Error
        from the iterator, which then ends.
        """
        self._usable()
        interval_ns, checked_count, duration_ns = _pacing.limits(
            rate_hz, interval_s, count, duration_s
        )
        return self._stream(_pacing.Pacer(interval_ns, checked_count, duration_ns))

    def _stream(self, pacer: _pacing.Pacer) -> Iterator[Snapshot]:
        clock = _clock
        start = clock()
        while not self._closed:
            slot = pacer.next(clock() - start)
            if slot is None:
                return
            if pacer.taken > 1 and pacer.interval_ns and not self._wait_until(
                start + pacer.due_at(slot)
            ):
                return
            try:
                snapshot = self.read()
            except ValueError:
                if self._closed:
                    return  # closed from another thread while waiting
                raise
            yield snapshot

    def read_many(
        self,
        count: Optional[int] = None,
        *,
        rate_hz: Optional[float] = None,
        interval_s: Optional[float] = None,
        duration_s: Optional[float] = None,
    ) -> Block:
        """A run of snapshots as one Block of NumPy arrays, paced as stream() paces.

        At least one of count and duration_s is needed (ValueError otherwise);
        the other arguments are stream()'s, checked the same way, and the
        run ends the same way (closing the board from another thread ends it
        with the snapshots read so far). Without a pace it reads as fast as
        the board answers. Memory: with a count, the replies go into one
        buffer of that size (up to 2**20 rows at a time); with only a
        duration, into buffers that grow as it goes. Counts are turned into
        volts at the end, all at once. The Block's skipped counts the slots
        the pace passed over after stalls. A failed read raises Error (the
        snapshots read before it are not returned).
        """
        self._usable()
        if count is None and duration_s is None:
            raise ValueError("read_many needs a count or a duration_s (or both)")
        interval_ns, checked_count, duration_ns = _pacing.limits(
            rate_hz, interval_s, count, duration_s
        )
        import numpy  # here, not at import: it takes longer to import than the package

        pacer = _pacing.Pacer(interval_ns, checked_count, duration_ns)
        chunks: List[Tuple[Any, int]] = []
        ticks: List[int] = []
        left = checked_count
        size = _FIRST_CHUNK
        # One clock is read per snapshot, the monotonic one; the wall clock
        # once, at the start, and each timestamp is that plus the time since.
        wall_start = time.time()
        start = _clock()
        while not self._closed:
            if left is not None:
                size = min(left, _LARGEST_CHUNK)
            rows = (_Reply * size)()
            used = self._fill(rows, pacer, start, ticks)
            if used:
                chunks.append((rows, used))
            if used < size:
                break  # the run ended, or the board was closed
            if left is not None:
                left -= used
                if left == 0:
                    break
            else:
                size = min(size * 2, _LARGEST_CHUNK)

        def replies(rows: Any, used: int) -> Any:
            return numpy.frombuffer(rows, dtype="<u2", count=used * protocol.CHANNELS).reshape(
                used, protocol.CHANNELS
            )

        total = sum(used for _, used in chunks)
        if len(chunks) == 1 and chunks[0][1] == len(chunks[0][0]):
            # One buffer, full: the counts are its bytes, not a copy of them.
            counts = replies(*chunks[0]).astype(numpy.uint16, copy=False)
        else:
            counts = numpy.empty((total, protocol.CHANNELS), dtype=numpy.uint16)
            row = 0
            for rows, used in chunks:
                counts[row : row + used] = replies(rows, used)
                row += used
        volts = _volts_array(counts)
        since_start = numpy.array(ticks, dtype=numpy.int64) - start
        timestamps = wall_start + since_start / 1e9
        elapsed = (since_start - since_start[0]) / 1e9 if total else since_start / 1e9
        return Block(counts, volts, timestamps, elapsed, pacer.skipped)

    def _fill(self, rows: Any, pacer: _pacing.Pacer, start: int, ticks: List[int]) -> int:
        """Read snapshots into rows (a ctypes array of replies) as the pacer grants them.

        Returns how many rows were filled: fewer than len(rows) when the run
        ended or the board was closed.
        """
        read = _lib().GenericVendorRead
        index, request = self._index, protocol.REQUEST_C2
        value, windex, wanted = protocol.R_AD.value, protocol.R_AD.index, protocol.R_AD.length
        # A successful full reply leaves the length as it was: it is set once.
        length = ctypes.c_uint32(wanted)
        length_ref = ctypes.byref(length)
        clock, add_tick = _clock, ticks.append
        size = len(rows)
        if pacer.back_to_back is not None:
            # No pace and no duration: the pacer would grant every row in turn.
            for row in range(size):
                if self._closed:
                    return row
                result = read(index, request, value, windex, length_ref, rows[row])
                add_tick(clock())
                if result or length.value != wanted:
                    self._ad_failed(result, length.value)
            pacer.taken += size
            return size
        for row in range(size):
            slot = pacer.next(clock() - start)
            if slot is None:
                return row
            if pacer.taken > 1 and pacer.interval_ns and not self._wait_until(
                start + pacer.due_at(slot)
            ):
                return row
            if self._closed:
                return row
            result = read(index, request, value, windex, length_ref, rows[row])
            add_tick(clock())
            if result or length.value != wanted:
                self._ad_failed(result, length.value)
        return size

    # ---- configuration and calibration ----

    def configure(self, block: Optional[Union[bytes, Sequence[int]]] = None) -> None:
        """Load an A/D configuration block (ADC_SetConfig).

        Without a block, the tool's: 03 x16, 00, 05, F0, 00, 00 (every channel
        at +-5 V, averaging 2^5). A given block is sent as it is, with its own
        length; the library refuses any length but 21 (VORDAQ_ERR_CONFIG_LENGTH).
        Raises TypeError for an integer or a str (bytes(21) would be 21 zero
        bytes, not a block), and ValueError, before any call or copy, for a
        block longer than the library's length can say (2**32 - 1 bytes).
        """
        self._usable()
        if isinstance(block, (str, numbers.Integral)):
            raise TypeError(
                f"a configuration block is bytes or a sequence of byte values, not "
                f"{type(block).__name__}"
            )
        if block is None:
            data = TOOL_CONFIG_BLOCK
        else:
            _check_block_length(block)
            data = bytes(block)
        length = ctypes.c_uint32(_in_range(len(data), 0, _U32_MAX, "a block's length"))
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        _check(
            _lib().ADC_SetConfig(self._index, buffer, ctypes.byref(length)), "ADC_SetConfig"
        )

    def supports_calibration(self) -> bool:
        """Whether the board takes calibration files (ADC_QueryCal).

        False when the library answers VORDAQ_ERR_NOT_SUPPORTED; any other
        failure raises Error.
        """
        self._usable()
        result = _lib().ADC_QueryCal(self._index)
        if result != 0 and error_name(result) == "VORDAQ_ERR_NOT_SUPPORTED":
            return False
        _check(result, "ADC_QueryCal")
        return True

    def set_calibration(self, source: CalibrationSource) -> None:
        """Select the A/D calibration, as the tool does: PYX_ELM off (W-OFF), then ADC_SetCal.

        source: ":AUTO:" (calibrate automatically; blocks while it runs),
        ":NONE:" (raw counts), or a calibration file's path. A str or
        os.PathLike is encoded as the file system does (os.fsencode); bytes
        are passed unchanged. Raises ValueError for a source holding a NUL
        byte, and Error when the library refuses it (the calibration in force
        then stays as it was).
        """
        self._usable()
        encoded = os.fsencode(source)
        if b"\0" in encoded:
            raise ValueError("a calibration source cannot hold a NUL byte")
        self.disable()
        _check(_lib().ADC_SetCal(self._index, encoded), "ADC_SetCal")


def _check_block_length(block: Any) -> None:
    """Refuse a block longer than a uint32 can say, from its length alone (nothing copied)."""
    try:
        size = memoryview(block).nbytes
    except TypeError:
        try:
            size = len(block)
        except TypeError:
            return  # an iterable without a length: its bytes are counted once made
    _in_range(size, 0, _U32_MAX, "a configuration block's length")
