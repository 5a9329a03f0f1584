"""A run of snapshots as NumPy arrays (Block), as Board.read_many makes it."""

from __future__ import annotations

from _operator import index as _as_index

from . import _stats
from ._snapshot import Snapshot
from ._stats import Statistics

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterator


class Block:
    """Snapshots taken one after the other, as NumPy arrays (made by Board.read_many).

    counts: uint16, shape (n, 16), the raw counts (row = snapshot, column = channel).
    volts: float64, shape (n, 16), count_to_volts of each count, exactly.
    timestamps: float64, shape (n,), time.time() when each reply came back.
    elapsed: float64, shape (n,), seconds since the block's first snapshot
    on the monotonic clock (0.0 for the first); in a triggered run's block,
    since the trigger snapshot (0.0 at it, negative before it).
    skipped: int, the slots of a paced run passed over because their time
    went by during a stall (0 without a pace), as vordaq read reports them.
    A run that ended at its duration_s has n + skipped == its slots, those
    due before the duration (100 for rate_hz=100, duration_s=1), a stall
    past the last slot included.

    A Block of vordaq.load() holds a file's lines instead: its counts, their
    volts, its UTC timestamps as seconds since 1970, its elapsed_s, and
    skipped 0.

    len(block) is n; block[i] is the Snapshot of row i (negative i counts
    from the end); iterating gives the snapshots in order.
    """

    __slots__ = ("counts", "volts", "timestamps", "elapsed", "skipped")

    def __init__(
        self, counts: Any, volts: Any, timestamps: Any, elapsed: Any, skipped: int = 0
    ) -> None:
        self.counts = counts
        self.volts = volts
        self.timestamps = timestamps
        self.elapsed = elapsed
        self.skipped = skipped

    def __len__(self) -> int:
        return int(self.counts.shape[0])

    def __getitem__(self, row: int) -> Snapshot:
        if isinstance(row, bool):
            raise TypeError("a row is an integer, not a bool")
        row = _as_index(row)
        n = len(self)
        if not -n <= row < n:
            raise IndexError(f"row {row} of a block of {n}")
        return Snapshot(
            self.counts[row].tolist(), self.volts[row].tolist(), float(self.timestamps[row])
        )

    def __iter__(self) -> Iterator[Snapshot]:
        for row in range(len(self)):
            yield self[row]

    def __repr__(self) -> str:
        return f"<vordaq.Block of {len(self)} snapshots>"

    def stats(self) -> Statistics:
        """The statistics of each channel over the block, as vordaq stats gives them.

        A Statistics whose attributes count, mean_count, mean_v, min_v,
        max_v, pp_v, noise_v, noise_lsb, pp_lsb, effective_bits and
        noise_free_bits are NumPy arrays of 16, channel 0 first, with the
        client's figures for the same counts: exact integer sums, then the
        same double operations in the same order. ValueError for an empty block.
        """
        return _stats.statistics(self.counts)

    def to_dataframe(self) -> Any:
        """The block as a pandas DataFrame, one row per snapshot.

        Columns: timestamp (datetime64[ns, UTC], to the microsecond),
        elapsed_s (float64), count_0 to count_15 (uint16), volts_0 to
        volts_15 (float64): the client's csv columns. pandas is imported
        here; without it, ImportError saying how to install it.
        """
        from ._recording import block_to_dataframe

        return block_to_dataframe(self)
