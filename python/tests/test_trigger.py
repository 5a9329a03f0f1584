"""Triggers: the rule against the table the C++ tests read too, the Trigger's
checks, and read_many() and stream() with a trigger, on a board whose replies
are scripted and on the simulated board's sine."""

from __future__ import annotations

import ctypes
import json
import math
import pickle
import struct
import threading

import numpy
import pytest

import vordaq
from vordaq import _trigger
from conftest import SOURCE_DIR

CASES = json.loads((SOURCE_DIR / "tests" / "acquire" / "trigger_cases.json").read_text())
MS = 1_000_000


def count_of(volts):
    """The count the table means by volts: (volts / 5 + 1) * 32768, exact."""
    return round((volts / 5 + 1) * 32768)


# ---- the rule, row by row ----


@pytest.mark.parametrize("row", CASES["parse"], ids=lambda row: repr(row["text"]))
def test_parse_follows_the_table(row):
    expect = row["expect"]
    if expect is None:
        with pytest.raises(ValueError) as caught:
            vordaq.Trigger.parse(row["text"])
        assert "trigger" in str(caught.value)
        return
    trigger = vordaq.Trigger.parse(row["text"])
    assert trigger == vordaq.Trigger(
        expect["channel"], expect["level"], expect["edge"], expect["hysteresis"]
    )
    assert type(trigger.channel) is int and type(trigger.level) is float


@pytest.mark.parametrize("row", CASES["captures"], ids=lambda row: row["name"])
def test_captures_follow_the_table(row):
    capture = _trigger.Capture(
        vordaq.Trigger.parse(row["trigger"]), row["pre"], row["count"], row["duration_ns"],
        row["captures"],
    )
    kept, triggers, done_at = [], [], None
    for tick, volts in enumerate(row["volts"]):
        before = capture.capture
        # Judged on the volts of the count, as the C++ rule judges them.
        offered = capture.offer(tick * MS, vordaq.count_to_volts(count_of(volts)), tick)
        if capture.capture != before:
            triggers.append(tick)
        for item, relative, number in offered:
            # Elapsed relative to the capture's trigger tick: negative before it, 0 at it.
            assert relative == (item - triggers[number - 1]) * MS, row["name"]
            kept.append([item, number])
        if done_at is None and capture.state == _trigger.DONE:
            done_at = tick
    assert kept == row["kept"]
    assert triggers == row["triggers"]
    assert done_at == row["done_at"]


def test_the_table_has_rows_of_both_kinds():
    # A table emptied by mistake would make the two tests above pass on nothing.
    assert len(CASES["parse"]) >= 10 and len(CASES["captures"]) >= 10


# ---- the Trigger's checks ----


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        ((16, 1.0), ValueError, "channel is 0 to 15"),
        ((-1, 1.0), ValueError, "channel is 0 to 15"),
        ((True, 1.0), TypeError, "not a bool"),
        ((1.0, 1.0), TypeError, "channel is an integer"),
        (("0", 1.0), TypeError, "channel is an integer"),
        ((0, 5.001), ValueError, "level is -5 to 5"),
        ((0, -6), ValueError, "level is -5 to 5"),
        ((0, math.nan), ValueError, "finite"),
        ((0, math.inf), ValueError, "finite"),
        ((0, "1.5"), TypeError, "level is a number"),
        ((0, False), TypeError, "level is a number"),
        ((0, 1.0, "up"), ValueError, "'rising', 'falling' or 'either'"),
        ((0, 1.0, "Rising"), ValueError, "'rising', 'falling' or 'either'"),
        ((0, 1.0, 1), TypeError, "edge is a str"),
        ((0, 1.0, "rising", -0.1), ValueError, "hysteresis is 0 to 10"),
        ((0, 1.0, "rising", 10.5), ValueError, "hysteresis is 0 to 10"),
        ((0, 1.0, "rising", None), TypeError, "hysteresis is a number"),
    ],
    ids=repr,
)
def test_a_trigger_refuses_what_it_cannot_be(arguments, error, words):
    with pytest.raises(error) as caught:
        vordaq.Trigger(*arguments)
    assert words in str(caught.value)


def test_a_trigger_is_a_read_only_value():
    trigger = vordaq.Trigger(numpy.int64(15), numpy.float32(-2.5), "either", 10)
    assert trigger == vordaq.Trigger(channel=15, level=-2.5, edge="either", hysteresis=10.0)
    assert type(trigger.channel) is int and type(trigger.hysteresis) is float
    assert repr(trigger) == "Trigger(channel=15, level=-2.5, edge='either', hysteresis=10.0)"
    assert vordaq.Trigger(0, 5) and vordaq.Trigger(0, -5.0)  # the ends are in range
    with pytest.raises(AttributeError):
        trigger.level = 1.0  # type: ignore[misc]
    assert pickle.loads(pickle.dumps(trigger)) == trigger
    assert hash(trigger) == hash(vordaq.Trigger(15, -2.5, "either", 10))
    with pytest.raises(TypeError):
        vordaq.Trigger.parse(b"0:rising:1")  # type: ignore[arg-type]


def test_the_timeout_is_a_timeout_error_that_says_what_it_waited_for():
    error = vordaq.TriggerTimeout(vordaq.Trigger(3, 1.5), 0.25)
    assert isinstance(error, TimeoutError)
    assert str(error) == "no trigger within 0.25 s (rising through 1.5 V on channel 3)"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is vordaq.TriggerTimeout and str(copy) == str(error)
    assert (copy.trigger, copy.timeout_s) == (error.trigger, error.timeout_s)


# ---- read_many() and stream() on scripted replies ----


class ScriptedBoard:
    """The board's R-AD replies from a script of volts on channel 0 (the last one
    repeated), each reply's tick index in channel 15; the package's clock moves 1 ms
    a reply, and a wait moves it to its deadline instead of sleeping."""

    def __init__(self, monkeypatch, volts):
        self.counts = [count_of(v) for v in volts]
        self.reads = 0
        self.now = 0
        self.waits = []
        monkeypatch.setattr(vordaq._board, "_read_ad", self.read)
        monkeypatch.setattr(vordaq._board, "_clock", lambda: self.now)
        monkeypatch.setattr(vordaq.Board, "_wait_until", self.wait_until)

    def read(self, index, request, value, windex, length, buffer):
        tick = self.reads
        self.reads += 1
        counts = [0] * 16
        counts[0] = self.counts[min(tick, len(self.counts) - 1)]
        counts[15] = tick
        ctypes.memmove(buffer, struct.pack("<16H", *counts), 32)
        self.now += MS
        return 0

    def wait_until(self, deadline_ns):
        self.waits.append(deadline_ns)
        self.now = max(self.now, deadline_ns)
        return True


RISE = [0, 0, 0, 1.25, 2.5, 2.5, 2.5, 2.5, 0, 0]  # fires at tick 4 for 0:rising:2.5


@pytest.mark.parametrize(
    "pace, pre, count, ticks, reads",
    [
        # The pre snapshots before the trigger, the trigger's, then the rest of count.
        ({}, 2, 3, [2, 3, 4, 5, 6], 7),
        ({"rate_hz": 1000}, 2, 3, [2, 3, 4, 5, 6], 7),
        # More pre than were taken since the start: none is invented.
        ({}, 10, 2, [0, 1, 2, 3, 4, 5], 6),
        ({}, 0, 1, [4], 5),
    ],
    ids=["no-pace", "paced", "pre-longer-than-the-history", "trigger-only"],
)
def test_read_many_keeps_pre_and_count_from_the_trigger(board, monkeypatch, pace, pre, count,
                                                        ticks, reads):
    script = ScriptedBoard(monkeypatch, RISE)
    block = board.read_many(count, trigger=vordaq.Trigger(0, 2.5), pre=pre, **pace)
    assert block.counts[:, 15].tolist() == ticks
    assert block.counts[:, 0].tolist() == [count_of(RISE[t]) for t in ticks]
    assert block.volts[:, 0].tolist() == [vordaq.count_to_volts(count_of(RISE[t])) for t in ticks]
    # t = 0 at the trigger snapshot (tick 4), negative before, 1 ms a tick.
    assert block.elapsed.tolist() == [(t - 4) / 1000 for t in ticks]
    assert block.elapsed.dtype == numpy.float64 and block.timestamps.shape == (len(ticks),)
    assert numpy.allclose(numpy.diff(block.timestamps), numpy.diff(block.elapsed), atol=1e-6)
    assert block.skipped == 0
    assert script.reads == reads  # nothing read past the capture


def test_read_many_with_a_duration_counts_it_from_the_trigger(board, monkeypatch):
    script = ScriptedBoard(monkeypatch, RISE)
    block = board.read_many(rate_hz=1000, duration_s=0.003, trigger=vordaq.Trigger(0, 2.5), pre=1)
    assert block.counts[:, 15].tolist() == [3, 4, 5, 6]
    assert block.elapsed.tolist() == [-0.001, 0.0, 0.001, 0.002]
    # The reply 3 ms after the trigger's ends the capture, left out; none after it is read.
    assert script.reads == 8


def test_read_many_counts_the_slots_a_stall_passed_over(board, monkeypatch):
    script = ScriptedBoard(monkeypatch, RISE)
    real_read = script.read

    def stalling(*arguments):
        result = real_read(*arguments)
        if script.reads == 6:
            script.now += 2 * MS  # two slots of 1 ms go by during this reply
        return result

    monkeypatch.setattr(vordaq._board, "_read_ad", stalling)
    block = board.read_many(4, rate_hz=1000, trigger=vordaq.Trigger(0, 2.5), pre=1)
    assert block.counts[:, 15].tolist() == [3, 4, 5, 6, 7]
    assert block.skipped == 2
    assert block.elapsed[-1] > 0.004


def test_stream_yields_the_held_snapshots_at_the_trigger_then_the_rest(board, monkeypatch):
    script = ScriptedBoard(monkeypatch, RISE)
    stream = board.stream(count=3, trigger=vordaq.Trigger(0, 2.5), pre=2)
    first = next(stream)
    # Nothing came out before the trigger: at the first snapshot, it has been read.
    assert first.counts[15] == 2 and script.reads == 5
    assert [s.counts[15] for s in stream] == [3, 4, 5, 6]
    assert script.reads == 7


def test_stream_without_a_count_goes_on_after_the_trigger(board, monkeypatch):
    ScriptedBoard(monkeypatch, RISE)
    taken = []
    for snapshot in board.stream(rate_hz=1000, trigger=vordaq.Trigger(0, 1.25, "falling"), pre=1):
        taken.append(snapshot.counts[15])
        if len(taken) == 6:
            break
    # Armed above 1.25 V at tick 4, fires at tick 8 (0 V), the rest repeat 0 V.
    assert taken == [7, 8, 9, 10, 11, 12]


@pytest.mark.parametrize("pace", [{}, {"rate_hz": 100}], ids=["no-pace", "paced"])
@pytest.mark.parametrize("call", ["read_many", "stream"])
def test_no_trigger_within_the_timeout_raises_trigger_timeout(board, monkeypatch, pace, call):
    # Armed at once (0 V), never reaches 2.5 V.
    script = ScriptedBoard(monkeypatch, [0, 1.25, 2.4])
    trigger = vordaq.Trigger(0, 2.5)
    with pytest.raises(vordaq.TriggerTimeout) as caught:
        if call == "read_many":
            board.read_many(5, trigger=trigger, pre=3, timeout_s=0.05, **pace)
        else:
            list(board.stream(count=5, trigger=trigger, pre=3, timeout_s=0.05, **pace))
    assert caught.value.trigger == trigger and caught.value.timeout_s == 0.05
    assert isinstance(caught.value, TimeoutError)
    # Raised at the time-out, not before: the clock reached 50 ms.
    assert script.now >= 50 * MS
    assert script.reads == (50 if not pace else 5)


def test_a_trigger_just_before_the_timeout_is_a_capture(board, monkeypatch):
    ScriptedBoard(monkeypatch, [0] * 9 + [2.5])  # tick 9 read at 9 ms, replied at 10 ms
    block = board.read_many(2, trigger=vordaq.Trigger(0, 2.5), timeout_s=0.0095)
    assert block.counts[:, 15].tolist() == [9, 10]


def test_the_real_clock_times_out_on_the_simulated_board(board):
    # Channel 0 of the simulated board is 0 V throughout.
    with pytest.raises(vordaq.TriggerTimeout):
        board.read_many(3, rate_hz=200, trigger=vordaq.Trigger(0, 1.0), timeout_s=0.2)


@pytest.mark.parametrize("pace", [{}, {"rate_hz": 100}], ids=["no-pace", "paced"])
def test_closing_the_board_ends_the_wait_for_a_trigger(board, pace):
    # Channel 0 is 0 V throughout: the run waits until the board is closed.
    closer = threading.Timer(0.2, board.close)
    closer.start()
    try:
        block = board.read_many(3, trigger=vordaq.Trigger(0, 1.0), pre=5, **pace)
    finally:
        closer.join()
    assert len(block) == 0 and block.counts.shape == (0, 16) and block.elapsed.shape == (0,)
    with pytest.raises(ValueError):
        board.stream(count=1, trigger=vordaq.Trigger(0, 1.0))


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"trigger": "0:rising:1"}, TypeError),
        ({"trigger": vordaq.Trigger(0, 1.0), "pre": -1}, ValueError),
        ({"trigger": vordaq.Trigger(0, 1.0), "pre": True}, TypeError),
        ({"trigger": vordaq.Trigger(0, 1.0), "pre": 1.5}, TypeError),
        ({"trigger": vordaq.Trigger(0, 1.0), "timeout_s": 0}, ValueError),
        ({"trigger": vordaq.Trigger(0, 1.0), "timeout_s": math.nan}, ValueError),
        ({"trigger": vordaq.Trigger(0, 1.0), "timeout_s": "1"}, TypeError),
        ({"pre": 3}, ValueError),
        ({"timeout_s": 1.0}, ValueError),
    ],
    ids=repr,
)
@pytest.mark.parametrize("call", ["read_many", "stream"])
def test_trigger_arguments_are_checked_before_any_read(board, monkeypatch, arguments, error, call):
    script = ScriptedBoard(monkeypatch, RISE)
    with pytest.raises(error):
        if call == "read_many":
            board.read_many(3, **arguments)
        else:
            board.stream(count=3, **arguments)
    assert script.reads == 0


def test_a_failed_read_while_waiting_raises_the_library_error(board, monkeypatch):
    ScriptedBoard(monkeypatch, RISE)
    monkeypatch.setattr(vordaq._board, "_read_ad", lambda *arguments: 8)
    with pytest.raises(vordaq.Error) as caught:
        board.read_many(3, trigger=vordaq.Trigger(0, 2.5), timeout_s=1)
    assert caught.value.name == "VORDAQ_ERR_TIMEOUT"


# ---- the simulated board's sine ----


def test_a_rising_trigger_on_the_simulated_sine(board):
    # Channel 3 is -1.8 V + 1.0 V * sin(2 pi t / 4 s) at +-5 V, calibrated: it
    # passes -1.8 V rising once every 4 seconds.
    board.configure()
    board.set_calibration(":AUTO:")
    trigger = vordaq.Trigger(3, -1.8, "rising", hysteresis=0.1)
    block = board.read_many(20, rate_hz=200, trigger=trigger, pre=10, timeout_s=30)
    pre = len(block) - 20
    assert 0 <= pre <= 10
    assert block.elapsed[pre] == 0.0
    assert (block.elapsed[:pre] < 0).all() and (block.elapsed[pre + 1 :] > 0).all()
    assert (numpy.diff(block.elapsed) > 0).all() and (numpy.diff(block.timestamps) > 0).all()
    channel = block.volts[:, 3]
    assert channel[pre] >= -1.8
    assert (channel[:pre] < -1.8).all()  # rising: every one before the trigger was below it
    # The same run from stream(): the trigger snapshot at the level, the one before below it.
    snapshots = list(board.stream(rate_hz=200, count=5, trigger=trigger, pre=1, timeout_s=30))
    assert len(snapshots) == 6
    assert snapshots[0].volts[3] < -1.8 <= snapshots[1].volts[3]
