"""Acquisition over time: the pacing rule against the table the C++ tests read
too, stream() and read_many() on the simulated board, and the NumPy side."""

from __future__ import annotations

import itertools
import json
import math
import pickle
import threading

import numpy
import pytest

import vordaq
from vordaq import _pacing
from conftest import SOURCE_DIR

CASES = json.loads((SOURCE_DIR / "tests" / "acquire" / "pacing_cases.json").read_text())
ACCEPTED = 9  # the status byte that counts the transfers the board accepted


# ---- the rule, row by row ----


@pytest.mark.parametrize("row", CASES["next_slot"], ids=lambda row: row["name"])
def test_next_slot_follows_the_table(row):
    assert _pacing.next_slot(row["elapsed_ns"], row["interval_ns"], row["slot"]) == row["expect"]


@pytest.mark.parametrize("row", CASES["runs"], ids=lambda row: row["name"])
def test_pacer_follows_the_table(row):
    pacer = _pacing.Pacer(row["interval_ns"], row["count"], row["duration_ns"])
    answers = [pacer.next(elapsed) for elapsed in row["calls_ns"]]
    assert answers == row["expect"]
    assert pacer.skipped == row["skipped"]
    assert pacer.taken == sum(slot is not None for slot in row["expect"])


def test_the_table_has_rows_of_both_kinds():
    # A table emptied by mistake would make the two tests above pass on nothing.
    assert len(CASES["next_slot"]) >= 5 and len(CASES["runs"]) >= 5


def _seconds(ns):
    return None if ns is None else ns / 1e9


class FakeClock:
    """The package's monotonic clock, answering from a script; waits are recorded, not slept."""

    def __init__(self, monkeypatch, times):
        self.times = iter(times)
        self.waits = []
        monkeypatch.setattr(vordaq._board, "_clock", self)
        monkeypatch.setattr(vordaq.Board, "_wait_until", self.wait_until)

    def __call__(self):
        return next(self.times)

    def wait_until(self, deadline_ns):
        self.waits.append(deadline_ns)
        return True


# The rows stream() can be given: a duration of 0 is refused by the package
# (the pacer's answer for it is in the table all the same).
STREAM_ROWS = [row for row in CASES["runs"] if row["duration_ns"] != 0]


def _run_arguments(row):
    return dict(
        interval_s=_seconds(row["interval_ns"] or None),
        count=row["count"],
        duration_s=_seconds(row["duration_ns"]),
    )


def _granted(row):
    """The slots of a row up to the end of its run."""
    return list(itertools.takewhile(lambda slot: slot is not None, row["expect"]))


def _waits(row):
    """The times waited for: every slot's but the first (taken at once); none without a pace."""
    return [slot * row["interval_ns"] for slot in _granted(row)[1:]] if row["interval_ns"] else []


@pytest.mark.parametrize("row", STREAM_ROWS, ids=lambda row: row["name"])
def test_stream_keeps_to_the_table(board, monkeypatch, row):
    # stream() reads the clock once at the start (0), then before each snapshot.
    clock = FakeClock(monkeypatch, [0] + row["calls_ns"])
    slots = _granted(row)
    # A run with no end in its row is read as far as the row goes.
    asked = len(slots) + (None in row["expect"])
    snapshots = list(itertools.islice(board.stream(**_run_arguments(row)), asked))
    assert len(snapshots) == len(slots)
    assert clock.waits == _waits(row)


@pytest.mark.parametrize(
    "row", [row for row in STREAM_ROWS if row["count"] or row["duration_ns"]],
    ids=lambda row: row["name"])
def test_read_many_keeps_to_the_table(board, monkeypatch, row):
    # read_many reads the clock at the start, before each snapshot (unless it
    # reads back to back) and when each reply is in.
    back_to_back = row["interval_ns"] == 0 and row["duration_ns"] is None
    if back_to_back:
        times = [0] + row["calls_ns"][1:] + [0] * 8
    else:
        times = [0] + [t for call in row["calls_ns"] for t in (call, call)]
    clock = FakeClock(monkeypatch, times)
    block = board.read_many(**_run_arguments(row))
    assert len(block) == len(_granted(row))
    assert clock.waits == _waits(row)


class StallingClock:
    """The package's monotonic clock in a run that never sleeps: a wait moves
    it on to the time waited for, and the wait for stall_at_ns (or the first
    after it) ends stall_ns late, as on a machine that stalled then."""

    def __init__(self, monkeypatch, stall_at_ns, stall_ns):
        self.now = 0
        self.stall_at_ns = stall_at_ns
        self.stall_ns = stall_ns
        monkeypatch.setattr(vordaq._board, "_clock", self)
        monkeypatch.setattr(vordaq.Board, "_wait_until", self.wait_until)

    def __call__(self):
        return self.now

    def wait_until(self, deadline_ns):
        self.now = max(self.now, deadline_ns)
        if self.stall_ns and deadline_ns >= self.stall_at_ns:
            self.now += self.stall_ns
            self.stall_ns = 0
        return True


@pytest.mark.parametrize(
    "arguments, stall_at_ms, stall_ms, snapshots, skipped",
    [
        # At 100 Hz, the snapshot due at 300 ms taken at 550 ms: slots 31 to 54 go.
        (dict(rate_hz=100, duration_s=1), 300, 250, 76, 24),
        # Due at 950 ms, taken at 1.15 s, past the end: slots 96 to 99 go.
        (dict(rate_hz=100, duration_s=1), 950, 200, 96, 4),
        (dict(rate_hz=100, count=50), 300, 250, 50, 24),
        (dict(rate_hz=100, duration_s=1), 0, 0, 100, 0),
        (dict(count=20), 0, 250, 20, 0),  # no pace: no wait, nothing to skip
    ],
    ids=["stall", "stall-past-the-end", "count", "no-stall", "no-pace"])
def test_read_many_counts_the_slots_a_stall_skipped(board, monkeypatch, arguments, stall_at_ms,
                                                     stall_ms, snapshots, skipped):
    StallingClock(monkeypatch, stall_at_ms * 1_000_000, stall_ms * 1_000_000)
    block = board.read_many(**arguments)
    assert (len(block), block.skipped) == (snapshots, skipped)
    if "duration_s" in arguments:
        assert len(block) + block.skipped == 100  # every slot of the second, taken or skipped


# ---- stream() and read_many() on the real clock: counts and order, never durations ----


@pytest.mark.parametrize(
    "arguments",
    [dict(count=5), dict(rate_hz=1000, count=5), dict(interval_s=0.001, count=5),
     dict(rate_hz=vordaq.MAX_RATE_HZ, count=5)],
    ids=["back-to-back", "rate", "interval", "fastest-rate"])
def test_stream_gives_count_snapshots_in_order(board, arguments):
    snapshots = list(board.stream(**arguments))
    assert len(snapshots) == 5
    assert all(isinstance(s, vordaq.Snapshot) and len(s.counts) == 16 for s in snapshots)
    stamps = [s.timestamp for s in snapshots]
    assert stamps == sorted(stamps)


def test_stream_without_a_pace_ends_at_its_duration(board):
    # No count: only the duration can end it (at least the first snapshot is taken).
    assert len(list(board.stream(duration_s=0.02))) >= 1


def test_stream_ends_when_the_loop_stops(board):
    for taken, _ in enumerate(board.stream(), 1):
        if taken == 3:
            break
    stream = board.stream(rate_hz=1000)
    next(stream)
    stream.close()
    assert list(stream) == []
    board.read()  # the board is still usable


@pytest.fixture
def waiting(monkeypatch):
    """An event set once a paced run has begun to wait for a snapshot's time."""
    event = threading.Event()
    real = vordaq.Board._wait_until

    def wait_until(board, deadline_ns):
        event.set()
        return real(board, deadline_ns)

    monkeypatch.setattr(vordaq.Board, "_wait_until", wait_until)
    return event


def test_close_from_another_thread_ends_a_waiting_stream(board, waiting):
    # The stream waits 1000 s for its second snapshot: only closing can end
    # it (a regression hangs the thread, which the join's guard reports).
    stream = board.stream(interval_s=1000)
    first = next(stream)
    rest = []
    reader = threading.Thread(target=lambda: rest.extend(stream), daemon=True)
    reader.start()
    assert waiting.wait(120)
    board.close()
    reader.join(120)
    assert not reader.is_alive()
    assert isinstance(first, vordaq.Snapshot) and rest == []


def test_a_failed_read_ends_the_stream_with_the_error(boards_set):
    boards_set("0:8040:cal:A")
    board = vordaq.open()
    stream = board.stream()
    next(stream)
    boards_set("")
    with pytest.raises(vordaq.Error) as caught:
        next(stream)
    assert caught.value.name == "VORDAQ_ERR_NO_ONLY_DEVICE"
    assert list(stream) == []


def test_a_failed_read_fails_read_many(boards_set):
    boards_set("0:8040:cal:A")
    board = vordaq.open(0)
    boards_set("")
    with pytest.raises(vordaq.Error) as caught:
        board.read_many(10)
    assert caught.value.name == "VORDAQ_ERR_NO_DEVICE"


# ---- blocks ----


def test_read_many_shapes_and_dtypes(board):
    block = board.read_many(7)
    assert len(block) == 7 and block.skipped == 0
    assert block.counts.shape == (7, 16) and block.counts.dtype == numpy.uint16
    assert block.volts.shape == (7, 16) and block.volts.dtype == numpy.float64
    assert block.timestamps.shape == (7,) and block.timestamps.dtype == numpy.float64
    assert block.elapsed.shape == (7,) and block.elapsed.dtype == numpy.float64
    assert block.elapsed[0] == 0.0
    assert numpy.all(numpy.diff(block.elapsed) >= 0)
    assert numpy.all(numpy.diff(block.timestamps) >= 0)
    assert block.volts.tolist() == [[vordaq.count_to_volts(c) for c in row]
                                    for row in block.counts.tolist()]


def test_block_rows_are_snapshots(board):
    block = board.read_many(3)
    for row in (0, 2, -1, -3):
        snapshot = block[row]
        assert isinstance(snapshot, vordaq.Snapshot)
        assert list(snapshot.counts) == block.counts[row].tolist()
        assert list(snapshot.volts) == block.volts[row].tolist()
        assert snapshot.timestamp == block.timestamps[row]
    assert [s.counts for s in block] == [block[i].counts for i in range(3)]
    for row, error in ((3, IndexError), (-4, IndexError), (True, TypeError), (1.0, TypeError)):
        with pytest.raises(error):
            block[row]


def test_read_many_reads_the_reference_channels(board):
    board.configure()
    board.set_calibration(":AUTO:")
    means = board.read_many(50).volts.mean(axis=0)
    assert means[:3] == pytest.approx([0.0, 2.5, -4.0], abs=17 * 10 / 65536)


@pytest.mark.parametrize("first, largest, count", [(2, 3, 10), (4096, 4, 9), (4096, 5, 5)])
def test_read_many_grows_in_chunks(board, monkeypatch, first, largest, count):
    monkeypatch.setattr(vordaq._board, "_FIRST_CHUNK", first)
    monkeypatch.setattr(vordaq._board, "_LARGEST_CHUNK", largest)
    block = board.read_many(count)
    assert block.counts.shape == (count, 16)
    assert numpy.all(numpy.diff(block.elapsed) >= 0)


def test_read_many_with_a_duration_only_grows_and_keeps_every_row(board, monkeypatch):
    # A clock that moves 1 us at each reading: the run without a pace sees
    # 1, 3, 5, ... us before its snapshots and ends at 21 us, after 10.
    monkeypatch.setattr(vordaq._board, "_FIRST_CHUNK", 3)
    monkeypatch.setattr(vordaq._board, "_LARGEST_CHUNK", 4)
    monkeypatch.setattr(vordaq._board, "_clock", itertools.count(0, 1000).__next__)
    block = board.read_many(duration_s=20.5e-6)
    assert len(block) == 10
    assert block.elapsed.tolist() == [2000 * k / 1e9 for k in range(10)]
    assert block.volts.tolist() == vordaq._snapshot._volts_array(block.counts).tolist()


def test_closing_from_another_thread_ends_read_many_with_what_it_has(board, waiting):
    # Paced at one snapshot each 1000 s: the first comes at once, then only
    # closing ends the wait (a regression hangs, which the join reports).
    result = []
    reader = threading.Thread(
        target=lambda: result.append(board.read_many(duration_s=1e6, interval_s=1000)),
        daemon=True)
    reader.start()
    assert waiting.wait(120)
    board.close()
    reader.join(120)
    assert not reader.is_alive()
    assert len(result[0]) == 1


def test_volts_of_every_count_are_exact():
    counts = numpy.arange(1 << 16, dtype=numpy.uint16)
    volts = vordaq._snapshot._volts_array(counts)
    assert volts.dtype == numpy.float64
    assert volts.tolist() == [vordaq.count_to_volts(c) for c in range(1 << 16)]
    # And one snapshot at a time, through the replies' bytes.
    replies = counts.astype("<u2").tobytes()
    for start in range(0, len(replies), 32):
        snapshot = vordaq.Snapshot.from_reply(replies[start : start + 32], 0.0)
        assert snapshot.volts == tuple(map(vordaq.count_to_volts, snapshot.counts))


# ---- snapshots as sequences, and NumPy ----


def test_snapshots_stack_into_an_array_of_volts(board):
    snapshots = [board.read() for _ in range(3)]
    array = numpy.array(snapshots)
    assert array.shape == (3, 16) and array.dtype == numpy.float64
    assert array.tolist() == [list(s.volts) for s in snapshots]
    assert numpy.asarray(snapshots[0], dtype=numpy.float32).dtype == numpy.float32


def test_a_snapshot_is_the_sequence_of_its_volts(board):
    snapshot = board.read()
    assert len(snapshot) == 16
    assert list(snapshot) == list(snapshot.volts)
    assert [snapshot[i] for i in range(16)] == list(snapshot.volts)
    assert snapshot[-1] == snapshot.volts[15] and snapshot[1:3] == snapshot.volts[1:3]
    with pytest.raises(IndexError):
        snapshot[16]


def test_snapshot_keeps_value_semantics(board):
    snapshot = board.read()
    copy = pickle.loads(pickle.dumps(snapshot))
    assert copy == snapshot and hash(copy) == hash(snapshot)
    made = vordaq.Snapshot(snapshot.counts, None, snapshot.timestamp)
    assert made == snapshot and made.volts == snapshot.volts
    assert vordaq.Snapshot(snapshot.counts, snapshot.volts, 0.0) != snapshot
    with pytest.raises(AttributeError):
        snapshot.timestamp = 0.0
    assert "volts=" in repr(snapshot)


# ---- the arguments, refused before anything is sent ----

REFUSED = [
    (dict(rate_hz=10, interval_s=0.1), ValueError),
    (dict(rate_hz=0), ValueError),
    (dict(rate_hz=-1), ValueError),
    (dict(rate_hz=math.nan), ValueError),
    (dict(rate_hz=math.inf), ValueError),
    (dict(rate_hz=vordaq.MAX_RATE_HZ + 1), ValueError),
    (dict(rate_hz=1e-320), ValueError),  # its interval overflows a float
    (dict(interval_s=0), ValueError),
    (dict(interval_s=-0.5), ValueError),
    (dict(interval_s=math.nan), ValueError),
    (dict(interval_s=math.inf), ValueError),
    (dict(interval_s=1e-7), ValueError),  # faster than MAX_RATE_HZ
    (dict(interval_s=1e300), ValueError),  # its nanoseconds overflow a float
    (dict(duration_s=0), ValueError),
    (dict(duration_s=-1), ValueError),
    (dict(duration_s=math.nan), ValueError),
    (dict(duration_s=math.inf), ValueError),
    (dict(count=0), ValueError),
    (dict(count=-2), ValueError),
    (dict(count=True), TypeError),
    (dict(count=2.0), TypeError),
    (dict(rate_hz=True), TypeError),
    (dict(interval_s=False), TypeError),
    (dict(duration_s=True), TypeError),
    (dict(rate_hz="10"), TypeError),
    (dict(interval_s=b"1"), TypeError),
]


def _name(arguments):
    return ",".join(f"{key}={value!r}" for key, value in arguments.items())


@pytest.mark.parametrize("method", ["stream", "read_many"])
@pytest.mark.parametrize("arguments, error", REFUSED, ids=[_name(a) for a, _ in REFUSED])
def test_run_arguments_are_refused_before_any_call(board, method, arguments, error):
    if method == "read_many" and "count" not in arguments:
        arguments = dict(arguments, count=1)
    before = board.status()[ACCEPTED]
    with pytest.raises(error):
        getattr(board, method)(**arguments)  # stream(): at the call, not at the first next()
    assert board.status()[ACCEPTED] == (before + 1) % 256  # only the status read itself


def test_read_many_needs_a_count_or_a_duration(board):
    with pytest.raises(ValueError, match="count or a duration"):
        board.read_many(rate_hz=10)


# Rounded up, as vordaq read rounds a rate's interval.
@pytest.mark.parametrize("rate_hz, interval_ns", [(1000, 1_000_000), (3, 333_333_334),
                                                   (7, 142_857_143), (0.1, 10 * 10**9),
                                                   (vordaq.MAX_RATE_HZ, 1000), (0.5, 2 * 10**9)])
def test_a_rate_is_an_interval_in_whole_nanoseconds(rate_hz, interval_ns):
    assert _pacing.limits(rate_hz=rate_hz)[0] == interval_ns


@pytest.mark.parametrize("method", ["stream", "read_many"])
def test_a_rate_for_a_duration_of_whole_periods_takes_that_many(board, monkeypatch, method):
    # The table's run at 3 Hz for a second, given as a rate: each snapshot
    # asked for right at its slot's time, the fourth slot past the second.
    row = next(row for row in CASES["runs"] if row["name"] == "rate_3_for_a_second_takes_3")
    calls = row["calls_ns"]
    times = [0] + (calls if method == "stream" else [t for call in calls for t in (call, call)])
    clock = FakeClock(monkeypatch, times)
    run = getattr(board, method)(rate_hz=3, duration_s=1)
    assert len(list(run)) == 3
    assert clock.waits == _waits(row)


@pytest.mark.parametrize("method", ["stream", "read_many"])
def test_a_closed_board_refuses_a_run(board, method):
    board.close()
    with pytest.raises(ValueError, match="closed"):
        getattr(board, method)(count=1)


def test_one_board_per_thread_streams_side_by_side(boards_set):
    boards_set("0:8040:cal:A;3:8041:cal:B")
    results = {}

    def record(index):
        with vordaq.open(index) as board:
            results[index] = (board.status()[14], len(list(board.stream(count=200))))

    threads = [threading.Thread(target=record, args=(index,)) for index in (0, 3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert results == {0: (0, 200), 3: (3, 200)}
