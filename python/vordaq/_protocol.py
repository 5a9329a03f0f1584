"""The board's facts that the package relies on, as the tool states them.

The 0xC2 transfer table, the board clock and the bug divisor mirror
protocol/c2_transfers.h, the product ID ranges protocol/board_text.h, and
DEVICE_INDEX_ONLY the library's header; the package's tests compare them
with those headers.
"""

from __future__ import annotations

from ._record import record

#: The vendor request code of every transfer below (decimal 194).
REQUEST_C2 = 0xC2

#: The device index that addresses the one board present.
DEVICE_INDEX_ONLY = -3

#: The device indices a board can have (bits of the GetDevices mask).
INDICES = range(8)


class Transfer(record("Transfer", ("device_to_host", "value", "index", "length"))):
    """One transfer of request 0xC2: direction, USB setup value and index, data length.

    For W-PHASE, index is only the lowest: the phase gives the index.
    """

    __slots__ = ()


W_OFF = Transfer(False, 0, 0, 0)
W_ON = Transfer(False, 0, 1, 0)
W_PHASE = Transfer(False, 0, 0, 1)
R_CAL = Transfer(True, 0, 1, 4)
R_STATUS = Transfer(True, 0, 0, 16)
R_AD = Transfer(True, 0, 0, 32)

PHASE_MIN = 0
PHASE_MAX = 999

CHANNELS = 16

#: The product IDs of the boards the tool works with, both ends included.
COMPATIBLE_PRODUCT_IDS = ((0x8040, 0x8044), (0x8140, 0x8144))

#: The tool's A/D configuration block: every channel at range code 3 (+-5 V),
#: averaging exponent 5, conversion clock 0x00F0.
TOOL_CONFIG_BLOCK = bytes([0x03] * 16 + [0x00, 0x05, 0xF0, 0x00, 0x00])

CONFIG_LENGTH = 21

#: The capacity of the name buffer passed to QueryDeviceInfo.
NAME_CAPACITY = 256

#: The clock whose divisor the frequency calibration returns, in Hz.
CLOCK_HZ = 12e6

#: The divisor that means the calibration hit the firmware's known fault and
#: should be issued again.
BUG_DIVISOR = 0x02FF


def is_compatible(product_id: int) -> bool:
    """True exactly when product_id is 0x8040 to 0x8044 or 0x8140 to 0x8144."""
    return any(low <= product_id <= high for low, high in COMPATIBLE_PRODUCT_IDS)
