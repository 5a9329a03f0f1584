"""The package's read-only results: a board present (BoardInfo), a frequency
calibration read back (FrequencyCalibration), and counts to volts."""

from __future__ import annotations

from . import _protocol as protocol
from ._printable import printable
from ._record import record

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Optional, Tuple


class BoardInfo(record("BoardInfo", ("index", "product_id", "name", "compatible"))):
    """A board present: its device index, product ID, name, and whether the tool works with it."""

    __slots__ = ()

    def __str__(self) -> str:
        # The name is the board's own text: echoed escaped and cut short.
        text = f"{self.index}: 0x{self.product_id:04X} {printable(self.name)}"
        return text if self.compatible else text + " (not compatible)"


#: One count in volts: 10 / 65536 = 5 * 2**-15, exact in binary.
VOLTS_PER_COUNT = 10 / 65536


def count_to_volts(count: int) -> float:
    """Volts of an A/D count, as the tool computes them: ((count / 65536) * 2 - 1) * 5.

    Every step is exact in double precision, so this equals
    5 * (count - 32768) / 32768 and count * (10 / 65536) - 5, the form the
    package uses for many counts at once: -5.0 for 0, 0.0 for 0x8000,
    4.999847412109375 for 0xFFFF. It assumes the +-5 V range of the tool's
    configuration block, whatever range the board is set to.
    """
    return ((count / 65536) * 2 - 1) * 5


class _Value:
    """An immutable record of named fields (_fields): equality, hash, repr and pickling by value."""

    __slots__ = ()
    _fields: Tuple[str, ...] = ()

    def _values(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self._fields)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a {type(self).__name__} is read-only")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}: a {type(self).__name__} is read-only")

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._values() == other._values()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._fields)
        return f"{type(self).__name__}({fields})"

    def __reduce__(self) -> Any:
        return (self.__class__, self._values())


# Fields are set past the read-only __setattr__.
set_field = object.__setattr__


class FrequencyCalibration(_Value):
    """The four bytes xx yy hh ll of PYX_ELM's frequency calibration, read.

    enabled_before: xx is not 0 (PYX_ELM was on before the calibration).
    timed_out: yy is 1 (the calibration timed out; PYX_ELM is left off).
    divisor: hh ll, the divisor of the board's 12 MHz clock.
    tick_rate_hz: 12e6 / divisor, or None when the divisor is 0.
    divisor_bug: the divisor is 0x02FF, the firmware's known fault: calibrate again.
    raw: the four bytes as the board sent them.
    """

    __slots__ = ("enabled_before", "timed_out", "divisor", "tick_rate_hz", "divisor_bug", "raw")
    _fields = __slots__

    enabled_before: bool
    timed_out: bool
    divisor: int
    tick_rate_hz: Optional[float]
    divisor_bug: bool
    raw: bytes

    def __init__(
        self,
        enabled_before: bool,
        timed_out: bool,
        divisor: int,
        tick_rate_hz: Optional[float],
        divisor_bug: bool,
        raw: bytes,
    ) -> None:
        for name, value in zip(self.__slots__, (enabled_before, timed_out, divisor, tick_rate_hz,
                                                divisor_bug, raw)):
            set_field(self, name, value)

    @classmethod
    def from_reply(cls, reply: bytes) -> "FrequencyCalibration":
        """The result of a 4-byte R-CAL reply."""
        if len(reply) != protocol.R_CAL.length:
            raise ValueError(
                f"a calibration reply has {protocol.R_CAL.length} bytes, not {len(reply)}"
            )
        divisor = reply[2] << 8 | reply[3]
        return cls(
            enabled_before=reply[0] != 0,
            timed_out=reply[1] == 1,
            divisor=divisor,
            tick_rate_hz=protocol.CLOCK_HZ / divisor if divisor else None,
            divisor_bug=divisor == protocol.BUG_DIVISOR,
            raw=bytes(reply),
        )
