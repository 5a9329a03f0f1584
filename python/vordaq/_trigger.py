"""A trigger on one channel's level, and the captures it starts: the same rule
as every other program of the project that records from a level crossing
(acquire/trigger.h).

A rising trigger is armed once a snapshot is below level - hysteresis and
fires at the first later snapshot at or above level; a falling trigger is
armed once a snapshot is above level + hysteresis and fires at the first
later one at or below level; either fires on whichever comes first. A signal
that starts above the level does not fire a rising trigger: it must first be
seen below it. The trigger is judged on the channel's volts as the tool
computes them from the count (count_to_volts).

Imported with the first triggered run (or the first use of vordaq.Trigger),
not with the package. tests/acquire/trigger_cases.json holds the cases both
test suites check.
"""

from __future__ import annotations

import math
import numbers
from _collections import deque
from _operator import index as _as_index

from . import _protocol as protocol
from ._values import _Value, set_field

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, List, Optional, Tuple

#: The edges a trigger fires on.
EDGES = ("rising", "falling", "either")

#: The largest level, in volts either way, and the largest hysteresis.
MAX_LEVEL = 5.0
MAX_HYSTERESIS = 2 * MAX_LEVEL

_DIGITS = frozenset("0123456789")


def _decimal(text: str, signed: bool) -> Optional[float]:
    """A decimal as the command line writes it: digits, one point at most, no
    exponent, no "inf" or "nan", a sign only when signed. None when not one."""
    digits = text[1:] if signed and text[:1] in ("-", "+") else text
    if not digits or digits.count(".") > 1 or not set(digits) - {"."} <= _DIGITS:
        return None
    if digits == ".":
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def _real(value: object, what: str) -> float:
    """A finite real number as a float; bool and non-numbers refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} is a number of volts, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{what} is a finite number of volts, not {number!r}")
    return number


class Trigger(_Value):
    """A level trigger on one channel, for Board.read_many() and Board.stream().

    channel: 0 to 15. level: volts, from -5 to 5. edge: "rising" (armed
    below level - hysteresis, fires at the first later snapshot at or above
    level), "falling" (the mirror: armed above level + hysteresis, fires at
    or below level) or "either" (whichever comes first). hysteresis: volts,
    0 to 10 (0: armed by any snapshot on the other side of the level).

    A channel that is not an integer (a bool included), a level or
    hysteresis that is not a real number, or an edge that is not a str, is
    a TypeError; a value outside its range, or an edge not one of the
    three, is a ValueError. Read-only, compared and hashed by value.
    """

    __slots__ = ("channel", "level", "edge", "hysteresis")
    _fields = __slots__

    channel: int
    level: float
    edge: str
    hysteresis: float

    def __init__(
        self, channel: int, level: float, edge: str = "rising", hysteresis: float = 0.0
    ) -> None:
        if isinstance(channel, bool):
            raise TypeError("the trigger's channel is an integer, not a bool")
        try:
            channel = _as_index(channel)
        except TypeError:
            raise TypeError(
                f"the trigger's channel is an integer, not {type(channel).__name__}"
            ) from None
        if not 0 <= channel < protocol.CHANNELS:
            raise ValueError(
                f"the trigger's channel is 0 to {protocol.CHANNELS - 1}, not {channel}"
            )
        if not isinstance(edge, str):
            raise TypeError(f"the trigger's edge is a str, not {type(edge).__name__}")
        if edge not in EDGES:
            raise ValueError(f"the trigger's edge is 'rising', 'falling' or 'either', not {edge!r}")
        checked_level = _real(level, "the trigger's level")
        if abs(checked_level) > MAX_LEVEL:
            raise ValueError(f"the trigger's level is -5 to 5 volts, not {checked_level!r}")
        checked_hysteresis = _real(hysteresis, "the trigger's hysteresis")
        if not 0 <= checked_hysteresis <= MAX_HYSTERESIS:
            raise ValueError(
                f"the trigger's hysteresis is 0 to 10 volts, not {checked_hysteresis!r}"
            )
        set_field(self, "channel", channel)
        set_field(self, "level", checked_level)
        set_field(self, "edge", edge)
        set_field(self, "hysteresis", checked_hysteresis)

    @classmethod
    def parse(cls, text: str) -> "Trigger":
        """The trigger of the command-line client's text, CHANNEL:EDGE:VOLTS[:HYSTERESIS].

        As vordaq read --trigger takes it ("0:rising:1.5", "3:falling:-2:0.1"):
        the channel 0 to 15 in decimal digits, the edge in lower case, the
        level a decimal (an optional sign, one point at most, no exponent)
        from -5 to 5, the hysteresis an unsigned decimal from 0 to 10
        (default 0). ValueError, saying which field is wrong, otherwise;
        TypeError for text that is not a str.
        """
        if not isinstance(text, str):
            raise TypeError(f"a trigger's text is a str, not {type(text).__name__}")
        fields = text.split(":")
        if not 3 <= len(fields) <= 4:
            raise ValueError("a trigger is CHANNEL:EDGE:VOLTS[:HYSTERESIS] (0:rising:1.5)")
        channel = fields[0]
        # Decimal digits only: no sign, no spaces, no other scripts' digits.
        digits = 1 <= len(channel) <= 2 and set(channel) <= _DIGITS
        if not digits or int(channel) >= protocol.CHANNELS:
            raise ValueError("the trigger's channel is not 0 to 15")
        if fields[1] not in EDGES:
            raise ValueError("the trigger's edge is not rising, falling or either")
        level = _decimal(fields[2], True)
        if level is None or abs(level) > MAX_LEVEL:
            raise ValueError("the trigger's level is not a decimal number of volts from -5 to 5")
        hysteresis = 0.0
        if len(fields) == 4:
            value = _decimal(fields[3], False)
            if value is None or value > MAX_HYSTERESIS:
                raise ValueError(
                    "the trigger's hysteresis is not a decimal number of volts from 0 to 10"
                )
            hysteresis = value
        return cls(int(channel), level, fields[1], hysteresis)


class TriggerTimeout(TimeoutError):
    """No trigger within timeout_s of the start of a triggered read_many() or stream().

    trigger: the Trigger waited for; timeout_s: the time-out, in seconds.
    """

    trigger: Trigger
    timeout_s: float

    def __init__(self, trigger: Trigger, timeout_s: float) -> None:
        # One argument for TimeoutError: two would be taken as errno and strerror.
        super().__init__(
            f"no trigger within {timeout_s:g} s ({trigger.edge} through {trigger.level:g} V "
            f"on channel {trigger.channel})"
        )
        self.trigger = trigger
        self.timeout_s = timeout_s

    def __reduce__(self) -> Any:
        return (self.__class__, (self.trigger, self.timeout_s))


# The package's own names, as help(), repr() of the classes and pickles show them.
for _defined in (Trigger, TriggerTimeout):
    _defined.__module__ = "vordaq"
del _defined


# The captures' states.
WAITING, CAPTURING, DONE = "waiting", "capturing", "done"


class Detector:
    """The arming and firing of a trigger on its channel's volts."""

    __slots__ = ("level", "armed_below", "armed_above", "rising", "falling", "_rises", "_falls")

    def __init__(self, trigger: Trigger) -> None:
        self.level = trigger.level
        # The same double operations as the C++ rule's.
        self.armed_below = trigger.level - trigger.hysteresis
        self.armed_above = trigger.level + trigger.hysteresis
        self._rises = trigger.edge != "falling"
        self._falls = trigger.edge != "rising"
        self.rising = False  # seen below level - hysteresis
        self.falling = False  # seen above level + hysteresis

    def offer(self, volts: float) -> bool:
        """True when this snapshot fires the trigger; firing disarms."""
        # Firing is judged before arming: the snapshot that arms cannot also
        # fire (it is on the other side of the level).
        if (self.rising and volts >= self.level) or (self.falling and volts <= self.level):
            self.rising = self.falling = False
            return True
        if self._rises and volts < self.armed_below:
            self.rising = True
        if self._falls and volts > self.armed_above:
            self.falling = True
        return False

    def disarm(self) -> None:
        self.rising = self.falling = False


class Capture:
    """The captures of a run of snapshots, as acquire::TriggeredCapture keeps them.

    pre: at most this many snapshots before the trigger (only those taken
    since the previous capture ended: none is invented). count: from the
    trigger snapshot on, this many (the trigger's included); duration_ns:
    those whose elapsed since the trigger is under it; both: whichever ends
    first; neither: the trigger snapshot alone. captures: this many captures,
    then the state is DONE (0: until the caller stops). After each capture
    the trigger is armed afresh.
    """

    __slots__ = ("trigger", "detector", "pre", "count", "duration_ns", "captures", "state", "capture",
                 "zero_ns", "_held", "_kept")

    def __init__(
        self,
        trigger: Trigger,
        pre: int = 0,
        count: Optional[int] = None,
        duration_ns: Optional[float] = None,
        captures: int = 1,
    ) -> None:
        self.trigger = trigger
        self.detector = Detector(trigger)
        self.pre = pre
        self.count = count
        self.duration_ns = duration_ns
        self.captures = captures
        self.state = WAITING
        #: Captures begun so far (the one in progress included).
        self.capture = 0
        #: The trigger snapshot's elapsed, of the capture in progress or the last one.
        self.zero_ns = 0
        self._held: Any = deque(maxlen=pre)  # (item, elapsed_ns), oldest first
        self._kept = 0

    def _end(self) -> None:
        self.state = DONE if self.captures and self.capture >= self.captures else WAITING
        self.detector.disarm()
        self._held.clear()

    def offer(
        self, elapsed_ns: int, volts: float, item: Any
    ) -> List[Tuple[Any, int, int]]:
        """Offer the next snapshot: its elapsed time, the trigger channel's volts, and
        anything that stands for it (item).

        Returns the snapshots kept by this offer, in order, as (item, elapsed
        relative to the trigger snapshot's, capture number from 1): the held
        ones and the trigger's at a trigger, this one during a capture, none
        otherwise.
        """
        if self.state == DONE:
            return []
        if self.state == CAPTURING:
            if self.duration_ns is not None and elapsed_ns - self.zero_ns >= self.duration_ns:
                self._end()  # this snapshot is past the capture: it may start the next
                if self.state == DONE:
                    return []
            else:
                self._kept += 1
                if self.count is not None and self._kept >= self.count:
                    self._end()
                return [(item, elapsed_ns - self.zero_ns, self.capture)]
        if not self.detector.offer(volts):
            if self.pre:
                self._held.append((item, elapsed_ns))
            return []
        # The trigger: the held snapshots go out first, then this one.
        self.capture += 1
        self.state = CAPTURING
        self.zero_ns = elapsed_ns
        zero, capture = elapsed_ns, self.capture
        kept = [(held, at - zero, capture) for held, at in self._held]
        self._held.clear()
        kept.append((item, 0, capture))
        self._kept = 1
        # With neither a count nor a duration a capture is its trigger snapshot.
        one = self.count is None and self.duration_ns is None
        if one or (self.count is not None and self._kept >= self.count):
            self._end()
        return kept
