"""One A/D snapshot of the 16 channels (Snapshot), and how the package
makes them from the board's replies many thousand times a second."""

from __future__ import annotations

# _struct, not struct: the same Struct without the Python module's import.
from _struct import Struct

from . import _protocol as protocol
from ._numpy import numpy as _numpy
from ._values import VOLTS_PER_COUNT, _Value, set_field

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterator, Optional, Sequence, Tuple

_unpack_counts = Struct("<16H").unpack_from


class Snapshot(_Value):
    """One A/D snapshot of all 16 channels (index = channel).

    counts: the raw unsigned 16-bit counts. volts: count_to_volts of each.
    timestamp: time.time() when the reply came back (seconds since the epoch).

    A snapshot is also the sequence of its 16 volts: len(), snapshot[i] and
    iteration give volts, and numpy.asarray(snapshot) a float64 array of
    them, so numpy.array([snapshot, ...]) stacks snapshots into an (n, 16)
    array. numpy.asarray(snapshot.counts) gives the counts.
    """

    # The volts are worked out from the counts when first asked for (a
    # snapshot read in a loop costs little more than the call that reads it).
    __slots__ = ("counts", "_volts", "timestamp")
    _fields = ("counts", "volts", "timestamp")

    counts: Tuple[int, ...]
    timestamp: float

    def __init__(
        self, counts: Sequence[int], volts: Optional[Sequence[float]], timestamp: float
    ) -> None:
        set_field(self, "counts", tuple(counts))
        set_field(self, "_volts", None if volts is None else tuple(volts))
        set_field(self, "timestamp", timestamp)

    @property
    def volts(self) -> Tuple[float, ...]:
        """count_to_volts of each count (None given to the constructor: worked out from counts)."""
        try:
            volts = self._volts
        except AttributeError:
            volts = None  # made from a reply: the slot is left unset
        if volts is None:
            volts = tuple(map(_volts_of or _volts_table(), self.counts))
            _set_volts(self, volts)
        return volts  # type: ignore[no-any-return]

    @classmethod
    def from_reply(cls, reply: bytes, timestamp: float) -> "Snapshot":
        """The snapshot of a 32-byte R-AD reply: 16 counts, channel 0 first, low byte first."""
        if len(reply) != protocol.R_AD.length:
            raise ValueError(f"an A/D reply has {protocol.R_AD.length} bytes, not {len(reply)}")
        return _snapshot_of(reply, timestamp)

    def __len__(self) -> int:
        return len(self.volts)

    def __getitem__(self, channel: Any) -> Any:
        return self.volts[channel]

    def __iter__(self) -> Iterator[float]:
        return iter(self.volts)

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> Any:
        numpy = _numpy()
        return numpy.array(self.volts, dtype=numpy.float64 if dtype is None else dtype)


# Snapshots are made many thousand times a second: straight into their
# slots, the volts' left unset until they are asked for.
# The volts of each count are looked up in a table made when volts are first
# asked for (65 536 floats, about 2 MiB; the same values as count_to_volts).
_new_object = object.__new__
_set_counts = Snapshot.counts.__set__  # type: ignore[attr-defined]
_set_volts = Snapshot._volts.__set__  # type: ignore[attr-defined]
_set_timestamp = Snapshot.timestamp.__set__  # type: ignore[attr-defined]
_volts_of: Any = None


def _volts_table() -> Any:
    global _volts_of
    _volts_of = [c * VOLTS_PER_COUNT - 5.0 for c in range(1 << 16)].__getitem__
    return _volts_of


def _snapshot_of(reply: Any, timestamp: float) -> Snapshot:
    """The Snapshot of a 32-byte reply buffer (bytes or a ctypes array)."""
    counts = _unpack_counts(reply)
    snapshot = _new_object(Snapshot)
    _set_counts(snapshot, counts)
    _set_timestamp(snapshot, timestamp)
    return snapshot


def _volts_array(counts: Any) -> Any:
    """count_to_volts of every count of a NumPy array, at once, as float64: the same values exactly."""
    return counts * VOLTS_PER_COUNT - 5.0
