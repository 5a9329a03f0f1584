"""Finding and loading libvordaq, and the ctypes declarations of its functions.

The declarations below mirror vordaq/include/vordaq/vordaq.h; the package's
tests parse that header and compare, so the two cannot drift apart.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from typing import Any, Dict, List, Optional, Sequence, Tuple

__all__ = ["DECLARATIONS", "LibraryError", "SONAME", "library", "library_path"]

#: The shared library's SONAME, the name the system's loader knows it by.
SONAME = "libvordaq.so.1"

#: The environment variable that names the library file explicitly.
LIBRARY_VARIABLE = "VORDAQ_LIBRARY"

# File names looked for in the package's own folder, in this order.
_PACKAGE_FILES = (SONAME, "libvordaq.so")

_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_u16 = ctypes.c_uint16
_u8 = ctypes.c_uint8

#: Every function the package calls: name -> (restype, argtypes).
DECLARATIONS: Dict[str, Tuple[Any, Tuple[Any, ...]]] = {
    "GetDevices": (_u32, ()),
    "QueryDeviceInfo": (
        _u32,
        (_i32, ctypes.POINTER(_u32), ctypes.POINTER(_u32), ctypes.POINTER(ctypes.c_char),
         ctypes.c_void_p, ctypes.c_void_p),
    ),
    "GenericVendorWrite": (_u32, (_i32, _u8, _u16, _u16, _u32, ctypes.POINTER(_u8))),
    "GenericVendorRead": (
        _u32,
        (_i32, _u8, _u16, _u16, ctypes.POINTER(_u32), ctypes.POINTER(_u8)),
    ),
    "ADC_SetConfig": (_u32, (_i32, ctypes.POINTER(_u8), ctypes.POINTER(_u32))),
    "ADC_QueryCal": (_u32, (_i32,)),
    "ADC_SetCal": (_u32, (_i32, ctypes.c_char_p)),
    "VordaqErrorName": (ctypes.c_char_p, (_u32,)),
    "VordaqErrorText": (ctypes.c_char_p, (_u32,)),
}


class LibraryError(OSError):
    """libvordaq could not be found or loaded, or lacks a function.

    The message lists every place that was tried and why each failed.
    """


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def _candidates() -> List[Tuple[str, str]]:
    """(what, name or path) pairs to hand to the loader, in search order."""
    explicit = os.environ.get(LIBRARY_VARIABLE, "")
    if explicit:
        # An explicit choice is the only one: falling back to another copy
        # would hide a mistake in the setting.
        return [(f"{LIBRARY_VARIABLE}={explicit}", explicit)]
    here = os.path.dirname(os.path.abspath(__file__))
    found: List[Tuple[str, str]] = []
    for name in _PACKAGE_FILES:
        path = os.path.join(here, name)
        if os.path.exists(path):
            found.append((f"the package folder: {path}", path))
    found.append((f"the system: {SONAME}", SONAME))
    other = ctypes.util.find_library("vordaq")
    if other and other != SONAME:
        found.append((f"the system: {other}", other))
    return found


def _declare(lib: ctypes.CDLL, where: str) -> None:
    missing = [name for name in DECLARATIONS if not hasattr(lib, name)]
    if missing:
        raise LibraryError(f"{where} lacks the function(s) {', '.join(missing)}")
    for name, (restype, argtypes) in DECLARATIONS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def _load(candidates: Sequence[Tuple[str, str]]) -> Tuple[ctypes.CDLL, str]:
    """The first candidate that loads and has every function.

    A single candidate (VORDAQ_LIBRARY) that lacks a function is reported as
    such; otherwise the search goes on to the next, and the error names them all.
    """
    failures: List[str] = []
    for where, name in candidates:
        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            failures.append(f"  {where}: {error}")
            continue
        try:
            _declare(lib, where)
        except LibraryError as error:
            if len(candidates) == 1:
                raise
            failures.append(f"  {error}")
            continue
        return lib, name
    raise LibraryError(
        "libvordaq was not found. Tried, in order:\n"
        + "\n".join(failures)
        + f"\nSet {LIBRARY_VARIABLE} to the library file's path, or install the library."
    )


def library() -> ctypes.CDLL:
    """The loaded libvordaq, with its functions declared; loaded at the first call.

    Looked for in this order: the file named by the environment variable
    VORDAQ_LIBRARY (and only there, when it is set); libvordaq.so.1 or
    libvordaq.so in the package's own folder; the system's libvordaq.so.1;
    whatever ctypes.util.find_library("vordaq") finds. Raises LibraryError
    when none loads. Once loaded, the library stays for the process.
    """
    global _loaded, _loaded_from
    with _lock:
        if _loaded is None:
            _loaded, _loaded_from = _load(_candidates())
        return _loaded


def library_path() -> str:
    """The path or name the library was loaded by (loading it if need be)."""
    library()
    assert _loaded_from is not None
    return _loaded_from
