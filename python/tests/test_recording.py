"""vordaq.load against files the command-line client writes on the simulated
board (VORDAQ_CLI, the built program): every format, with and without
--meta, several boards, a triggered --repeat run; the same run's meta and
counts whichever the format; bad files named by path:line; to_dataframe."""

from __future__ import annotations

import csv
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy
import pytest

import vordaq
from conftest import PACKAGE

CLI = os.environ.get("VORDAQ_CLI", "")
FORMATS = ("csv", "json", "text")
EXTENSION = {"csv": "csv", "json": "jsonl", "text": "txt"}
TWO_BOARDS = "0:8040:cal:A;1:8040:cal:B"
# Steady levels on every channel: the simulated board's noise is a
# repeatable sequence, so every run of the same length reads the same counts.
LEVELS = "all 1.25\n0 -3\n5 4.5\n"


@pytest.fixture(scope="module", autouse=True)
def client() -> None:
    if not CLI or not Path(CLI).is_file():
        pytest.fail("VORDAQ_CLI names the built vordaq program (CMake sets it)")


def run_client(tmp_path: Path, board_set: str, fmt: str, *args: str, name: str = "run",
               levels: str = LEVELS) -> Path:
    """vordaq read ... -o tmp_path/NAME.EXT --format FMT on board_set; the file."""
    inputs = tmp_path / "inputs"
    if levels:
        inputs.write_text(levels)
    out = tmp_path / f"{name}.{EXTENSION.get(fmt, fmt)}"
    env = dict(os.environ, VORDAQ_BACKEND="sim", VORDAQ_SIM_BOARDS=board_set,
               VORDAQ_SIM_INPUTS=str(inputs) if levels else "", TZ="Asia/Tokyo")
    env.pop("VORDAQ_SIM_STATE", None)
    run = subprocess.run([CLI, "read", *args, "--format", fmt, "-o", str(out)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return out


# ---- what each format holds, read apart from load() ----


def micros_of(timestamp: str) -> int:
    from datetime import datetime, timedelta, timezone

    moment = datetime.strptime(timestamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    return (moment - datetime(1970, 1, 1, tzinfo=timezone.utc)) // timedelta(microseconds=1)


def written_rows(path: Path, fmt: str) -> list:
    """(device, timestamp, elapsed text, counts, volts texts) of each line of data, as written."""
    rows = []
    lines = path.read_text().splitlines()
    if fmt == "csv":
        reader = csv.DictReader(line for line in lines if not line.startswith("#"))
        for row in reader:
            rows.append((row.get("device"), row["timestamp"], row["elapsed_s"],
                         [int(row[f"count_{i}"]) for i in range(16)],
                         [row[f"volts_{i}"] for i in range(16)]))
    elif fmt == "json":
        for line in lines:
            value = json.loads(line)
            if "meta" not in value:
                rows.append((value.get("device"), value["timestamp"], value["elapsed_s"],
                             value["counts"], value["volts"]))
    else:
        for line in lines:
            if line.startswith("#"):
                continue
            head, *channels = line.split(" | ")
            words = head.split(" ")
            device = words[-3].strip("[]") if len(words) >= 3 and words[-3].startswith("[") else None
            rows.append((device, words[-2], words[-1],
                         [int(c.split(" / ")[0], 16) for c in channels],
                         [c.split(" / ")[1] for c in channels]))
    return rows


def check_as_written(recording: vordaq.Recording, path: Path, fmt: str) -> None:
    rows = written_rows(path, fmt)
    assert len(recording) == len(rows) > 0
    frame = recording._rows.block
    several = rows[0][0] is not None
    for i, (device, timestamp, elapsed, counts, volts) in enumerate(rows):
        assert frame.counts[i].tolist() == counts
        assert frame.elapsed[i] == float(elapsed)
        assert round(frame.timestamps[i] * 1e6) == micros_of(timestamp)
        exact = [vordaq.count_to_volts(c) for c in counts]
        assert frame.volts[i].tolist() == exact
        if fmt == "text":  # 15 significant digits
            assert numpy.allclose([float(v) for v in volts], exact, rtol=0, atol=1e-13)
        else:
            assert [float(v) for v in volts] == exact
        if several:
            assert recording._rows.device[i] == int(device)
    for block in recording.blocks.values():
        assert block.counts.dtype == numpy.uint16 and block.counts.shape[1] == 16
        assert block.volts.dtype == numpy.float64 and block.timestamps.dtype == numpy.float64
        assert block.elapsed.dtype == numpy.float64 and block.skipped == 0


# ---- files the client wrote ----


# A name with a backslash, a control byte and UTF-8: escaped in csv and
# text (\\, \x1b), as it is in json.
ODD_NAME = "Be\\nch\x1b b\u00e9"


@pytest.mark.parametrize("board_set, devices", [(f"0:8040:cal:{ODD_NAME}", ()),
                                                (TWO_BOARDS, ("--device", "0,1"))],
                         ids=["one-board", "two-boards"])
def test_one_run_reads_the_same_in_every_format(tmp_path, board_set, devices):
    args = (*devices, "--rate", "2000", "--count", "40", "--meta", "--label", "C:\\lab \u00e9 3")
    recordings = {}
    for fmt in FORMATS:
        path = run_client(tmp_path, board_set, fmt, *args, name=fmt)
        recordings[fmt] = recording = vordaq.load(path)
        assert recording.format == fmt and recording.path == str(path)
        check_as_written(recording, path, fmt)
    metas = []
    for recording in recordings.values():
        meta = dict(recording.meta)
        assert meta.pop("started").endswith("Z")
        metas.append(meta)
    assert metas[0] == metas[1] == metas[2]
    assert metas[0]["label"] == "C:\\lab \u00e9 3"
    assert metas[0]["interval_s"] == 0.0005 and metas[0]["count"] == 40
    assert metas[0]["duration_s"] is None and metas[0]["vordaq"] == vordaq.__version__
    if devices:
        assert metas[0]["boards"] == [
            {"device": 0, "product_id": "8040", "name": "A", "compatible": True},
            {"device": 1, "product_id": "8040", "name": "B", "compatible": True}]
        assert "device" not in metas[0]
    else:
        assert {k: metas[0][k] for k in ("device", "product_id", "name", "compatible")} == {
            "device": 0, "product_id": "8040", "name": ODD_NAME, "compatible": True}
    expected_devices = (0, 1) if devices else (0,)
    # With two boards read side by side, the simulated board's first
    # snapshot of a run may come before it has taken up the steady levels
    # on one of the two threads: the counts are compared from the second.
    first = 1 if devices else 0
    for recording in recordings.values():
        assert recording.devices == expected_devices
        assert recording.captures is None
        for device in expected_devices:
            assert len(recording.blocks[device]) == 40
            counts = recording.blocks[device].counts[first:]
            assert (counts == recordings["csv"].blocks[device].counts[first:]).all()
    if devices:
        with pytest.raises(ValueError, match="boards 0, 1"):
            recordings["csv"].block
    else:
        assert recordings["json"].block is recordings["json"].blocks[0]


@pytest.mark.parametrize("fmt", FORMATS)
def test_without_meta_the_meta_is_empty_and_the_one_block_has_no_device(tmp_path, fmt):
    path = run_client(tmp_path, "0:8040:cal:Bench board", fmt, "--count", "5")
    recording = vordaq.load(path)
    assert recording.meta == {}
    assert recording.devices == (None,) and len(recording.block) == 5
    check_as_written(recording, path, fmt)


def test_the_format_is_told_by_content_not_by_name(tmp_path):
    path = run_client(tmp_path, "0:8040:cal:Bench board", "csv", "--count", "3", "--meta")
    log = tmp_path / "run.log"
    log.write_bytes(path.read_bytes())
    recording = vordaq.load(log)
    assert recording.format == "csv" and len(recording) == 3
    assert (recording.block.counts == vordaq.load(path).block.counts).all()
    text = run_client(tmp_path, "0:8040:cal:Bench board", "text", "--count", "3", name="t")
    as_csv = tmp_path / "text.csv"
    as_csv.write_bytes(text.read_bytes())
    assert vordaq.load(as_csv).format == "text"


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_triggered_repeat_run_keeps_its_captures(tmp_path, fmt):
    # Channel 3 keeps its test signal (a sine of 4 s), the others steady.
    path = run_client(tmp_path, TWO_BOARDS, fmt, "--device", "0,1", "--trigger-device", "0",
                      "--trigger", "3:rising:-0.9:0.2", "--pre", "2", "--repeat", "2",
                      "--count", "3", "--rate", "200", "--meta", levels="0 -3\n1 2\n")
    recording = vordaq.load(path)
    check_as_written(recording, path, fmt)
    assert recording.meta["trigger"] == "3:rising:-0.9:0.2" and recording.meta["pre"] == 2
    assert recording.meta["triggered"].endswith("Z")
    assert set(recording.captures) == {0, 1}
    for device in (0, 1):
        captures = recording.captures[device]
        assert captures.dtype == numpy.int64
        assert captures.tolist() == [1] * 5 + [2] * 5
        elapsed = recording.blocks[device].elapsed
        for capture in (1, 2):
            of = elapsed[captures == capture]
            assert (of[:2] < 0).all() and (of[3:] > 0).all()
    frame = recording.to_dataframe()
    assert list(frame.columns[:4]) == ["capture", "device", "timestamp", "elapsed_s"]
    assert frame["capture"].tolist() == [1] * 10 + [2] * 10
    assert frame["device"].tolist() == [0, 1] * 10
    # The trigger board's trigger snapshot is t = 0 of each capture.
    assert (frame[(frame.device == 0)].elapsed_s == 0).sum() == 2


@pytest.mark.parametrize("fmt", FORMATS)
def test_the_vectorised_reader_and_the_line_reader_agree(tmp_path, monkeypatch, fmt):
    # A capture and a device column, negative elapsed times: every column
    # the client writes. The line reader is what load() falls back on.
    path = run_client(tmp_path, TWO_BOARDS, fmt, "--device", "0,1", "--trigger-device", "1",
                      "--trigger", "4:rising:-0.6:0.1", "--pre", "3", "--repeat", "1",
                      "--count", "4", "--rate", "500", "--meta", levels="")
    vectorised = vordaq._recording._csv_fast
    taken = []

    def spy(*args, **kwargs):
        taken.append(vectorised(*args, **kwargs) is not None)
        return None if len(taken) > 1 else vectorised(*args, **kwargs)

    monkeypatch.setattr(vordaq._recording, "_csv_fast", spy)
    fast = vordaq.load(path)
    slow = vordaq.load(path)
    assert taken == [True, True]  # the client's file is the vectorised reader's form
    assert fast.meta == slow.meta and fast.devices == slow.devices == (0, 1)
    for device in fast.devices:
        for name in ("counts", "volts", "timestamps", "elapsed"):
            one, other = getattr(fast.blocks[device], name), getattr(slow.blocks[device], name)
            assert one.dtype == other.dtype and (one == other).all(), name
        assert (fast.captures[device] == slow.captures[device]).all()


def test_line_protocol_is_refused_with_the_reason(tmp_path):
    path = run_client(tmp_path, "0:8040:cal:Bench board", "influx", "--count", "2")
    with pytest.raises(vordaq.RecordingError) as caught:
        vordaq.load(path)
    assert caught.value.line == 1 and "line protocol" in str(caught.value)
    assert str(caught.value).startswith(f"{path}:1: ")


# ---- bad files, each named by its line ----


@pytest.fixture(scope="module")
def good(tmp_path_factory) -> dict:
    """A short recording with --meta in each format, as bytes."""
    folder = tmp_path_factory.mktemp("good")
    return {fmt: run_client(folder, "0:8040:cal:Bench board", fmt, "--count", "4",
                            "--meta", name=fmt).read_bytes()
            for fmt in FORMATS}


META_LINES = 9  # the one board's --meta lines: 4 of the board, 5 of the run


def _replace_line(data: bytes, number: int, change) -> bytes:
    lines = data.split(b"\n")
    lines[number - 1] = change(lines[number - 1])
    return b"\n".join(lines)


def _csv_field(number: int, column: int, value: bytes):
    def change(line: bytes) -> bytes:
        fields = line.rstrip(b"\r").split(b",")
        fields[column] = value
        return b",".join(fields) + b"\r"
    return lambda data: _replace_line(data, number, change)


def _csv_drop(number: int):
    def change(line: bytes) -> bytes:
        return b",".join(line.rstrip(b"\r").split(b",")[:-1]) + b"\r"
    return lambda data: _replace_line(data, number, change)


# (name, format, change of the good file's bytes, line, words of the reason)
HEADER = META_LINES + 1
BAD = [
    ("empty", "csv", lambda data: b"", 1, "empty"),
    ("not-a-recording", "csv", lambda data: b"hello, world\n", 1, "not a recording"),
    ("torn-csv", "csv", lambda data: data[:-30], HEADER + 4, "torn"),
    ("torn-json", "json", lambda data: data[:-5], 1 + 4, "torn"),
    ("torn-text", "text", lambda data: data[:-1], META_LINES + 4, "torn"),
    ("few-columns", "csv", _csv_drop(HEADER + 2), HEADER + 2, "columns"),
    ("many-columns", "csv", lambda data: _replace_line(
        data, HEADER + 3, lambda line: line.rstrip(b"\r") + b",1\r"), HEADER + 3, "columns"),
    ("count-above", "csv", _csv_field(HEADER + 1, 2 + 4, b"65536"), HEADER + 1, "out of range"),
    ("count-negative", "csv", _csv_field(HEADER + 2, 2 + 4, b"-1"), HEADER + 2, "out of range"),
    ("count-not-a-number", "csv", _csv_field(HEADER + 4, 2 + 9, b"x12"), HEADER + 4,
     "not a whole number"),
    ("volts-not-a-number", "csv", _csv_field(HEADER + 3, 2 + 16 + 1, b"abc"), HEADER + 3,
     "not a number"),
    ("volts-not-the-count's", "csv", _csv_field(HEADER + 3, 2 + 16 + 1, b"1.5"), HEADER + 3,
     "not the volts of count"),
    ("elapsed-not-a-number", "csv", _csv_field(HEADER + 2, 1, b"soon"), HEADER + 2,
     "elapsed_s is not a number"),
    ("timestamp-month-13", "csv", _csv_field(HEADER + 2, 0, b"2027-13-04T21:33:32.213063Z"),
     HEADER + 2, "not a time"),
    ("timestamp-no-zone", "csv", _csv_field(HEADER + 1, 0, b"2027-01-04T21:33:32.213063"),
     HEADER + 1, "ISO 8601"),
    ("csv-header", "csv", lambda data: data.replace(b"count_3,", b"count_x,"), HEADER,
     "csv header"),
    ("meta-not-a-number", "csv", lambda data: data.replace(b"# count: 4", b"# count: four"), 8,
     "meta count"),
    ("json-not-json", "json", lambda data: _replace_line(data, 3, lambda line: line[:-3]), 3,
     "not a JSON object"),
    ("json-counts", "json", lambda data: _replace_line(
        data, 4, lambda line: line.replace(b'"counts":[', b'"counts":[1,')), 4, "counts"),
    ("json-count-above", "json", lambda data: _replace_line(
        data, 2, lambda line: _swap_first_count(line, 70000)), 2, "out of range"),
    ("json-count-negative", "json", lambda data: _replace_line(
        data, 3, lambda line: _swap_first_count(line, -2)), 3, "out of range"),
    ("text-hex", "text", lambda data: _replace_line(
        data, META_LINES + 2, lambda line: line.replace(b" | ", b" | G", 1)), META_LINES + 2,
     "hexadecimal"),
    ("text-volts", "text", lambda data: _replace_line(
        data, META_LINES + 3, lambda line: line[:line.rindex(b" / ")] + b" / 4.9"),
     META_LINES + 3, "not the volts of count"),
]


def _swap_first_count(line: bytes, value: int) -> bytes:
    row = json.loads(line)
    row["counts"][0] = value
    return json.dumps(row, separators=(",", ":")).encode()


@pytest.mark.parametrize("name, fmt, change, line, reason", BAD, ids=[row[0] for row in BAD])
def test_a_bad_file_is_named_by_its_line(tmp_path, good, name, fmt, change, line, reason):
    path = tmp_path / "bad.rec"
    path.write_bytes(change(good[fmt]))
    with pytest.raises(vordaq.RecordingError) as caught:
        vordaq.load(path)
    error = caught.value
    assert isinstance(error, ValueError)
    assert (error.path, error.line) == (str(path), line), str(error)
    assert str(error).startswith(f"{path}:{line}: ") and reason in error.reason, str(error)


def test_the_good_files_of_the_table_read(good, tmp_path):
    # The table's changes make the bad files, not its originals.
    for fmt, data in good.items():
        path = tmp_path / f"good.{fmt}"
        path.write_bytes(data)
        assert len(vordaq.load(path).block) == 4


def _leading_zero(data: bytes) -> bytes:
    data = data.replace(b"\r\n", b"\n")
    data = _csv_field(HEADER + 1, 2, b"0" + data.split(b"\n")[HEADER].split(b",")[2])(data)
    return data.replace(b"\r", b"")


def _spaced_json(data: bytes) -> bytes:
    return b"".join(json.dumps(json.loads(line)).encode() + b"\n"
                    for line in data.splitlines())


@pytest.mark.parametrize("fmt, change", [("csv", _leading_zero), ("json", _spaced_json)],
                         ids=["csv-lf-leading-zero", "json-with-spaces"])
def test_a_file_the_vectorised_reader_passes_over_reads_the_same_line_by_line(
        tmp_path, good, fmt, change):
    # LF line ends, a count with a leading zero, JSON with spaces after its
    # colons and commas are not the client's form: the line reader takes
    # them, with the same result.
    path = tmp_path / "run.rec"
    path.write_bytes(good[fmt])
    fast = vordaq.load(path).block
    path.write_bytes(change(good[fmt]))
    slow = vordaq.load(path).block
    for name in ("counts", "volts", "timestamps", "elapsed"):
        assert (getattr(fast, name) == getattr(slow, name)).all(), name


def test_an_empty_run_with_only_its_header_has_no_blocks(tmp_path, good):
    path = tmp_path / "header.csv"
    data = good["csv"]
    path.write_bytes(data[:data.index(b"\r\n", data.index(b"timestamp")) + 2])
    recording = vordaq.load(path)
    assert len(recording) == 0 and recording.blocks == {} and recording.meta["count"] == 4
    with pytest.raises(ValueError, match="no lines of data"):
        recording.block


# ---- DataFrames ----


def test_to_dataframe_has_the_csv_columns_and_dtypes(tmp_path):
    path = run_client(tmp_path, "0:8040:cal:Bench board", "csv", "--count", "6")
    block = vordaq.load(path).block
    frame = block.to_dataframe()
    channels = [f"count_{i}" for i in range(16)] + [f"volts_{i}" for i in range(16)]
    assert list(frame.columns) == ["timestamp", "elapsed_s", *channels]
    assert len(frame) == 6
    assert str(frame["timestamp"].dtype) == "datetime64[ns, UTC]"
    assert frame["elapsed_s"].dtype == numpy.float64
    assert all(frame[f"count_{i}"].dtype == numpy.uint16 for i in range(16))
    assert all(frame[f"volts_{i}"].dtype == numpy.float64 for i in range(16))
    assert (frame[[f"count_{i}" for i in range(16)]].to_numpy() == block.counts).all()
    rows = written_rows(path, "csv")
    assert [t.strftime("%Y-%m-%dT%H:%M:%S.%fZ") for t in frame["timestamp"]] == [
        row[1] for row in rows]
    assert list(vordaq.load(path).to_dataframe().columns) == list(frame.columns)


def test_to_dataframe_without_pandas_says_how_to_install_it(tmp_path):
    path = run_client(tmp_path, "0:8040:cal:Bench board", "csv", "--count", "2")
    code = ("import sys\nsys.modules['pandas'] = None\nimport vordaq\n"
            f"recording = vordaq.load({str(path)!r})\n"
            "for make in (recording.block.to_dataframe, recording.to_dataframe):\n"
            "    try:\n        make()\n    except ImportError as error:\n        print(error)\n"
            "    else:\n        print('no error')\n")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        assert "needs pandas" in line and "python3-pandas" in line and "pip install pandas" in line
