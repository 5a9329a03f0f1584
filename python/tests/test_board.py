"""The package against the simulated board: every method, its errors, its results."""

from __future__ import annotations

import os
import pickle
import shutil
import time
from pathlib import Path

import pytest

import vordaq
from conftest import SOURCE_DIR

EXAMPLE_CAL = SOURCE_DIR / "examples" / "simulated-board.cal"

# Status bytes (docs/simulated-board.md).
ON, PHASE_HI, PHASE_LO, LAST_CAL = 0, 1, 2, 3
CONFIG_LOADED, CAL_KIND, AVERAGING, INDEX, FIRMWARE = 11, 12, 13, 14, 15
ACCEPTED = 9

# One count in the tool's volts; the noise is the mean of samples in +-16
# counts, and the count is rounded: 17 counts at most.
VOLT_PER_COUNT = 10 / 65536
TOLERANCE = 17 * VOLT_PER_COUNT


# ---- boards() and open() ----


@pytest.mark.parametrize(
    "board_set, expected",
    [
        ("", []),
        ("0:8040:cal:Bench board", [(0, 0x8040, "Bench board", True)]),
        (
            "0:8045:cal:Other board;2:8041:nocal:Bench board",
            [(0, 0x8045, "Other board", False), (2, 0x8041, "Bench board", True)],
        ),
        ("7:8144:cal:a:b: c", [(7, 0x8144, "a:b: c", True)]),
        ("3:813f:cal:", [(3, 0x813F, "", False)]),
    ],
)
def test_boards_lists_every_board_present(boards_set, board_set, expected):
    boards_set(board_set)
    assert [tuple(b) for b in vordaq.boards()] == expected


@pytest.mark.parametrize(
    "product_id, compatible",
    [
        (0x803F, False), (0x8040, True), (0x8044, True), (0x8045, False),
        (0x813F, False), (0x8140, True), (0x8144, True), (0x8145, False), (0, False),
    ],
)
def test_compatibility_follows_the_two_product_id_ranges(product_id, compatible):
    assert vordaq.is_compatible(product_id) is compatible


def test_open_without_index_addresses_the_one_board(board):
    assert board.index == vordaq.DEVICE_INDEX_ONLY
    assert board.info == (0, 0x8040, "Bench board", True)


def test_open_with_index_among_several(boards_set):
    boards_set("1:8040:cal:First;5:8142:cal:Second")
    with vordaq.open(5) as board:
        assert board.info == (5, 0x8142, "Second", True)
        assert board.status()[INDEX] == 5


@pytest.mark.parametrize(
    "board_set, index, number, name",
    [
        ("", None, 2, "VORDAQ_ERR_NO_ONLY_DEVICE"),
        ("0:8040:cal:A;1:8040:cal:B", None, 3, "VORDAQ_ERR_SEVERAL_DEVICES"),
        ("0:8040:cal:A", 4, 1, "VORDAQ_ERR_NO_DEVICE"),
    ],
)
def test_open_fails_with_the_library_error(boards_set, board_set, index, number, name):
    boards_set(board_set)
    with pytest.raises(vordaq.Error) as caught:
        vordaq.open(index)
    assert (caught.value.number, caught.value.name) == (number, name)
    assert caught.value.text == vordaq.error_text(number)
    assert name in str(caught.value) and caught.value.call == "QueryDeviceInfo"


@pytest.mark.parametrize("index", [-1, 8, -4])
def test_open_refuses_an_index_outside_0_to_7(index):
    with pytest.raises(ValueError):
        vordaq.open(index)


def test_open_refuses_an_incompatible_board_unless_asked(boards_set):
    boards_set("0:8045:cal:Other board")
    with pytest.raises(ValueError, match="0x8045"):
        vordaq.open()
    with vordaq.open(allow_incompatible=True) as board:
        assert board.info.compatible is False
        board.enable()


def test_a_closed_board_refuses_every_call(board):
    board.close()
    with pytest.raises(ValueError, match="closed"):
        board.status()
    with pytest.raises(ValueError):
        with board:
            pass


# ---- every method's main path ----


def test_enable_and_disable_switch_pyx_elm(board):
    assert board.status()[ON] == 0
    board.enable()
    assert board.status()[ON] == 1
    board.disable()
    assert board.status()[ON] == 0


@pytest.mark.parametrize("phase", [0, 1, 99, 100, 150, 950, 999])
def test_set_phase_sends_index_and_data_byte(board, phase):
    board.set_phase(phase)
    status = board.status()
    assert (status[PHASE_HI], status[PHASE_LO]) == (phase // 100, phase % 100)


@pytest.mark.parametrize("phase, error", [(-1, ValueError), (1000, ValueError),
                                          (1.5, TypeError), (True, TypeError)])
def test_set_phase_outside_its_range_sends_nothing(board, phase, error):
    board.set_phase(321)
    before = board.status()
    with pytest.raises(error):
        board.set_phase(phase)
    after = board.status()
    # Only the second status read itself was accepted in between.
    assert after[ACCEPTED] == (before[ACCEPTED] + 1) % 256
    assert (after[PHASE_HI], after[PHASE_LO]) == (3, 21)


def test_status_is_16_bytes_of_this_board(boards_set):
    boards_set("6:8040:cal:Bench board")
    with vordaq.open() as board:
        status = board.status()
    assert isinstance(status, bytes) and len(status) == 16
    assert status[INDEX] == 6 and status[FIRMWARE] == 0x12


def test_calibrate_frequency_enables_then_calibrates(board):
    result = board.calibrate_frequency()
    assert result.enabled_before is True  # the tool's sequence switches it on first
    assert result.timed_out is False
    assert 299 <= result.divisor <= 301
    assert result.tick_rate_hz == 12e6 / result.divisor
    assert result.divisor_bug is False
    assert result.raw == bytes([1, 0, result.divisor >> 8, result.divisor & 0xFF])
    status = board.status()
    assert status[ON] == 1 and status[LAST_CAL] == 1
    assert (status[4] << 8 | status[5]) == result.divisor


def test_calibration_time_out_is_reported_in_the_result(board, monkeypatch):
    monkeypatch.setenv("VORDAQ_SIM_CAL_FAULT", "timeout")
    result = board.calibrate_frequency()
    assert result.timed_out is True
    assert result.divisor == 0 and result.tick_rate_hz is None
    status = board.status()
    assert status[ON] == 0 and status[LAST_CAL] == 2  # a time-out leaves it off


def test_calibration_bug_divisor_is_flagged(board, monkeypatch):
    monkeypatch.setenv("VORDAQ_SIM_CAL_FAULT", "bug")
    result = board.calibrate_frequency()
    assert result.divisor == 0x02FF and result.divisor_bug is True
    assert result.raw[2:] == b"\x02\xff"


@pytest.mark.parametrize(
    "raw, enabled, timed_out, divisor, rate, bug",
    [
        (b"\x00\x00\x01\x2c", False, False, 300, 40000.0, False),
        (b"\x01\x01\x00\x00", True, True, 0, None, False),
        (b"\x00\x00\x02\xff", False, False, 0x2FF, 12e6 / 0x2FF, True),
        (b"\x00\x02\xff\xff", False, False, 0xFFFF, 12e6 / 0xFFFF, False),
        # xx: any value but 0 means enabled; yy: only 1 means timed out
        (b"\x02\x02\x01\x2c", True, False, 300, 40000.0, False),
        (b"\xff\x00\x01\x2c", True, False, 300, 40000.0, False),
    ],
)
def test_calibration_result_of_its_four_bytes(raw, enabled, timed_out, divisor, rate, bug):
    result = vordaq.FrequencyCalibration.from_reply(raw)
    assert (result.enabled_before, result.timed_out, result.divisor, result.tick_rate_hz,
            result.divisor_bug, result.raw) == (enabled, timed_out, divisor, rate, bug, raw)


@pytest.mark.parametrize(
    "configure, expected",
    [
        (True, (0.0, 2.5, -4.0)),  # the tool's block: +-5 V
        (False, (0.0, 1.25, -2.0)),  # power-up: +-10 V, read with the tool's +-5 V formula
    ],
)
def test_read_gives_the_reference_channels_volts(board, configure, expected):
    if configure:
        board.configure()
    board.set_calibration(":AUTO:")
    before = time.time()
    snapshot = board.read()
    assert before <= snapshot.timestamp <= time.time()
    assert len(snapshot.counts) == len(snapshot.volts) == 16
    assert all(0 <= c <= 0xFFFF for c in snapshot.counts)
    assert snapshot.volts == tuple(vordaq.count_to_volts(c) for c in snapshot.counts)
    for channel, volts in enumerate(expected):
        assert snapshot.volts[channel] == pytest.approx(volts, abs=TOLERANCE), channel


@pytest.mark.parametrize(
    "count, volts",
    [(0, -5.0), (0x4000, -2.5), (0x8000, 0.0), (0xC000, 2.5), (0xFFFF, 4.999847412109375),
     (1, -4.999847412109375), (0x8001, 0.000152587890625)],
)
def test_count_to_volts_is_the_tools_formula(count, volts):
    assert vordaq.count_to_volts(count) == volts


def test_count_to_volts_is_exact_for_every_count():
    assert all(vordaq.count_to_volts(c) == 5 * (c - 32768) / 32768 for c in range(65536))


def test_snapshot_counts_are_little_endian():
    reply = bytes([0x34, 0x12]) + bytes(range(2, 32))
    snapshot = vordaq.Snapshot.from_reply(reply, 0.0)
    assert snapshot.counts[0] == 0x1234
    assert snapshot.counts[15] == 31 << 8 | 30


def test_snapshot_converts_to_a_numpy_array(board):
    import numpy

    snapshot = board.read()
    array = numpy.asarray(snapshot)
    assert array.shape == (16,) and array.dtype == numpy.float64
    assert array.tolist() == list(snapshot.volts)
    assert numpy.asarray(snapshot.counts).tolist() == list(snapshot.counts)


def test_configure_loads_the_tools_block(board):
    assert vordaq.TOOL_CONFIG_BLOCK == bytes([3] * 16 + [0x00, 0x05, 0xF0, 0x00, 0x00])
    assert board.status()[CONFIG_LOADED] == 0
    board.configure()
    status = board.status()
    assert status[CONFIG_LOADED] == 1 and status[AVERAGING] == 5


@pytest.mark.parametrize("block", [21, True, "03" * 21, "", 0])
def test_configure_refuses_an_int_or_a_str(board, block):
    board.configure()
    with pytest.raises(TypeError):
        board.configure(block)
    assert board.status()[AVERAGING] == 5  # nothing was sent


def test_configure_takes_a_given_block(board):
    block = [0] * 16 + [0, 7, 0, 0, 0]
    board.configure(block)
    assert board.status()[AVERAGING] == 7


@pytest.mark.parametrize(
    "block, number, name",
    [
        (bytes(20), 9, "VORDAQ_ERR_CONFIG_LENGTH"),
        (bytes(22), 9, "VORDAQ_ERR_CONFIG_LENGTH"),
        (b"", 9, "VORDAQ_ERR_CONFIG_LENGTH"),
        (bytes([4] + [0] * 20), 10, "VORDAQ_ERR_CONFIG_VALUE"),
        (bytes([0] * 17 + [8, 0, 0, 0]), 10, "VORDAQ_ERR_CONFIG_VALUE"),
    ],
)
def test_configure_refused_keeps_the_configuration(board, block, number, name):
    board.configure()
    with pytest.raises(vordaq.Error) as caught:
        board.configure(block)
    assert (caught.value.number, caught.value.name) == (number, name)
    assert board.status()[AVERAGING] == 5


def test_supports_calibration_follows_the_board(boards_set):
    boards_set("0:8040:cal:A;1:8041:nocal:B")
    assert vordaq.open(0).supports_calibration() is True
    assert vordaq.open(1).supports_calibration() is False


def _copy_example(directory: Path, name: str) -> Path:
    path = directory / name
    shutil.copyfile(EXAMPLE_CAL, path)
    return path


@pytest.mark.parametrize(
    "make_source, kind",
    [
        (lambda tmp: ":NONE:", 0),
        (lambda tmp: ":AUTO:", 1),
        (lambda tmp: str(EXAMPLE_CAL), 2),
        (lambda tmp: EXAMPLE_CAL, 2),  # a pathlib.Path
        (lambda tmp: os.fsencode(EXAMPLE_CAL), 2),
        (lambda tmp: _copy_example(tmp, "my board's cal file.cal"), 2),
        (lambda tmp: _copy_example(tmp, "Kalibrierung-\u00e4\u00f6\u00fc.cal"), 2),
    ],
)
def test_set_calibration_disables_then_selects(board, tmp_path, make_source, kind):
    board.set_calibration(":AUTO:" if kind != 1 else ":NONE:")
    board.enable()
    board.set_calibration(make_source(tmp_path))
    status = board.status()
    assert status[CAL_KIND] == kind
    assert status[ON] == 0  # the tool's sequence switches PYX_ELM off first


def test_calibration_file_cancels_the_boards_error_as_auto_does(board):
    board.configure()
    board.set_calibration(EXAMPLE_CAL)
    volts = board.read().volts
    for channel, expected in enumerate((0.0, 2.5, -4.0)):
        assert volts[channel] == pytest.approx(expected, abs=TOLERANCE + VOLT_PER_COUNT)


def test_missing_calibration_file_is_error_11(board, tmp_path):
    board.set_calibration(":AUTO:")
    with pytest.raises(vordaq.Error) as caught:
        board.set_calibration(tmp_path / "missing.cal")
    error = caught.value
    assert (error.number, error.name) == (11, "VORDAQ_ERR_CAL_NOT_FOUND")
    assert error.text == "calibration file does not exist"
    assert error.call == "ADC_SetCal"
    assert board.status()[CAL_KIND] == 1  # the calibration in force stays


def test_nocal_board_refuses_a_file_but_takes_auto(boards_set):
    boards_set("0:8040:nocal:Bench board")
    with vordaq.open() as board:
        with pytest.raises(vordaq.Error) as caught:
            board.set_calibration(EXAMPLE_CAL)
        assert (caught.value.number, caught.value.name) == (6, "VORDAQ_ERR_NOT_SUPPORTED")
        board.set_calibration(":AUTO:")
        assert board.status()[CAL_KIND] == 1


def test_calibration_source_with_nul_is_refused_before_any_call(board):
    board.enable()
    with pytest.raises(ValueError):
        board.set_calibration(":AUTO:\0x")
    assert board.status()[ON] == 1


# ---- every method's error path: the board goes away after open() ----

METHODS = {
    "enable": lambda b: b.enable(),
    "disable": lambda b: b.disable(),
    "set_phase": lambda b: b.set_phase(5),
    "calibrate_frequency": lambda b: b.calibrate_frequency(),
    "status": lambda b: b.status(),
    "read": lambda b: b.read(),
    "configure": lambda b: b.configure(),
    "supports_calibration": lambda b: b.supports_calibration(),
    "set_calibration": lambda b: b.set_calibration(":NONE:"),
}


@pytest.mark.parametrize("method", METHODS.values(), ids=METHODS.keys())
@pytest.mark.parametrize(
    "index, later, number",
    [(None, "", 2), (None, "0:8040:cal:A;1:8040:cal:B", 3), (0, "1:8040:cal:B", 1)],
    ids=["only-none", "only-several", "index-gone"],
)
def test_every_method_raises_the_library_error(boards_set, method, index, later, number):
    boards_set("0:8040:cal:A")
    board = vordaq.open(index)
    boards_set(later)
    with pytest.raises(vordaq.Error) as caught:
        method(board)
    assert caught.value.number == number
    assert caught.value.name == vordaq.error_name(number)


def test_a_short_reply_is_an_error_not_zeros(board, monkeypatch):
    # read() and read_many() call GenericVendorRead through the function
    # object _ad_reader() makes.
    real = vordaq._board._ad_reader()

    def short(index, request, value, windex, length, buffer):
        result = real(index, request, value, windex, length, buffer)
        length._obj.value = 3  # the length goes by reference
        return result

    monkeypatch.setattr(vordaq._board, "_read_ad", short)
    for read in (board.read, lambda: board.read_many(2)):
        with pytest.raises(vordaq.ShortReplyError) as caught:
            read()
        error = caught.value
        assert isinstance(error, vordaq.Error)
        assert (error.received, error.wanted, error.number) == (3, 32, 0)
        assert "3 of 32 bytes" in str(error)
    monkeypatch.undo()
    # The buffer the short reply went into is used again, its length set back.
    assert len(board.read().counts) == 16


@pytest.mark.parametrize(
    "number, name",
    [(0, "VORDAQ_OK"), (8, "VORDAQ_ERR_TIMEOUT"), (4294967295, "VORDAQ_ERR_UNKNOWN")],
)
def test_error_names_and_texts_come_from_the_library(number, name):
    lib = vordaq.library()
    error = vordaq.Error._from_result(number, "Call")
    assert error.name == name == vordaq.error_name(number)
    assert error.text == lib.VordaqErrorText(number).decode()
    assert str(error) == f"Call: {error.text} ({name}, {number})"


def test_errors_survive_pickling():
    for error in (vordaq.Error._from_result(11, "ADC_SetCal"),
                  vordaq.ShortReplyError(0, "VORDAQ_OK", "success", "R-AD", 3, 32)):
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error)
        assert copy.args == error.args
