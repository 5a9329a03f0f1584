"""Per-channel statistics of a block of snapshots, as vordaq stats gives them.

The arithmetic is the client's (acquire/stats.cpp), step for step, so that
both give the same figures for the same counts: the sums n, sum and sum of
squares are exact integers; then, in double precision and in this order,
mean = sum / n, variance = (n * sumsq - sum**2) / (n * n) (the numerator
exact, then converted), noise = sqrt(variance), volts as count_to_volts
computes them, bits = 16 - log2(span), at most 16.
"""

from __future__ import annotations

import math

from ._numpy import numpy as _numpy

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, List, Tuple

#: The statistics by the names the client's csv headers and json keys use,
#: in the order it lists them.
NAMES = (
    "count",
    "mean_count",
    "mean_v",
    "min_v",
    "max_v",
    "pp_v",
    "noise_v",
    "noise_lsb",
    "pp_lsb",
    "effective_bits",
    "noise_free_bits",
)

# Counts to volts is linear with an exact step, 10 V over 65536 counts (a
# power of two times 10), so a spread in counts turns into volts exactly as
# the client turns it.
_VOLTS_PER_COUNT = 10 / 65536

# Rows summed at a time: int64 sums of squares of up to 2**32 each stay
# exact for far more rows than this; the totals are Python ints.
_CHUNK_ROWS = 1 << 20


def _volts(count: float) -> float:
    # The client's MeanToVolts and board::CountToVolts, ((c * 2**-16) * 2 - 1) * 5:
    # dividing by 65536 is that multiplication exactly.
    return ((count / 65536) * 2 - 1) * 5


def _bits(span_in_counts: float) -> float:
    # A span below one count is full resolution.
    return 16.0 if span_in_counts < 1 else min(16.0, 16.0 - math.log2(span_in_counts))


class Statistics:
    """The statistics of each of the 16 channels of a block (Block.stats()).

    Each attribute is a NumPy array of 16, channel 0 first:

    count: int64, the snapshots used (the block's length, for every channel).
    mean_count: float64, the mean count.
    mean_v: the mean in volts (as count_to_volts).
    min_v, max_v: the volts of the lowest and the highest count.
    pp_v: peak to peak in volts, max_v - min_v.
    noise_v: the RMS noise in volts: the population standard deviation.
    noise_lsb: the same in counts.
    pp_lsb: peak to peak in counts, highest - lowest.
    effective_bits: 16 - log2(noise_lsb), at most 16.
    noise_free_bits: 16 - log2(pp_lsb), at most 16.

    The figures are the ones vordaq stats writes for the same counts, to
    the last bit. NAMES lists the attributes in the client's order.
    """

    __slots__ = NAMES
    NAMES = NAMES

    count: Any
    mean_count: Any
    mean_v: Any
    min_v: Any
    max_v: Any
    pp_v: Any
    noise_v: Any
    noise_lsb: Any
    pp_lsb: Any
    effective_bits: Any
    noise_free_bits: Any

    def __repr__(self) -> str:
        return f"<vordaq.Statistics of {int(self.count[0])} snapshots, 16 channels>"


def statistics(counts: Any) -> Statistics:
    """The Statistics of an (n, 16) array of counts; n must be at least 1."""
    numpy = _numpy()

    counts = numpy.asarray(counts)
    if counts.ndim != 2 or counts.shape[1] != 16:
        raise ValueError(f"counts of shape {counts.shape}, not (n, 16)")
    n = int(counts.shape[0])
    if n == 0:
        raise ValueError("an empty block has no statistics: it holds no snapshot")
    sums = [0] * 16
    squares = [0] * 16
    for start in range(0, n, _CHUNK_ROWS):
        chunk = counts[start:start + _CHUNK_ROWS].astype(numpy.int64)
        for channel, value in enumerate(chunk.sum(axis=0).tolist()):
            sums[channel] += value
        for channel, value in enumerate((chunk * chunk).sum(axis=0).tolist()):
            squares[channel] += value
    lows: List[int] = counts.min(axis=0).tolist()
    highs: List[int] = counts.max(axis=0).tolist()

    columns: Tuple[List[float], ...] = tuple([] for _ in NAMES[1:])
    nd = float(n)
    for channel in range(16):
        total, low, high = sums[channel], lows[channel], highs[channel]
        mean = float(total) / nd
        # n * sum(x^2) - (sum x)^2 = n^2 * variance, exact in integers:
        # never negative, and 0 for a constant input.
        scaled = n * squares[channel] - total * total
        noise_lsb = math.sqrt(float(scaled) / (nd * nd))
        min_v = _volts(low)
        max_v = _volts(high)
        pp_lsb = float(high - low)
        row = (
            mean,
            _volts(mean),
            min_v,
            max_v,
            max_v - min_v,
            noise_lsb * _VOLTS_PER_COUNT,
            noise_lsb,
            pp_lsb,
            _bits(noise_lsb),
            _bits(pp_lsb),
        )
        for column, value in zip(columns, row):
            column.append(value)

    result = Statistics.__new__(Statistics)
    object.__setattr__(result, "count", numpy.full(16, n, dtype=numpy.int64))
    for name, column in zip(NAMES[1:], columns):
        object.__setattr__(result, name, numpy.array(column, dtype=numpy.float64))
    return result
