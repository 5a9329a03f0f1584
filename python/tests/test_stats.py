"""Block.stats(): the per-channel statistics of vordaq stats, against the
cases the client's tests read too (tests/cli/stats_cases.json), blocks of
known counts worked out by hand, and a block read from the simulated board."""

from __future__ import annotations

import json
import math

import numpy
import pytest

import vordaq
from conftest import SOURCE_DIR

CASES = json.loads((SOURCE_DIR / "tests" / "cli" / "stats_cases.json").read_text())
NAMES = ("count", "mean_count", "mean_v", "min_v", "max_v", "pp_v", "noise_v", "noise_lsb",
         "pp_lsb", "effective_bits", "noise_free_bits")
THROUGH_LOG2 = ("effective_bits", "noise_free_bits")


def block_of(counts):
    """A Block of these (n, 16) counts, as read_many makes one."""
    counts = numpy.asarray(counts, dtype=numpy.uint16)
    n = counts.shape[0]
    return vordaq.Block(counts, counts * (10 / 65536) - 5.0, numpy.zeros(n), numpy.zeros(n))


def sequence(runs):
    return [count for count, times in runs for _ in range(times)]


def cases_block():
    """Case c % cases on channel c, as the client's test scripts them."""
    sequences = [sequence(case["runs"]) for case in CASES["cases"]]
    return block_of(numpy.array([sequences[c % len(sequences)] for c in range(16)]).T)


def test_the_names_are_the_clients_in_its_order():
    assert vordaq.Statistics.NAMES == NAMES
    stats = block_of(numpy.full((3, 16), 0x8000)).stats()
    for name in NAMES:
        value = getattr(stats, name)
        assert isinstance(value, numpy.ndarray) and value.shape == (16,), name
        assert value.dtype == (numpy.int64 if name == "count" else numpy.float64), name


def test_every_case_is_a_run_of_the_same_length():
    # The cases share channels of one block: a case of another length would
    # be checked against figures of a block it is not in.
    assert len(CASES["cases"]) >= 5
    for case in CASES["cases"]:
        assert len(sequence(case["runs"])) == CASES["snapshots"], case["name"]


@pytest.mark.parametrize("channel", range(16))
def test_the_figures_are_the_clients_for_the_shared_cases(channel):
    case = CASES["cases"][channel % len(CASES["cases"])]
    stats = cases_block().stats()
    for name in NAMES:
        got = getattr(stats, name)[channel]
        expected = case["expect"][name]
        if name in THROUGH_LOG2:
            assert got == pytest.approx(expected, abs=1e-12), (case["name"], name)
        else:
            # Exact: the same double, hence the same shortest text as the client's csv.
            assert got == expected and repr(float(got)) == repr(float(expected)), (case["name"], name)


# Worked by hand: (counts of one channel, mean_count, noise_lsb, pp_lsb,
# effective_bits, noise_free_bits).
HAND_WORKED = [
    pytest.param([0x8123] * 40, 0x8123, 0.0, 0, 16.0, 16.0, id="constant"),
    pytest.param([32768, 32770] * 20, 32769, 1.0, 2, 16.0, 15.0, id="two_levels"),
    pytest.param([32768] * 99 + [32868], 32769, math.sqrt(99), 100,
                 16 - math.log2(math.sqrt(99)), 16 - math.log2(100), id="one_outlier"),
    pytest.param([1000, 1000, 1000, 1001], 1000.25, math.sqrt(3) / 4, 1, 16.0, 16.0,
                 id="noise_below_one_count_caps_both_bits"),
    pytest.param([7], 7, 0.0, 0, 16.0, 16.0, id="one_snapshot"),
]


@pytest.mark.parametrize("counts,mean,noise,pp,effective,noise_free", HAND_WORKED)
def test_hand_worked_figures(counts, mean, noise, pp, effective, noise_free):
    # The channel under test is channel 5; the others hold 0x8000.
    rows = numpy.full((len(counts), 16), 0x8000)
    rows[:, 5] = counts
    stats = block_of(rows).stats()
    assert stats.count.tolist() == [len(counts)] * 16
    assert stats.mean_count[5] == mean
    assert stats.noise_lsb[5] == noise
    assert stats.pp_lsb[5] == pp
    assert stats.effective_bits[5] == pytest.approx(effective, abs=1e-12)
    assert stats.noise_free_bits[5] == pytest.approx(noise_free, abs=1e-12)
    assert stats.effective_bits.max() <= 16 and stats.noise_free_bits.max() <= 16
    # Volts: the extremes as count_to_volts gives them, the spreads at
    # 10 V per 65536 counts, the mean on the same line as the counts.
    assert stats.min_v[5] == vordaq.count_to_volts(min(counts))
    assert stats.max_v[5] == vordaq.count_to_volts(max(counts))
    assert stats.pp_v[5] == stats.max_v[5] - stats.min_v[5]
    assert stats.noise_v[5] == noise * 10 / 65536
    assert stats.mean_v[5] == pytest.approx(5 * (mean - 32768) / 32768, abs=1e-15)
    # The channels at 0x8000: 0 V, no noise.
    assert stats.mean_v[0] == 0.0 and stats.noise_v[0] == 0.0 and stats.pp_lsb[0] == 0.0


def test_a_long_constant_run_has_no_noise_at_all():
    # Sums of floating-point squares would leave a residue; exact sums do not.
    rows = numpy.full((3_000_000, 16), 0xFFFF, dtype=numpy.uint16)
    stats = block_of(rows).stats()
    assert stats.noise_lsb.tolist() == [0.0] * 16
    assert stats.mean_count.tolist() == [65535.0] * 16
    rows[-1, 3] = 0xFFFE
    n = 3_000_000
    assert block_of(rows).stats().noise_lsb[3] == math.sqrt((n - 1) / (n * n))


def test_a_block_larger_than_one_chunk_sums_every_row():
    rows = numpy.zeros(((1 << 20) + 3, 16), dtype=numpy.uint16)
    rows[-1] = 0xFFFF  # in the last, short chunk
    stats = block_of(rows).stats()
    assert stats.count[0] == (1 << 20) + 3
    assert stats.mean_count[0] == 65535 / ((1 << 20) + 3)
    assert stats.pp_lsb[0] == 65535


def test_an_empty_block_is_a_value_error():
    empty = block_of(numpy.zeros((0, 16)))
    with pytest.raises(ValueError, match="empty block"):
        empty.stats()


def test_a_block_read_from_the_board(board):
    block = board.read_many(200)
    stats = block.stats()
    assert stats.count.tolist() == [200] * 16
    counts = block.counts.astype(numpy.float64)
    # NumPy's own figures agree to rounding: the population standard deviation.
    assert numpy.allclose(stats.mean_count, counts.mean(axis=0), rtol=0, atol=1e-9)
    assert numpy.allclose(stats.noise_lsb, counts.std(axis=0), rtol=1e-12, atol=1e-9)
    assert numpy.array_equal(stats.min_v, block.volts.min(axis=0))
    assert numpy.array_equal(stats.max_v, block.volts.max(axis=0))
    assert (stats.min_v <= stats.mean_v).all() and (stats.mean_v <= stats.max_v).all()
    assert "200 snapshots" in repr(stats)
