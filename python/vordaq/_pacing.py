"""The pacing of a run of snapshots, the same rule as every other program of
the project that acquires over time (acquire/pacing.h): snapshot k is due at
start + k * interval on the monotonic clock, a snapshot whose time has passed
during a stall is skipped (not taken back to back), and a run ends at its
count or its duration, whichever comes first. The first snapshot is taken at
once. Sleeping is the caller's; this only decides which slot comes next and
whether the run is over. Times are integer nanoseconds.

tests/acquire/pacing_cases.json holds the cases both test suites check.
"""

from __future__ import annotations

import math
import numbers
import operator

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional, Tuple

#: The fastest pace a run takes, in snapshots a second.
MAX_RATE_HZ = 1_000_000

_NS = 1_000_000_000


def next_slot(elapsed_ns: int, interval_ns: int, slot: int) -> int:
    """The slot to wait for, given the time since the start and the slot due next.

    That slot when its time has not passed, else the first whose time has
    not (rounding up). With no interval (0), slot itself.
    """
    if interval_ns <= 0 or elapsed_ns <= slot * interval_ns:
        return slot
    return -(-elapsed_ns // interval_ns)


class Pacer:
    """Which slot comes next in a run, and when the run is over.

    interval_ns: the pace (0: as fast as the board answers). count: at most
    this many snapshots (None: no limit). duration_ns: no snapshot due at or
    after this time since the start (None: no limit).
    """

    __slots__ = ("interval_ns", "count", "duration_ns", "taken", "skipped", "_slot", "_over")

    def __init__(
        self, interval_ns: int = 0, count: Optional[int] = None, duration_ns: Optional[int] = None
    ) -> None:
        self.interval_ns = interval_ns
        self.count = count
        self.duration_ns = duration_ns
        #: Snapshots granted so far, and slots passed over after stalls
        #: (those of a stall past the last snapshot of a run that ends at its
        #: duration included, once next() has said the run is over).
        self.taken = 0
        self.skipped = 0
        self._slot = 0
        self._over = False

    def next(self, elapsed_ns: int) -> Optional[int]:
        """The slot of the next snapshot, given the time since the run's start, or None when the run is over.

        Over: count snapshots were granted, or the slot's time is not before
        the duration (with no interval: the elapsed time is not). A positive
        duration always grants slot 0, however late the first call. The
        snapshot is due at due_at(slot) after the start.
        """
        if self._over or (self.count is not None and self.taken >= self.count):
            return None
        slot = 0
        if self.taken > 0:
            slot = next_slot(elapsed_ns, self.interval_ns, self._slot + 1)
        if self.duration_ns is not None:
            at = slot * self.interval_ns if self.interval_ns > 0 else elapsed_ns
            # A positive duration always takes slot 0, however late the first
            # call comes: a run asked for gives at least one snapshot.
            first = self.taken == 0 and self.duration_ns > 0
            if not first and at >= self.duration_ns:
                self._over = True
                # The slots due before the duration that a stall after the
                # last snapshot passed over are skipped too.
                if self.interval_ns > 0 and self.taken > 0:
                    slots = -(-self.duration_ns // self.interval_ns)
                    self.skipped += max(0, slots - (self._slot + 1))
                return None
        if self.taken > 0:
            self.skipped += slot - (self._slot + 1)
        self._slot = slot
        self.taken += 1
        return slot

    def due_at(self, slot: int) -> int:
        """When the slot's snapshot is due, in nanoseconds since the start."""
        return slot * self.interval_ns

    @property
    def back_to_back(self) -> Optional[int]:
        """The count when the run is exactly that many snapshots as fast as the board answers
        (no interval, no duration), else None."""
        if self.interval_ns == 0 and self.duration_ns is None:
            return self.count
        return None


def _seconds(value: object, what: str) -> float:
    """A positive, finite number of seconds (or hertz) as a float; bool and non-numbers refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} is a number, not {type(value).__name__}")
    number = float(value)
    if not (math.isfinite(number) and number > 0):
        raise ValueError(f"{what} is a finite number above 0, not {number!r}")
    return number


def limits(
    rate_hz: object = None,
    interval_s: object = None,
    count: object = None,
    duration_s: object = None,
) -> Tuple[int, Optional[int], Optional[int]]:
    """(interval_ns, count, duration_ns) of a run's arguments, checked.

    rate_hz and interval_s are two ways to give the pace; at most one is
    allowed. Neither: as fast as the board answers. A pace faster than
    MAX_RATE_HZ, a count below 1, and a rate, interval or duration that is
    not a finite number above 0 are ValueErrors; a bool or a value of the
    wrong kind is a TypeError.
    """
    if rate_hz is not None and interval_s is not None:
        raise ValueError("give the pace as rate_hz or as interval_s, not both")
    interval_ns = 0
    if rate_hz is not None:
        rate = _seconds(rate_hz, "rate_hz")
        if rate > MAX_RATE_HZ:
            raise ValueError(f"rate_hz is at most {MAX_RATE_HZ}, not {rate!r}")
        period = _NS / rate
        if not math.isfinite(period):
            raise ValueError(f"rate_hz {rate!r} is too slow to pace")
        # 1 / rate seconds rounded up to the nanosecond, as vordaq read
        # rounds it, so that a duration of whole periods holds exactly that
        # many: 333333334 ns at 3 Hz, 3 snapshots in a second (333333333
        # would let a fourth in at 0.999999999 s). Worked out in integers from
        # the float's exact value, numerator / denominator.
        numerator, denominator = rate.as_integer_ratio()
        interval_ns = max(-(-_NS * denominator // numerator), 1)
    elif interval_s is not None:
        seconds = _seconds(interval_s, "interval_s")
        nanoseconds = seconds * _NS
        if not math.isfinite(nanoseconds):
            raise ValueError(f"interval_s {seconds!r} is too long to pace")
        interval_ns = round(nanoseconds)
        if interval_ns < _NS // MAX_RATE_HZ:
            raise ValueError(
                f"interval_s is at least {1 / MAX_RATE_HZ} (1 000 000 a second), not {seconds!r}"
            )
    checked_count = None
    if count is not None:
        if isinstance(count, bool):
            raise TypeError("count is an integer, not a bool")
        checked_count = operator.index(count)  # type: ignore[arg-type]
        if checked_count < 1:
            raise ValueError(f"count is at least 1 (None: no limit), not {checked_count}")
    duration_ns = None
    if duration_s is not None:
        duration = _seconds(duration_s, "duration_s")
        # Beyond what a float holds in nanoseconds, a duration is no limit at all.
        duration_ns = round(duration * _NS) if duration * _NS < 2.0**1023 else None
    return interval_ns, checked_count, duration_ns
