"""The package's errors: a failed library call (Error) and a short reply
(ShortReplyError), named and worded by the library itself."""

from __future__ import annotations

# _operator, not operator: the same functions without the Python module's import.
from _operator import index as _as_index

from ._library import library

#: The largest uint32, the top of the library's result numbers and lengths.
U32_MAX = 0xFFFFFFFF


def _result_number(number: int) -> int:
    # A result number is a uint32: checked, not wrapped into range.
    if isinstance(number, bool):
        raise TypeError("a result number is an integer, not a bool")
    number = _as_index(number)
    if not 0 <= number <= U32_MAX:
        raise ValueError(f"a result number is 0 to {U32_MAX}, not {number}")
    return number


def error_name(number: int) -> str:
    """The library's name for a result number ("VORDAQ_ERR_TIMEOUT", ...)."""
    return library().VordaqErrorName(_result_number(number)).decode("ascii", "replace")


def error_text(number: int) -> str:
    """The library's short text for a result number ("the transfer did not complete in time")."""
    return library().VordaqErrorText(_result_number(number)).decode("ascii", "replace")


class Error(Exception):
    """A device library call failed.

    Attributes:
        number: the library's result number (see docs/library.md).
        name: its name, as the library's header spells it.
        text: the library's text for it.
        call: what failed: the C function and, for 0xC2 transfers, which one.
    """

    number: int
    name: str
    text: str
    call: str

    def __init__(self, number: int, name: str, text: str, call: str) -> None:
        super().__init__(number, name, text, call)
        self.number = number
        self.name = name
        self.text = text
        self.call = call

    @classmethod
    def _from_result(cls, number: int, call: str) -> "Error":
        return cls(number, error_name(number), error_text(number), call)

    def __str__(self) -> str:
        return f"{self.call}: {self.text} ({self.name}, {self.number})"


class ShortReplyError(Error):
    """A read succeeded but the board sent fewer bytes than the transfer needs.

    number, name and text are the call's own result (VORDAQ_OK); received and
    wanted are the byte counts.
    """

    received: int
    wanted: int

    def __init__(
        self, number: int, name: str, text: str, call: str, received: int, wanted: int
    ) -> None:
        super().__init__(number, name, text, call)
        self.args = (number, name, text, call, received, wanted)
        self.received = received
        self.wanted = wanted

    def __str__(self) -> str:
        return (
            f"{self.call}: the board sent {self.received} of {self.wanted} bytes "
            f"(the call returned {self.name})"
        )


def check(result: int, call: str) -> None:
    """Raise the Error of a failed call's result; nothing for VORDAQ_OK (0)."""
    if result != 0:
        raise Error._from_result(result, call)
