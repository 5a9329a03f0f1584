"""Recordings of vordaq read read back (load, Recording, RecordingError).

load() reads the csv, JSON Lines and text files the command-line client
writes (docs/cli.md), told apart by their content, not their name: the
--meta keys before the data, then one line per snapshot (per board, with a
device column; per capture, with a capture column). What it gives is what
Board.read_many gives: a Block of NumPy arrays per board.

A file is parsed with NumPy over all its lines at once (the separators
found in one pass, each column's digits turned into numbers as arrays); JSON
and text lines are first made csv lines by replacing the keys and
separators the client writes with commas. Any line that does not have the
client's exact form sends the file through the line-by-line reader instead,
which either reads it or names the first line it cannot read.
"""

from __future__ import annotations

import os

from ._block import Block
from ._numpy import numpy as _numpy
from ._printable import printable
from ._values import VOLTS_PER_COUNT, count_to_volts

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, List, Optional, Tuple, Union

CHANNELS = 16
_MAX_COUNT = 0xFFFF

# The csv header of each layout: (capture column, device column) -> header.
_CHANNEL_COLUMNS = ",".join([f"count_{i}" for i in range(CHANNELS)]
                            + [f"volts_{i}" for i in range(CHANNELS)])
_CSV_HEADERS = {
    (capture, device): ("capture," if capture else "") + ("device," if device else "")
    + "timestamp,elapsed_s," + _CHANNEL_COLUMNS
    for capture in (False, True) for device in (False, True)
}



class _Patterns:
    """The lines' regular expressions, compiled at the first load(): re is not imported with the package."""

    def __init__(self) -> None:
        import re

        self.timestamp = re.compile(rb"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z")
        self.decimal = re.compile(rb"\d+")
        self.hex4 = re.compile(rb"[0-9A-F]{4}")
        self.text_start = re.compile(rb"(?:\d+ )?(?:\[\d+\] )?\d{4}-\d\d-\d\dT")
        # A line of InfluxDB line protocol as the client writes it: a
        # measurement and tags, then the fields.
        self.influx = re.compile(rb"[^ #,][^ ]*(?:,[^ ]+)? count_0=\d+i,")
        self.meta_line = re.compile(r"# ([A-Za-z_][A-Za-z0-9_]*): (.*)")
        self.integer = re.compile(r"-?\d+")
        self.float = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")
        self.escape = re.compile(rb"x[0-9a-f]{2}")


_compiled: Optional[_Patterns] = None


def _patterns() -> _Patterns:
    global _compiled
    if _compiled is None:
        _compiled = _Patterns()
    return _compiled


# The --meta keys and what each one's value is: its type, and whether it
# may be null. In csv and text every value is text; these make them what
# the json meta line holds for the same run.
_META_TYPES = {
    "device": (int, True),
    "product_id": (str, False),
    "name": (str, False),
    "compatible": (bool, False),
    "vordaq": (str, False),
    "started": (str, False),
    "interval_s": (float, True),
    "count": (int, True),
    "duration_s": (float, True),
    "label": (str, False),
    "trigger": (str, False),
    "pre": (int, False),
    "triggered": (str, True),
}
# The keys that come once per board; with several boards they are a list
# of dicts under "boards", as in the json meta line.
_BOARD_KEYS = ("device", "product_id", "name", "compatible")

# Text's volts are rounded to 15 significant digits: within this of the
# count's exact volts (a count's step is 1.5e-4 V).
_TEXT_VOLTS_TOLERANCE = 1e-13


class RecordingError(ValueError):
    """A file load() cannot read as a recording: which file, which line, and why.

    str() is "PATH:LINE: REASON". Attributes:
        path: the file, as given to load() (str).
        line: the line, counted from 1.
        reason: what is wrong with it.
    """

    path: str
    line: int
    reason: str

    def __init__(self, path: str, line: int, reason: str) -> None:
        super().__init__(path, line, reason)
        self.path = path
        self.line = line
        self.reason = reason

    def __str__(self) -> str:
        return f"{printable(self.path)}:{self.line}: {self.reason}"


class Recording:
    """A file vordaq read wrote, read back by load().

    path: the file (str). format: "csv", "json" or "text", as its content says.
    meta: the --meta keys (an empty dict without --meta), typed as the json
    meta line has them whichever the format: numbers int or float, true and
    false bool, null None, the rest str; with several boards the per-board
    keys (device, product_id, name, compatible) are a list of dicts under
    "boards".
    blocks: a Block per board, by device index in the order the boards'
    lines first come (the device column); a file of one board has no device
    column, and its one block is under meta["device"] (None without --meta).
    Each Block is as Board.read_many gives it: counts uint16 (n, 16) as
    written, volts float64 count_to_volts of the counts (the file's volts
    are checked to be those), timestamps float64 seconds since 1970 from the
    UTC timestamps (microseconds kept), elapsed float64 as written, skipped 0.
    captures: with --repeat (a capture column), the capture number (from 1)
    of each block's rows, an int64 array by device as blocks; None otherwise.

    block is the one block of a single board's file; len() is the number of
    lines of data (all boards'). Made by load().
    """

    __slots__ = ("path", "format", "meta", "blocks", "captures", "_rows")

    path: str
    format: str
    meta: Dict[str, Any]
    blocks: Dict[Optional[int], Block]
    captures: Optional[Dict[Optional[int], Any]]

    def __init__(self, path: str, format: str, meta: Dict[str, Any],
                 blocks: Dict[Optional[int], Block],
                 captures: Optional[Dict[Optional[int], Any]], rows: Any) -> None:
        self.path = path
        self.format = format
        self.meta = meta
        self.blocks = blocks
        self.captures = captures
        self._rows = rows

    @property
    def block(self) -> Block:
        """The Block of a single board's file; ValueError naming the boards when there are several."""
        if len(self.blocks) == 1:
            return next(iter(self.blocks.values()))
        if not self.blocks:
            raise ValueError(f"{printable(self.path)} has no lines of data, so no block")
        devices = ", ".join(str(d) for d in self.blocks)
        raise ValueError(f"{printable(self.path)} holds boards {devices}: "
                         f"take one with recording.blocks[device]")

    @property
    def devices(self) -> Tuple[Optional[int], ...]:
        """The device indexes of the blocks, in their order."""
        return tuple(self.blocks)

    def __len__(self) -> int:
        return int(self._rows.counts.shape[0])

    def __repr__(self) -> str:
        return (f"<vordaq.Recording {self.format} of {len(self)} lines, "
                f"boards {list(self.blocks)}>")

    def to_dataframe(self) -> Any:
        """All lines as a pandas DataFrame, in the file's order, columns as the client's csv.

        capture (with --repeat) and device (with several boards) first, as
        int64, then Block.to_dataframe()'s columns. ImportError without pandas.
        """
        rows = self._rows
        return _dataframe(rows.block, rows.capture, rows.device)


class _Rows:
    """Every line of data in file order: a block of them all, and the capture and device columns."""

    __slots__ = ("block", "capture", "device")

    def __init__(self, block: Block, capture: Any, device: Any) -> None:
        self.block = block
        self.capture = capture
        self.device = device

    @property
    def counts(self) -> Any:
        return self.block.counts


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "to_dataframe() needs pandas: install it (Debian: apt install python3-pandas; "
            "or pip install pandas, or pip install 'vordaq[pandas]')") from error
    return pandas


def _dataframe(block: Block, capture: Any = None, device: Any = None) -> Any:
    """The DataFrame of a block's rows, with a capture and a device column first when given."""
    pandas = _pandas()
    numpy = _numpy()
    columns: Dict[str, Any] = {}
    if capture is not None:
        columns["capture"] = numpy.asarray(capture, dtype=numpy.int64)
    if device is not None:
        columns["device"] = numpy.asarray(device, dtype=numpy.int64)
    # Seconds to whole microseconds: a float64 of seconds since 1970 is
    # finer than 0.5 us until the 2100s, so a file's microseconds come back
    # exactly.
    micros = numpy.round(numpy.asarray(block.timestamps, dtype=numpy.float64) * 1e6)
    columns["timestamp"] = pandas.to_datetime(micros.astype(numpy.int64), unit="us", utc=True)
    columns["elapsed_s"] = numpy.asarray(block.elapsed, dtype=numpy.float64)
    counts = numpy.asarray(block.counts, dtype=numpy.uint16)
    volts = numpy.asarray(block.volts, dtype=numpy.float64)
    for i in range(CHANNELS):
        columns[f"count_{i}"] = counts[:, i]
    for i in range(CHANNELS):
        columns[f"volts_{i}"] = volts[:, i]
    return pandas.DataFrame(columns)


def block_to_dataframe(block: Block) -> Any:
    """Block.to_dataframe()."""
    return _dataframe(block)


# ---- the file as a whole ----


def load(path: Union[str, os.PathLike]) -> Recording:
    """Read back a file vordaq read wrote: csv, JSON Lines or text, told apart by content.

    Returns a Recording (meta, blocks, block, captures, to_dataframe()). A
    file of InfluxDB line protocol, or anything that is not a whole
    recording (an empty file, a torn last line, a line with the wrong
    columns, a count out of 0..65535, a value that is not a number, volts
    that are not their count's), raises RecordingError (a ValueError) naming
    path:line. OSError when the file cannot be read.
    """
    name = os.fsdecode(os.fspath(path))
    with open(path, "rb") as file:
        data = file.read()
    return _Reader(name, data).read()


class _Reader:
    def __init__(self, path: str, data: bytes) -> None:
        self.path = path
        self.data = data

    def fail(self, line: int, reason: str) -> RecordingError:
        return RecordingError(self.path, line, reason)

    def read(self) -> Recording:
        data = self.data
        if not data:
            raise self.fail(1, "the file is empty: not a recording of vordaq read")
        # The meta lines of csv and text: "# key: value".
        meta_lines: List[Tuple[int, bytes]] = []
        position = 0
        number = 1
        while data.startswith(b"#", position):
            end = data.find(b"\n", position)
            if end < 0:
                raise self.fail(number, "the last line is torn: it has no line end")
            meta_lines.append((number, data[position:end].rstrip(b"\r")))
            position = end + 1
            number += 1
        if position == len(data):
            if not meta_lines:
                raise self.fail(1, "the file is empty: not a recording of vordaq read")
            return self.finish("text", self.meta_of_lines(meta_lines), *self.empty())
        end = data.find(b"\n", position)
        first = data[position:end if end >= 0 else len(data)].rstrip(b"\r")
        kind = self.kind_of(first, number)
        if not data.endswith(b"\n"):
            raise self.fail(data.count(b"\n") + 1, "the last line is torn: it has no line end")
        if kind == "json":
            if meta_lines:
                raise self.fail(meta_lines[0][0], "a '#' line in a JSON Lines recording")
            return self.read_json(position, number)
        meta = self.meta_of_lines(meta_lines)
        if kind == "csv":
            return self.read_csv(meta, first, end + 1, number)
        return self.read_text(meta, position, number)

    def kind_of(self, first: bytes, number: int) -> str:
        if first.startswith(b"{"):
            return "json"
        if first.startswith((b"timestamp,", b"capture,", b"device,")):
            return "csv"
        if _patterns().text_start.match(first):
            return "text"
        if _patterns().influx.match(first):
            raise self.fail(number, "InfluxDB line protocol is not read back: load() reads the "
                            "csv, JSON Lines and text of vordaq read (record with --format csv, "
                            "or query the database)")
        raise self.fail(number, "not a recording of vordaq read: the line is not a csv header, "
                        "a JSON object or a text line of a snapshot")

    def empty(self) -> Tuple[Any, Any, Any, Any, Any, Any]:
        numpy = _numpy()
        return (numpy.zeros((0, CHANNELS), numpy.uint16), numpy.zeros(0, numpy.int64),
                numpy.zeros(0), None, None, numpy.zeros((0, CHANNELS)))

    # ---- meta ----

    def meta_of_lines(self, lines: List[Tuple[int, bytes]]) -> Dict[str, Any]:
        meta: Dict[str, Any] = {}
        boards: List[Dict[str, Any]] = []
        for number, raw in lines:
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                raise self.fail(number, "a meta line that is not UTF-8") from None
            match = _patterns().meta_line.fullmatch(text)
            if match is None:
                raise self.fail(number, "a '#' line that is not a meta line '# key: value'")
            key, value = match.group(1), match.group(2)
            typed = self.meta_value(number, key, value)
            if key in _BOARD_KEYS:
                if key == "device" or not boards:
                    boards.append({})
                boards[-1][key] = typed
            else:
                meta[key] = typed
        if len(boards) == 1:
            return {**boards[0], **meta}
        if boards:
            return {"boards": boards, **meta}
        return meta

    def meta_value(self, number: int, key: str, value: str) -> Any:
        kind, nullable = _META_TYPES.get(key, (None, True))
        if nullable and value == "null":
            return None
        if kind is str:
            return _unescape(value)
        if kind is bool or kind is None:
            if value in ("true", "false"):
                return value == "true"
            if kind is bool:
                raise self.fail(number, f"meta {key} is true or false, not {printable(value)!r}")
        if kind is int or kind is None:
            if _patterns().integer.fullmatch(value):
                return int(value)
            if kind is int:
                raise self.fail(number, f"meta {key} is an integer, not {printable(value)!r}")
        if _patterns().float.fullmatch(value):
            return float(value)
        if kind is float:
            raise self.fail(number, f"meta {key} is a number, not {printable(value)!r}")
        return _unescape(value)

    # ---- csv ----

    def read_csv(self, meta: Dict[str, Any], header: bytes, start: int,
                 number: int) -> Recording:
        layout = next((key for key, text in _CSV_HEADERS.items() if text.encode() == header), None)
        if layout is None:
            raise self.fail(number, "not the csv header of vordaq read (timestamp,elapsed_s,"
                            "count_0..count_15,volts_0..volts_15, after capture and device "
                            "when the run has them)")
        capture, device = layout
        if start == len(self.data):
            return self.finish("csv", meta, *self.empty())  # a header and no lines (yet)
        columns = _csv_fast(self.data, start, 2 + capture + device, capture)
        if columns is None:
            columns = self.lines(start, number + 1, capture, device, self.csv_fields)
        return self.finish("csv", meta, *columns)

    def csv_fields(self, line: bytes, number: int) -> Tuple[List[bytes], List[bytes]]:
        fields = line.rstrip(b"\r").split(b",")
        return fields[:-2 * CHANNELS], [
            field for pair in zip(fields[-2 * CHANNELS:-CHANNELS], fields[-CHANNELS:])
            for field in pair]

    # ---- text ----

    def read_text(self, meta: Dict[str, Any], start: int, number: int) -> Recording:
        first = self.data[start:self.data.index(b"\n", start)]
        head = first.split(b" | ", 1)[0].split(b" ")
        capture = len(head) == 4 or (len(head) == 3 and not head[0].startswith(b"["))
        device = head[-3].startswith(b"[") if len(head) >= 3 else False
        # The client's text lines made csv lines: " | " and " / " and the
        # spaces of the head commas, the device's brackets dropped.
        body = self.data[start:].replace(b" | ", b",").replace(b" / ", b",")
        if device:
            body = body.replace(b"] ", b",").replace(b"[", b"")
        columns = _csv_fast(body.replace(b" ", b","), 0, 2 + capture + device, capture,
                            interleaved=True, hex_counts=True,
                            tolerance=_TEXT_VOLTS_TOLERANCE)
        if columns is None:
            columns = self.lines(start, number, capture, device, self.text_fields)
        return self.finish("text", meta, *columns)

    def text_fields(self, line: bytes, number: int) -> Tuple[List[bytes], List[bytes]]:
        parts = line.split(b" | ")
        head = parts[0].split(b" ")
        if len(head) >= 3 and head[-3].startswith(b"[") and head[-3].endswith(b"]"):
            head[-3] = head[-3][1:-1]
        channels: List[bytes] = []
        for channel_text in parts[1:]:
            pair = channel_text.split(b" / ")
            if len(pair) != 2:
                raise self.fail(number, "a channel that is not 'HHHH / volts'")
            channels += pair
        return head, channels

    # ---- JSON Lines ----

    def read_json(self, start: int, number: int) -> Recording:
        import json

        data = self.data
        meta: Dict[str, Any] = {}
        first_end = data.index(b"\n", start)
        try:
            first = json.loads(data[start:first_end])
        except ValueError:
            first = None
        if isinstance(first, dict) and list(first) == ["meta"]:
            if not isinstance(first["meta"], dict):
                raise self.fail(number, "the meta line's meta is not an object")
            meta = first["meta"]
            start, number = first_end + 1, number + 1
        if start == len(data):
            return self.finish("json", meta, *self.empty())
        try:
            first = json.loads(data[start:data.index(b"\n", start)])
        except ValueError:
            first = {}
        capture = isinstance(first, dict) and "capture" in first
        device = isinstance(first, dict) and "device" in first
        keys = (["capture"] if capture else []) + (["device"] if device else []) + [
            "timestamp", "elapsed_s", "counts", "volts"]

        def fields(line: bytes, number: int) -> Tuple[List[Any], List[Any]]:
            try:
                value = json.loads(line)
            except ValueError as error:
                raise self.fail(number, f"not a JSON object: {error}") from None
            if not isinstance(value, dict):
                raise self.fail(number, "not a JSON object")
            if list(value) != keys:
                raise self.fail(number, f"the keys are {', '.join(value)}, not {', '.join(keys)}")
            counts, volts = value["counts"], value["volts"]
            for name, values in (("counts", counts), ("volts", volts)):
                if not isinstance(values, list) or len(values) != CHANNELS:
                    raise self.fail(number, f"{name} is not a list of {CHANNELS} numbers")
            head = [value[key] for key in keys[:-2]]
            return head, [v for pair in zip(counts, volts) for v in pair]

        # The client's JSON lines made csv lines: the keys and brackets
        # replaced by commas, in the order the client writes them.
        body = data[start:]
        opening = b'{"capture":' if capture else b'{"device":' if device else b'{"timestamp":"'
        if capture:
            body = body.replace(b',"device":', b",") if device else body
        if capture or device:
            body = body.replace(b',"timestamp":"', b",")
        body = (body.replace(opening, b"").replace(b'","elapsed_s":', b",")
                .replace(b',"counts":[', b",").replace(b'],"volts":[', b",")
                .replace(b"]}\n", b"\n"))
        columns = _csv_fast(body, 0, 2 + capture + device, capture, fixed_elapsed=False)
        if columns is None:
            columns = self.lines(start, number, capture, device, fields)
        return self.finish("json", meta, *columns)

    # ---- line by line ----

    def lines(self, start: int, number: int, capture: bool, device: bool,
              fields: Any) -> Tuple[Any, ...]:
        """Every line of data from start, through fields(line, number) -> (head, count and volts pairs)."""
        numpy = _numpy()
        data = self.data
        head_width = 2 + capture + device
        captures: List[int] = []
        devices: List[int] = []
        micros: List[int] = []
        elapsed: List[float] = []
        counts: List[int] = []
        volts: List[float] = []
        lines = data[start:-1].split(b"\n")
        for line in lines:
            line = line.rstrip(b"\r")  # CR LF line ends, csv's always, any format's
            head, channels = fields(line, number)
            if len(head) != head_width or len(channels) != 2 * CHANNELS:
                raise self.fail(number, f"{len(head) + len(channels)} columns, not "
                                f"{head_width + 2 * CHANNELS}")
            at = 0
            if capture:
                captures.append(self.integer(head[0], number, "capture"))
                at = 1
            if device:
                devices.append(self.integer(head[at], number, "device"))
                at += 1
            micros.append(self.timestamp(head[at], number))
            elapsed.append(self.number(head[at + 1], number, "elapsed_s"))
            for channel in range(CHANNELS):
                count = self.count(channels[2 * channel], number, channel, fields)
                value = self.number(channels[2 * channel + 1], number, f"volts_{channel}")
                exact = count_to_volts(count)
                if value != exact and not (fields == self.text_fields
                                           and abs(value - exact) <= _TEXT_VOLTS_TOLERANCE):
                    raise self.fail(number, f"volts_{channel} is {value!r}, not the volts of "
                                    f"count {count} ({exact!r})")
                counts.append(count)
                volts.append(exact)
            number += 1
        n = len(lines)
        return (numpy.array(counts, dtype=numpy.uint16).reshape(n, CHANNELS),
                numpy.array(micros, dtype=numpy.int64), numpy.array(elapsed, dtype=numpy.float64),
                numpy.array(captures, dtype=numpy.int64) if capture else None,
                numpy.array(devices, dtype=numpy.int64) if device else None,
                numpy.array(volts, dtype=numpy.float64).reshape(n, CHANNELS))

    def integer(self, value: Any, number: int, column: str) -> int:
        if isinstance(value, bytes):
            if _patterns().decimal.fullmatch(value):
                return int(value)
        elif isinstance(value, int) and not isinstance(value, bool) and value >= 0:
            return value
        raise self.fail(number, f"{column} is not a whole number: {_shown(value)}")

    def count(self, value: Any, number: int, channel: int, fields: Any) -> int:
        if fields == self.text_fields:
            if not _patterns().hex4.fullmatch(value):
                raise self.fail(number, f"count_{channel} is not 4 hexadecimal digits: "
                                f"{_shown(value)}")
            return int(value, 16)
        if isinstance(value, bytes):
            negative = value.startswith(b"-") and bool(_patterns().decimal.fullmatch(value[1:]))
        else:
            negative = isinstance(value, int) and not isinstance(value, bool) and value < 0
        if negative:
            raise self.fail(number, f"count_{channel} is out of range 0..{_MAX_COUNT}: "
                            f"{_shown(value)}")
        count = self.integer(value, number, f"count_{channel}")
        if count > _MAX_COUNT:
            raise self.fail(number, f"count_{channel} is out of range 0..{_MAX_COUNT}: {count}")
        return count

    def number(self, value: Any, number: int, column: str) -> float:
        if isinstance(value, bytes):
            if _patterns().float.fullmatch(value.decode("ascii", "replace")):
                return float(value)
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            if value == value and abs(value) != float("inf"):
                return float(value)
        raise self.fail(number, f"{column} is not a number: {_shown(value)}")

    def timestamp(self, value: Any, number: int) -> int:
        match = _patterns().timestamp.fullmatch(value if isinstance(value, bytes)
                                     else str(value).encode("utf-8", "replace"))
        if match is None:
            raise self.fail(number, f"the timestamp is not ISO 8601 UTC with microseconds "
                            f"(2027-01-04T21:33:32.213063Z): {_shown(value)}")
        year, month, day, hour, minute, second, micro = (int(g) for g in match.groups())
        if not (1 <= month <= 12 and 1 <= day <= _days_in_month(year, month) and hour < 24
                and minute < 60 and second < 60):
            raise self.fail(number, f"the timestamp is not a time: {_shown(value)}")
        return _micros(year, month, day, hour, minute, second, micro)

    # ---- the result ----

    def finish(self, format: str, meta: Dict[str, Any], counts: Any, micros: Any, elapsed: Any,
               capture: Any, device: Any, volts: Any) -> Recording:
        numpy = _numpy()
        timestamps = micros / 1e6
        rows = _Rows(Block(counts, volts, timestamps, elapsed), capture, device)
        blocks: Dict[Optional[int], Block] = {}
        captures: Optional[Dict[Optional[int], Any]] = {} if capture is not None else None
        if device is None:
            key = meta.get("device") if isinstance(meta.get("device"), int) else None
            if len(counts):
                blocks[key] = rows.block
                if captures is not None:
                    captures[key] = capture
        else:
            order, first = numpy.unique(device, return_index=True)
            for index in order[numpy.argsort(first)]:
                rows_of = numpy.flatnonzero(device == index)
                blocks[int(index)] = Block(counts[rows_of], volts[rows_of], timestamps[rows_of],
                                           elapsed[rows_of])
                if captures is not None:
                    captures[int(index)] = capture[rows_of]
        return Recording(self.path, format, meta, blocks, captures, rows)


def _shown(value: Any) -> str:
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    text = value if isinstance(value, str) else repr(value)
    return repr(printable(text, 40))


def _unescape(text: str) -> str:
    # Undo the client's escaping of meta values (protocol/printable.h): \\
    # is a backslash, \xHH a byte (control bytes and bytes that are not UTF-8).
    if "\\" not in text:
        return text
    out = bytearray()
    i = 0
    raw = text.encode("utf-8", "surrogateescape")
    while i < len(raw):
        if raw[i] == 0x5C and raw[i + 1:i + 2] == b"\\":
            out.append(0x5C)
            i += 2
        elif raw[i] == 0x5C and _patterns().escape.fullmatch(raw[i + 1:i + 4]):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "surrogateescape")


def _days_in_month(year: int, month: int) -> int:
    if month == 2:
        return 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def _days_from_civil(year: Any, month: Any, day: Any) -> Any:
    # Days since 1970-01-01 of a proleptic Gregorian date; for Python ints
    # and NumPy integer arrays alike (floor division throughout).
    year = year - (month <= 2)
    era = year // 400
    year_of_era = year - era * 400
    day_of_year = (153 * (month + 12 * (month <= 2) - 3) + 2) // 5 + day - 1
    day_of_era = year_of_era * 365 + year_of_era // 4 - year_of_era // 100 + day_of_year
    return era * 146097 + day_of_era - 719468


def _micros(year: Any, month: Any, day: Any, hour: Any, minute: Any, second: Any,
            micro: Any) -> Any:
    days = _days_from_civil(year, month, day)
    return ((days * 24 + hour) * 60 + minute) * 60 * 1_000_000 + second * 1_000_000 + micro


# ---- csv, vectorised ----

# The bytes a number's text may hold (and the zeros after a field's end).
_NUMBER_BYTES = [False] * 256
for _byte in b"\x000123456789.-eE":
    _NUMBER_BYTES[_byte] = True
# Each byte's value as an upper-case hexadecimal digit, 255 for the others.
_HEX_VALUES = [255] * 256
for _value, _byte in enumerate(b"0123456789ABCDEF"):
    _HEX_VALUES[_byte] = _value
del _byte, _value


def _windows(numpy: Any, data: bytes, width: int) -> Any:
    # Every width bytes of data from each offset, as one fixed-width string
    # each (a view with a stride of one byte, nothing copied): the bytes of
    # many fields are then gathered with one index each.
    return numpy.ndarray(buffer=data, dtype=f"S{width}", shape=(len(data) - width + 1,),
                         strides=(1,))


def _csv_fast(data: bytes, start: int, head_width: int, has_capture: bool,
              fixed_elapsed: bool = True, interleaved: bool = False, hex_counts: bool = False,
              tolerance: float = 0.0) -> Optional[Tuple[Any, ...]]:
    """The columns of csv data lines from start, or None when a line is not of the client's exact form.

    The client's form: every line ending in CR LF (or every one in LF), the
    columns head_width + 32, decimal capture and device, the timestamp as
    YYYY-MM-DDTHH:MM:SS.ffffffZ, elapsed_s as -?D+.DDDDDD, counts of 1 to 5
    digits up to 65535, and each count's volts the same text wherever the
    count comes, text that reads back as count_to_volts of it. None sends
    the file to the line-by-line reader, which names the line.
    """
    numpy = _numpy()
    global _NUMBER_BYTES, _HEX_VALUES
    if isinstance(_NUMBER_BYTES, list):
        _NUMBER_BYTES = numpy.array(_NUMBER_BYTES, dtype=bool)
        _HEX_VALUES = numpy.array(_HEX_VALUES, dtype=numpy.uint8)
    crlf = data.index(b"\n", start) > start and data[data.index(b"\n", start) - 1] == 13
    buf = numpy.frombuffer(data, dtype=numpy.uint8)
    # Each field ends at a comma or a line end; with CR LF line ends the LF
    # ends an empty field after the CR. Every other byte of the client's
    # lines is above the comma (digits, "-", ".", ":", "T", "Z"), so one
    # comparison finds them all; what they are is checked after.
    width = head_width + 2 * CHANNELS + crlf
    index_type = numpy.int32 if len(data) < 2**31 - 64 else numpy.int64
    ends = numpy.flatnonzero(buf[start:] <= 44).astype(index_type)
    ends += start
    n = len(ends) // width
    if len(ends) != n * width:
        return None
    ends = ends.reshape(n, width)
    if not (buf[ends[:, -1]] == 10).all():
        return None  # a line with too few or too many columns
    if crlf:
        if not ((buf[ends[:, -2]] == 13).all() and (ends[:, -1] == ends[:, -2] + 1).all()):
            return None
        ends = ends[:, :-1]
    if not (buf[ends[:, :-1]] == 44).all():
        return None
    starts = numpy.empty_like(ends)
    starts[1:, 0] = ends[:-1, -1] + 1 + crlf
    starts[:1, 0] = start
    starts[:, 1:] = ends[:, :-1] + 1
    lengths = ends - starts
    source = data

    def digits(end: Any, length: Any, most: int) -> Optional[Any]:
        # The decimal values of fields of 1 to most digits ending at end.
        if n and not ((length >= 1) & (length <= most)).all():
            return None
        # The window ends at the field's end: its first bytes are those of
        # the fields before, zeroed. A window that would start before the
        # data (the first line's first fields) is read on its own.
        end = end.ravel()
        length = length.ravel()
        at = end - most
        early = numpy.flatnonzero(at < start)
        at[early] = start
        values = _windows(numpy, source, most)[at].view(numpy.uint8).reshape(-1, most) - 48
        places = numpy.arange(-most, 0)
        values[places < -length[:, None]] = 0
        values[early] = 0
        if not (values <= 9).all():
            return None
        total = numpy.zeros(len(values), dtype=numpy.int32 if most <= 9 else numpy.int64)
        for place in range(most):
            total = total * 10 + values[:, place]
        for row in early:
            text = source[int(end[row] - length[row]):int(end[row])]
            if not text.isdigit():
                return None
            total[row] = int(text)
        return total

    at = 0
    capture = device = None
    if head_width == 4 or head_width == 3:
        first = digits(ends[:, 0], lengths[:, 0], 18)
        if first is None:
            return None
        if head_width == 4:
            capture, device = first, digits(ends[:, 1], lengths[:, 1], 18)
            if device is None:
                return None
            at = 2
        else:
            # One of capture and device: the header said which.
            capture, device = (first, None) if has_capture else (None, first)
            at = 1

    # Timestamps: 27 characters at fixed places.
    if n and not (lengths[:, at] == 27).all():
        return None
    text = _windows(numpy, source, 27)[starts[:, at]].view(numpy.uint8).reshape(n, 27)
    literal = {4: 45, 7: 45, 10: 84, 13: 58, 16: 58, 19: 46, 26: 90}
    for place, byte in literal.items():
        if not (text[:, place] == byte).all():
            return None
    number_places = [p for p in range(26) if p not in literal]
    values = text[:, number_places].astype(numpy.int64) - 48
    if not ((values >= 0) & (values <= 9)).all():
        return None

    def field(first: int, last: int) -> Any:
        out = numpy.zeros(n, dtype=numpy.int64)
        for place in range(first, last):
            out = out * 10 + values[:, number_places.index(place)]
        return out

    year, month, day = field(0, 4), field(5, 7), field(8, 10)
    hour, minute, second, micro = field(11, 13), field(14, 16), field(17, 19), field(20, 26)
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    month_days = numpy.array([0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])
    if not ((month >= 1) & (month <= 12)).all():
        return None
    if not ((day >= 1) & (day <= month_days[month] + (leap & (month == 2)))
            & (hour < 24) & (minute < 60) & (second < 60)).all():
        return None
    micros = _micros(year, month, day, hour, minute, second, micro)

    places = numpy.arange(32)

    def texts_of(column_starts: Any, column_lengths: Any, most: int) -> Any:
        # The fields' bytes as fixed-width strings (zeros after each field's
        # end); a field too near the data's end for a whole window (the last
        # line's) is copied on its own.
        limit = len(source) - most
        texts = _windows(numpy, source, most)[numpy.minimum(column_starts, limit)]
        texts.view(numpy.uint8).reshape(-1, most)[places[:most] >= column_lengths[:, None]] = 0
        for row in numpy.flatnonzero(column_starts > limit):
            begin = int(column_starts[row])
            texts[row] = source[begin:begin + int(column_lengths[row])]
        return texts

    column = at + 1
    length = lengths[:, column].copy()
    end = ends[:, column].copy()
    if fixed_elapsed:
        # elapsed_s: an optional minus, whole seconds, a point, 6 digits.
        if n and not ((length >= 8) & (length <= 20)).all():
            return None
        if not (buf[end - 7] == 46).all():
            return None
        negative = buf[starts[:, column]] == 45
        fraction = digits(end, numpy.full(n, 6), 6)
        whole = digits(end - 7, length - 7 - negative, 13)
        if fraction is None or whole is None:
            return None
        elapsed_micros = whole * 1_000_000 + fraction
        # The decimal D.DDDDDD read as a double is micros / 10^6, both
        # rounded once from the same exact value.
        elapsed = numpy.where(negative, -elapsed_micros, elapsed_micros) / 1e6
    else:
        # elapsed_s as JSON writes a number: digits, "-", ".", "e".
        most = int(length.max()) if n else 1
        if n and (length.min() < 1 or most > 32):
            return None
        texts = texts_of(starts[:, column], length, most)
        if not _NUMBER_BYTES[texts.view(numpy.uint8)].all():
            return None
        try:
            elapsed = texts.astype(numpy.float64)
        except ValueError:
            return None
        if not numpy.isfinite(elapsed).all():
            return None

    # The counts, all 16 columns at once: csv and json have the counts, then
    # the volts; text a count and its volts for each channel.
    step = 2 if interleaved else 1
    count_columns = at + 2 + step * numpy.arange(CHANNELS)
    volts_columns = count_columns + (1 if interleaved else CHANNELS)
    count_lengths = lengths[:, count_columns]
    if hex_counts:
        if n and not (count_lengths == 4).all():
            return None
        hex_text = _windows(numpy, source, 4)[starts[:, count_columns].ravel()]
        nibbles = _HEX_VALUES[hex_text.view(numpy.uint8).reshape(n, CHANNELS, 4)]
        if not (nibbles < 16).all():
            return None
        nibbles = nibbles.astype(numpy.int32)
        counts = ((nibbles[..., 0] * 16 + nibbles[..., 1]) * 16 + nibbles[..., 2]) * 16 \
            + nibbles[..., 3]
    else:
        counts = digits(ends[:, count_columns], count_lengths, 5)
        if counts is None or (n and counts.max() > _MAX_COUNT):
            return None
    counts = counts.astype(numpy.uint16).reshape(n, CHANNELS)

    # Volts: each count's text the same wherever it comes, and that text
    # read back as the count's volts (text's within its 15 digits).
    volts_lengths = lengths[:, volts_columns]
    most = int(volts_lengths.max()) if n else 1
    if n and (volts_lengths.min() < 1 or most > 32):
        return None
    table = numpy.zeros(65536, dtype=f"S{most}")
    channel_texts = []
    for channel in range(CHANNELS):
        texts = texts_of(starts[:, volts_columns[channel]], volts_lengths[:, channel], most)
        table[counts[:, channel]] = texts
        channel_texts.append(texts)
    seen = numpy.zeros(65536, dtype=bool)
    seen[counts] = True
    seen_counts = numpy.flatnonzero(seen)
    seen_texts = table[seen_counts]
    if not _NUMBER_BYTES[seen_texts.view(numpy.uint8)].all():
        return None
    try:
        seen_volts = seen_texts.astype(numpy.float64)
    except ValueError:
        return None
    exact = seen_counts * VOLTS_PER_COUNT - 5
    if tolerance:
        if not (numpy.abs(seen_volts - exact) <= tolerance).all():
            return None
    elif not (seen_volts == exact).all():
        return None
    for channel in range(CHANNELS):
        if not (channel_texts[channel] == table[counts[:, channel]]).all():
            return None
    volts = counts * VOLTS_PER_COUNT - 5
    return counts, micros, elapsed, capture, device, volts
