"""The boards: listing them (boards), opening one (open), and what a Board
sends it: the 0xC2 transfers, A/D snapshots one at a time or paced over
time, configuration and calibration."""

from __future__ import annotations

import os
import time
# _thread, not threading: its import costs more than the rest of the package's.
import _thread
from _operator import index as _as_index

from . import _library
from . import _protocol as protocol
from ._block import Block
from ._errors import U32_MAX, ShortReplyError, check, error_name, error_text
from ._library import library
from ._numpy import numpy as _numpy
from ._printable import printable
from ._protocol import DEVICE_INDEX_ONLY, TOOL_CONFIG_BLOCK, is_compatible
from ._snapshot import Snapshot, _new_object, _set_counts, _set_timestamp, _unpack_counts
from ._snapshot import _volts_array
from ._values import BoardInfo, FrequencyCalibration

# ctypes is imported with the library (library()), not with the package: its
# import costs more than the rest of the package's.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import ctypes
    from types import TracebackType
    from typing import Any, Iterator, List, Optional, Sequence, Tuple, Type, Union

    from . import _pacing, _trigger
    from ._trigger import Trigger

    CalibrationSource = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


def _lib() -> ctypes.CDLL:
    # The loaded library without taking the loader's lock once it is loaded.
    return _library._loaded or library()


def _device_index(index: Any) -> int:
    """A device index checked: 0 to 7 or DEVICE_INDEX_ONLY; never wrapped into range."""
    if isinstance(index, bool):
        raise TypeError("a device index is an integer, not a bool")
    index = _as_index(index)
    if index != DEVICE_INDEX_ONLY and index not in protocol.INDICES:
        raise ValueError(f"a device index is 0 to 7 (or None for the one board), not {index}")
    return index


def _in_range(value: int, low: int, high: int, what: str) -> int:
    if not low <= value <= high:
        raise ValueError(f"{what} is {low} to {high}, not {value}")
    return value


# What read() passes on every call, looked up once.
_REQUEST_C2 = protocol.REQUEST_C2
_AD_VALUE, _AD_INDEX, _AD_LENGTH = protocol.R_AD.value, protocol.R_AD.index, protocol.R_AD.length
_wall_time = time.time
# The clock every paced run keeps to (looked up at each use, so a test can
# put a clock of its own in its place).
_clock = time.monotonic_ns


def _reply_buffer() -> Tuple[Any, Any, Any]:
    """An R-AD reply buffer, its length (set to the reply's) and the length by reference."""
    import ctypes

    length = ctypes.c_uint32(_AD_LENGTH)
    return (ctypes.c_uint8 * _AD_LENGTH)(), length, ctypes.byref(length)


# read() and read_many() call GenericVendorRead through a function object
# of their own: the same C function, declared with its result type only.
# Their arguments are the same at every call, and need no converting: the
# device index (checked when the Board was made, an int32_t), the R-AD
# transfer's request, value and index (constants that fit the uint8_t and
# uint16_t parameters, which the C calling convention passes as the ints
# ctypes passes without argument types), and a reply buffer and a length by
# reference, which ctypes passes as the pointers they are. The declared call
# makes a checked, converted copy of each argument first, which costs about
# a third of the call. (The package's tests hold these arguments against the
# declaration.)
_read_ad: Any = None


def _ad_reader() -> Any:
    """GenericVendorRead without argument types (made at the first read, then kept in _read_ad)."""
    global _read_ad
    import ctypes

    function = _lib()["GenericVendorRead"]  # indexing makes a new function object
    function.restype = ctypes.c_uint32
    _read_ad = function
    return function


# ---- boards ----


def _query_info(index: int) -> Tuple[int, str]:
    import ctypes

    product_id = ctypes.c_uint32(0)
    length = ctypes.c_uint32(protocol.NAME_CAPACITY)
    name = ctypes.create_string_buffer(protocol.NAME_CAPACITY)
    check(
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
        # read()'s reply buffers, kept from call to call.
        self._spares: List[Tuple[Any, Any, Any]] = []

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
        import ctypes

        buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
        result = _lib().GenericVendorWrite(
            self._index, protocol.REQUEST_C2, transfer.value, windex, len(data), buffer
        )
        check(result, f"GenericVendorWrite {name}")

    def _read(self, transfer: protocol.Transfer, name: str) -> bytes:
        self._usable()
        import ctypes

        buffer = (ctypes.c_uint8 * transfer.length)()
        length = ctypes.c_uint32(transfer.length)
        call = f"GenericVendorRead {name}"
        result = _lib().GenericVendorRead(
            self._index, protocol.REQUEST_C2, transfer.value, transfer.index,
            ctypes.byref(length), buffer,
        )
        check(result, call)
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
        phase = _as_index(phase)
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
        check(result, call)
        raise ShortReplyError(
            result, error_name(result), error_text(result), call, received, protocol.R_AD.length
        )

    def read(self) -> Snapshot:
        """One snapshot of all 16 A/D channels (R-AD)."""
        if self._closed:
            raise ValueError("the board was closed")
        # A reply buffer and its length are taken from the board's spares
        # (list.pop and append are atomic, so a Board shared by threads
        # against the advice still gives each call its own buffer).
        spares = self._spares
        try:
            spare = spares.pop()
        except IndexError:
            spare = _reply_buffer()
        buffer, length, length_ref = spare
        result = (_read_ad or _ad_reader())(
            self._index, _REQUEST_C2, _AD_VALUE, _AD_INDEX, length_ref, buffer
        )
        now = _wall_time()
        if result or length.value < _AD_LENGTH:
            received = length.value
            length.value = _AD_LENGTH
            spares.append(spare)
            self._ad_failed(result, received)
        snapshot = _new_object(Snapshot)
        _set_counts(snapshot, _unpack_counts(buffer))
        _set_timestamp(snapshot, now)
        spares.append(spare)  # a full reply leaves the length as it was
        return snapshot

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
        trigger: Optional[Trigger] = None,
        pre: int = 0,
        timeout_s: Optional[float] = None,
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

        With a trigger (a vordaq.Trigger), the snapshots are judged as they
        come, at the same pace, and nothing is yielded until the trigger
        fires: then the pre snapshots before it (fewer when fewer were taken
        since the start), the trigger snapshot, and the rest as they come.
        count and duration_s then count from the trigger snapshot (the first
        of count); with neither, the stream goes on until stopped. With
        timeout_s, no trigger within that many seconds of the start raises
        vordaq.TriggerTimeout from the iterator. pre and timeout_s need a
        trigger.
        """
        self._usable()
        from . import _pacing

        interval_ns, checked_count, duration_ns = _pacing.limits(
            rate_hz, interval_s, count, duration_s
        )
        if trigger is None:
            _no_trigger(pre, timeout_s)
            return self._stream(_pacing.Pacer(interval_ns, checked_count, duration_ns))
        from . import _trigger

        checked_pre, timeout_ns = _trigger_limits(trigger, pre, timeout_s)
        # A stream without a count or a duration goes on after the trigger
        # until it is stopped (a capture's default is the trigger snapshot alone).
        capture = _trigger.Capture(
            trigger,
            checked_pre,
            checked_count,
            float("inf") if checked_count is None and duration_ns is None else duration_ns,
        )
        return self._stream_triggered(_pacing.Pacer(interval_ns), capture, timeout_ns)

    def _stream_triggered(
        self, pacer: _pacing.Pacer, capture: _trigger.Capture, timeout_ns: Optional[int]
    ) -> Iterator[Snapshot]:
        channel = capture.trigger.channel

        def take() -> Tuple[Snapshot, int]:
            snapshot = self.read()
            return snapshot, snapshot.counts[channel]

        for snapshot, _tick, _relative, _slot in self._triggered(pacer, capture, timeout_ns, take):
            yield snapshot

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

    def _triggered(
        self,
        pacer: _pacing.Pacer,
        capture: _trigger.Capture,
        timeout_ns: Optional[int],
        take: Any,
    ) -> Iterator[Tuple[Any, int, int, int]]:
        """The snapshots a triggered run keeps, as they are kept: (what take() gave,
        its monotonic time, its elapsed since the trigger snapshot, its pace slot).

        take() reads one snapshot and gives (the snapshot as the caller keeps
        it, the trigger channel's count). Ends when the capture is over or the
        board is closed; raises TriggerTimeout when no trigger came within
        timeout_ns of the start.
        """
        from . import _trigger
        from ._values import count_to_volts

        clock = _clock
        start = clock()
        deadline = None if timeout_ns is None else start + timeout_ns
        interval_ns, duration_ns = pacer.interval_ns, capture.duration_ns
        while not self._closed:
            slot = pacer.next(clock() - start)
            if slot is None:
                return
            # The earliest the next snapshot can be taken: the reply comes at
            # or after it, so a snapshot due past the time-out (or past the
            # capture's duration) would be past it too, and is not read.
            due = start + pacer.due_at(slot) if interval_ns else clock()
            if capture.state == _trigger.WAITING and deadline is not None and due >= deadline:
                if interval_ns and not self._wait_until(deadline):
                    return
                raise _trigger.TriggerTimeout(capture.trigger, timeout_ns / 1e9)
            if (
                capture.state == _trigger.CAPTURING
                and duration_ns is not None
                and due - start - capture.zero_ns >= duration_ns
            ):
                return
            if pacer.taken > 1 and interval_ns and not self._wait_until(due):
                return
            try:
                item, count = take()
            except ValueError:
                if self._closed:
                    return  # closed from another thread while waiting
                raise
            tick = clock()
            for kept, relative, _capture in capture.offer(
                tick - start, count_to_volts(count), (item, tick, slot)
            ):
                yield kept[0], kept[1], relative, kept[2]
            if capture.state == _trigger.DONE:
                return

    def read_many(
        self,
        count: Optional[int] = None,
        *,
        rate_hz: Optional[float] = None,
        interval_s: Optional[float] = None,
        duration_s: Optional[float] = None,
        trigger: Optional[Trigger] = None,
        pre: int = 0,
        timeout_s: Optional[float] = None,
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

        With a trigger (a vordaq.Trigger), the snapshots are judged as they
        come, at the same pace, and the Block holds the pre snapshots before
        the trigger (fewer when fewer were taken since the start), then count
        snapshots from the trigger snapshot on (the first of them) or those
        less than duration_s after it: its elapsed is negative before the
        trigger snapshot and 0.0 at it (row pre, or fewer), and skipped
        counts the slots passed over between its first row and its last.
        With timeout_s, no trigger within that many seconds of the start
        raises vordaq.TriggerTimeout; without, the run waits for the trigger
        until the board is closed (an empty Block). pre and timeout_s need a
        trigger.
        """
        self._usable()
        if count is None and duration_s is None:
            raise ValueError("read_many needs a count or a duration_s (or both)")
        from . import _pacing

        interval_ns, checked_count, duration_ns = _pacing.limits(
            rate_hz, interval_s, count, duration_s
        )
        if trigger is not None:
            return self._read_triggered(
                _pacing.Pacer(interval_ns), checked_count, duration_ns, trigger, pre, timeout_s
            )
        _no_trigger(pre, timeout_s)
        numpy = _numpy()  # here, not at import: it takes longer to import than the package
        import ctypes

        reply = ctypes.c_uint8 * _AD_LENGTH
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
            rows = (reply * size)()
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

    def _read_triggered(
        self,
        pacer: _pacing.Pacer,
        count: Optional[int],
        duration_ns: Optional[int],
        trigger: Trigger,
        pre: object,
        timeout_s: object,
    ) -> Block:
        """read_many() with a trigger: the arguments but the trigger's checked already."""
        from . import _trigger

        checked_pre, timeout_ns = _trigger_limits(trigger, pre, timeout_s)
        capture = _trigger.Capture(trigger, checked_pre, count, duration_ns)
        numpy = _numpy()
        import ctypes

        read = _read_ad or _ad_reader()
        index, request = self._index, protocol.REQUEST_C2
        value, windex, wanted = protocol.R_AD.value, protocol.R_AD.index, protocol.R_AD.length
        reply = (ctypes.c_uint8 * wanted)()
        length = ctypes.c_uint32(wanted)
        length_ref = ctypes.byref(length)
        low = 2 * trigger.channel

        def take() -> Tuple[bytes, int]:
            result = read(index, request, value, windex, length_ref, reply)
            if result or length.value != wanted:
                self._ad_failed(result, length.value)
            data = bytes(reply)
            return data, data[low] | data[low + 1] << 8

        wall_start = time.time()
        start = _clock()
        kept = list(self._triggered(pacer, capture, timeout_ns, take))
        total = len(kept)
        counts = numpy.frombuffer(b"".join(row[0] for row in kept), dtype="<u2")
        counts = counts.reshape(total, protocol.CHANNELS).astype(numpy.uint16)
        # The run's own start is a clock reading or two later than start:
        # the timestamps are the wall clock at start plus the time since.
        since_start = numpy.array([row[1] for row in kept], dtype=numpy.int64) - start
        timestamps = wall_start + since_start / 1e9
        elapsed = numpy.array([row[2] for row in kept], dtype=numpy.int64) / 1e9
        skipped = kept[-1][3] - kept[0][3] + 1 - total if total else 0
        return Block(counts, _volts_array(counts), timestamps, elapsed, skipped)

    def _fill(self, rows: Any, pacer: _pacing.Pacer, start: int, ticks: List[int]) -> int:
        """Read snapshots into rows (a ctypes array of replies) as the pacer grants them.

        Returns how many rows were filled: fewer than len(rows) when the run
        ended or the board was closed.
        """
        import ctypes

        read = _read_ad or _ad_reader()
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
        import ctypes
        import numbers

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
        length = ctypes.c_uint32(_in_range(len(data), 0, U32_MAX, "a block's length"))
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        check(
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
        check(result, "ADC_QueryCal")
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
        check(_lib().ADC_SetCal(self._index, encoded), "ADC_SetCal")


def _no_trigger(pre: object, timeout_s: object) -> None:
    """Refuse a run's trigger arguments given without a trigger."""
    if pre != 0 or isinstance(pre, bool) or timeout_s is not None:
        raise ValueError("pre and timeout_s need a trigger")


def _trigger_limits(trigger: object, pre: object, timeout_s: object) -> Tuple[int, Optional[int]]:
    """(pre, timeout_ns) of a triggered run's arguments, checked.

    A trigger that is not a vordaq.Trigger, or a pre that is not an integer
    (a bool included), is a TypeError; a pre below 0, or a timeout_s that is
    not a finite number above 0, a ValueError.
    """
    from . import _pacing
    from ._trigger import Trigger

    if not isinstance(trigger, Trigger):
        raise TypeError(f"trigger is a vordaq.Trigger, not {type(trigger).__name__}")
    if isinstance(pre, bool):
        raise TypeError("pre is an integer, not a bool")
    checked_pre = _as_index(pre)  # type: ignore[arg-type]
    if checked_pre < 0:
        raise ValueError(f"pre is at least 0, not {checked_pre}")
    timeout_ns = None
    if timeout_s is not None:
        seconds = _pacing._seconds(timeout_s, "timeout_s")
        # Beyond what a float holds in nanoseconds, a time-out is no limit at all.
        timeout_ns = round(seconds * 1e9) if seconds * 1e9 < 2.0**1023 else None
    return checked_pre, timeout_ns


def _check_block_length(block: Any) -> None:
    """Refuse a block longer than a uint32 can say, from its length alone (nothing copied)."""
    try:
        size = memoryview(block).nbytes
    except TypeError:
        try:
            size = len(block)
        except TypeError:
            return  # an iterable without a length: its bytes are counted once made
    _in_range(size, 0, U32_MAX, "a configuration block's length")
