"""Python access to VORDAQ 16-channel USB A/D boards, through libvordaq.

A thin layer over the device library's seven C functions, loaded at run time
with ctypes::

    import vordaq

    for info in vordaq.boards():
        print(info)

    with vordaq.open() as board:       # the one board present
        board.configure()              # the tool's block: +-5 V, averaging 2^5
        board.set_calibration(":AUTO:")
        snapshot = board.read()
        print(snapshot.volts[1])

Every failed library call raises vordaq.Error, which carries the library's
result number with its name and text. The library is looked for as
vordaq.library() describes (VORDAQ_LIBRARY first).
"""

from __future__ import annotations

import ctypes
import numbers
import operator
import os
import time
from dataclasses import dataclass
from types import TracebackType
from typing import Any, NamedTuple, Optional, Sequence, Tuple, Type, Union

from . import _protocol as protocol
from ._library import LibraryError, library, library_path
from ._protocol import DEVICE_INDEX_ONLY, TOOL_CONFIG_BLOCK, is_compatible

# open is left out so that "from vordaq import *" keeps the built-in open.
__all__ = [
    "Board",
    "BoardInfo",
    "DEVICE_INDEX_ONLY",
    "Error",
    "FrequencyCalibration",
    "LibraryError",
    "ShortReplyError",
    "Snapshot",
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

CalibrationSource = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


# ---- errors ----


def error_name(number: int) -> str:
    """The library's name for a result number ("VORDAQ_ERR_TIMEOUT", ...)."""
    return library().VordaqErrorName(number).decode("ascii", "replace")


def error_text(number: int) -> str:
    """The library's short text for a result number ("the transfer did not complete in time")."""
    return library().VordaqErrorText(number).decode("ascii", "replace")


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


class BoardInfo(NamedTuple):
    """A board present: its device index, product ID, name, and whether the tool works with it."""

    index: int
    product_id: int
    name: str
    compatible: bool

    def __str__(self) -> str:
        text = f"{self.index}: 0x{self.product_id:04X} {self.name}"
        return text if self.compatible else text + " (not compatible)"


def count_to_volts(count: int) -> float:
    """Volts of an A/D count, as the tool computes them: ((count / 65536) * 2 - 1) * 5.

    Every step is exact in double precision, so this equals
    5 * (count - 32768) / 32768: -5.0 for 0, 0.0 for 0x8000,
    4.999847412109375 for 0xFFFF. It assumes the +-5 V range of the tool's
    configuration block, whatever range the board is set to.
    """
    return ((count / 65536) * 2 - 1) * 5


@dataclass(frozen=True)
class Snapshot:
    """One A/D snapshot of all 16 channels (index = channel).

    counts: the raw unsigned 16-bit counts. volts: count_to_volts of each.
    timestamp: time.time() when the reply came back (seconds since the epoch).
    numpy.asarray(snapshot) gives the volts as a float64 array (NumPy is not
    needed otherwise); numpy.asarray(snapshot.counts) gives the counts.
    """

    counts: Tuple[int, ...]
    volts: Tuple[float, ...]
    timestamp: float

    @classmethod
    def from_reply(cls, reply: bytes, timestamp: float) -> "Snapshot":
        """The snapshot of a 32-byte R-AD reply: 16 counts, channel 0 first, low byte first."""
        if len(reply) != protocol.R_AD.length:
            raise ValueError(f"an A/D reply has {protocol.R_AD.length} bytes, not {len(reply)}")
        counts = tuple(int.from_bytes(reply[i : i + 2], "little") for i in range(0, len(reply), 2))
        return cls(counts, tuple(count_to_volts(c) for c in counts), timestamp)

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> Any:
        import numpy

        return numpy.array(self.volts, dtype=numpy.float64 if dtype is None else dtype)


@dataclass(frozen=True)
class FrequencyCalibration:
    """The four bytes xx yy hh ll of PYX_ELM's frequency calibration, read.

    enabled_before: xx is not 0 (PYX_ELM was on before the calibration).
    timed_out: yy is 1 (the calibration timed out; PYX_ELM is left off).
    divisor: hh ll, the divisor of the board's 12 MHz clock.
    tick_rate_hz: 12e6 / divisor, or None when the divisor is 0.
    divisor_bug: the divisor is 0x02FF, the firmware's known fault: calibrate again.
    raw: the four bytes as the board sent them.
    """

    enabled_before: bool
    timed_out: bool
    divisor: int
    tick_rate_hz: Optional[float]
    divisor_bug: bool
    raw: bytes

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


# ---- boards ----


def _query_info(index: int) -> Tuple[int, str]:
    product_id = ctypes.c_uint32(0)
    length = ctypes.c_uint32(protocol.NAME_CAPACITY)
    name = ctypes.create_string_buffer(protocol.NAME_CAPACITY)
    _check(
        library().QueryDeviceInfo(
            index, ctypes.byref(product_id), ctypes.byref(length), name, None, None
        ),
        "QueryDeviceInfo",
    )
    raw = name.raw[: min(length.value, protocol.NAME_CAPACITY)]
    return product_id.value, raw.decode("utf-8", "replace")


def _mask() -> int:
    return int(library().GetDevices()) & ((1 << len(protocol.INDICES)) - 1)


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
    or several, without an index), and ValueError for an index outside 0 to
    7 or, unless allow_incompatible is set, a board whose product ID the tool
    does not work with (the 0xC2 commands are this board family's own).
    """
    if index is None:
        index = DEVICE_INDEX_ONLY
    index = operator.index(index)
    if index != DEVICE_INDEX_ONLY and index not in protocol.INDICES:
        raise ValueError(f"a device index is 0 to 7 (or None for the one board), not {index}")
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


class Board:
    """One board, addressed by its device index; made by vordaq.open().

    Each method makes one device call, or the tool's sequence of them, and
    raises Error when a call fails (a sequence stops at the first failure).
    Calls block until the board answers. Usable as a context manager; after
    close() (or the end of the with block) every method raises ValueError.
    Nothing is sent to the board on closing.
    """

    def __init__(self, index: int, info: BoardInfo) -> None:
        self._index = index
        self._info = info
        self._closed = False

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
        return f"<vordaq.Board index={self._index} {self._info.name!r}{state}>"

    def close(self) -> None:
        """Stop using the board from this object. Sends nothing."""
        self._closed = True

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
        assert len(data) == transfer.length
        buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
        result = library().GenericVendorWrite(
            self._index, protocol.REQUEST_C2, transfer.value, index, len(data), buffer
        )
        _check(result, f"GenericVendorWrite {name}")

    def _read(self, transfer: protocol.Transfer, name: str) -> bytes:
        self._usable()
        buffer = (ctypes.c_uint8 * transfer.length)()
        length = ctypes.c_uint32(transfer.length)
        call = f"GenericVendorRead {name}"
        result = library().GenericVendorRead(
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

    def read(self) -> Snapshot:
        """One snapshot of all 16 A/D channels (R-AD)."""
        reply = self._read(protocol.R_AD, "R-AD")
        return Snapshot.from_reply(reply, time.time())

    # ---- configuration and calibration ----

    def configure(self, block: Optional[Union[bytes, Sequence[int]]] = None) -> None:
        """Load an A/D configuration block (ADC_SetConfig).

        Without a block, the tool's: 03 x16, 00, 05, F0, 00, 00 (every channel
        at +-5 V, averaging 2^5). A given block is sent as it is, with its own
        length; the library refuses any length but 21 (VORDAQ_ERR_CONFIG_LENGTH).
        Raises TypeError for an integer or a str (bytes(21) would be 21 zero
        bytes, not a block).
        """
        self._usable()
        if isinstance(block, (str, numbers.Integral)):
            raise TypeError(
                f"a configuration block is bytes or a sequence of byte values, not "
                f"{type(block).__name__}"
            )
        data = TOOL_CONFIG_BLOCK if block is None else bytes(block)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        length = ctypes.c_uint32(len(data))
        _check(
            library().ADC_SetConfig(self._index, buffer, ctypes.byref(length)), "ADC_SetConfig"
        )

    def supports_calibration(self) -> bool:
        """Whether the board takes calibration files (ADC_QueryCal).

        False when the library answers VORDAQ_ERR_NOT_SUPPORTED; any other
        failure raises Error.
        """
        self._usable()
        result = library().ADC_QueryCal(self._index)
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
        _check(library().ADC_SetCal(self._index, encoded), "ADC_SetCal")
