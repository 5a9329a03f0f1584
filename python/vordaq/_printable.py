"""Text from outside (a path, a setting's value, a board's name) made safe to
quote in a message, as the project's other programs do (protocol/printable.h):
control characters cannot move the cursor, set a title or clear the screen,
and a value of any length cannot flood a message.
"""

from __future__ import annotations

import os

#: The longest echo of a value in a message, in characters of the original text.
ECHO_LIMIT = 200


def _is_control(code: int) -> bool:
    return code < 0x20 or code == 0x7F or 0x80 <= code <= 0x9F


def printable(text: object, limit: int = ECHO_LIMIT) -> str:
    """text with every control character (C0, DEL, C1) written as \\xHH, and a backslash as \\\\.

    Bytes are decoded as the file system does (os.fsdecode): a byte that is
    not part of valid UTF-8 is written as \\xHH too, as are lone surrogates
    (written as the byte they stand for when it is one, \\uHHHH otherwise).
    Longer than limit characters: the first limit, then "...".
    """
    if isinstance(text, (bytes, bytearray)):
        text = os.fsdecode(bytes(text))
    elif not isinstance(text, str):
        text = os.fspath(text) if isinstance(text, os.PathLike) else str(text)
        if isinstance(text, bytes):
            text = os.fsdecode(text)
    out = []
    for i, char in enumerate(text):
        if i >= limit:
            out.append("...")
            break
        code = ord(char)
        if _is_control(code):
            out.append(f"\\x{code:02x}")
        elif 0xDC80 <= code <= 0xDCFF:  # an undecodable byte (surrogateescape)
            out.append(f"\\x{code - 0xDC00:02x}")
        elif 0xD800 <= code <= 0xDFFF:
            out.append(f"\\u{code:04x}")
        elif char == "\\":
            out.append("\\\\")
        else:
            out.append(char)
    return "".join(out)
