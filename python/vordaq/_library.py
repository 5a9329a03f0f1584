"""Finding and loading libvordaq, and the ctypes declarations of its functions.

The declarations below mirror vordaq/include/vordaq/vordaq.h; the package's
tests parse that header and compare, so the two cannot drift apart.
"""

from __future__ import annotations

import os
import stat
# _thread, not threading: its import costs more than the rest of the package's.
import _thread

from ._printable import printable

TYPE_CHECKING = False
if TYPE_CHECKING:
    import ctypes
    from typing import Any, Dict, Iterator, List, Optional, Tuple

    #: Every function the package calls: name -> (restype, argtypes).
    DECLARATIONS: Dict[str, Tuple[Any, Tuple[Any, ...]]]

__all__ = ["DECLARATIONS", "LibraryError", "SONAME", "library", "library_path"]

#: The shared library's SONAME, the name the system's loader knows it by.
SONAME = "libvordaq.so.1"

#: The environment variable that names the library file explicitly.
LIBRARY_VARIABLE = "VORDAQ_LIBRARY"

# File names looked for in the package's own folder, in this order.
_PACKAGE_FILES = (SONAME, "libvordaq.so")


def _declarations() -> Dict[str, Tuple[Any, Tuple[Any, ...]]]:
    """Every function the package calls: name -> (restype, argtypes).

    Made when first asked for (DECLARATIONS, or loading the library): ctypes
    is imported then, not with the package, whose import it would double.
    """
    made = globals().get("DECLARATIONS")
    if made is not None:
        return made  # type: ignore[no-any-return]
    import ctypes

    u32, i32, u16, u8 = ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint16, ctypes.c_uint8
    declarations = {
        "GetDevices": (u32, ()),
        "QueryDeviceInfo": (
            u32,
            (i32, ctypes.POINTER(u32), ctypes.POINTER(u32), ctypes.POINTER(ctypes.c_char),
             ctypes.c_void_p, ctypes.c_void_p),
        ),
        "GenericVendorWrite": (u32, (i32, u8, u16, u16, u32, ctypes.POINTER(u8))),
        "GenericVendorRead": (
            u32,
            (i32, u8, u16, u16, ctypes.POINTER(u32), ctypes.POINTER(u8)),
        ),
        "ADC_SetConfig": (u32, (i32, ctypes.POINTER(u8), ctypes.POINTER(u32))),
        "ADC_QueryCal": (u32, (i32,)),
        "ADC_SetCal": (u32, (i32, ctypes.c_char_p)),
        "VordaqErrorName": (ctypes.c_char_p, (u32,)),
        "VordaqErrorText": (ctypes.c_char_p, (u32,)),
    }
    globals()["DECLARATIONS"] = declarations
    return declarations


def __getattr__(name: str) -> Any:
    if name == "DECLARATIONS":
        return _declarations()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class LibraryError(OSError):
    """libvordaq could not be found or loaded, or lacks a function.

    The message lists every place that was tried and why each failed.
    """


_lock = _thread.allocate_lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def _candidates() -> Iterator[Tuple[str, str]]:
    """(what, name or path) pairs to hand to the loader, in search order.

    Made one at a time: the last step (ctypes.util.find_library, which runs
    ldconfig or a compiler) is only taken when every earlier one failed.
    """
    explicit = os.environ.get(LIBRARY_VARIABLE, "")
    if explicit:
        # An explicit choice is the only one: falling back to another copy
        # would hide a mistake in the setting.
        yield f"{LIBRARY_VARIABLE}={explicit}", explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _PACKAGE_FILES:
        path = os.path.join(here, name)
        if os.path.lexists(path):
            yield f"the package folder: {path}", path
    yield f"the system: {SONAME}", SONAME
    import ctypes.util  # only now: it imports subprocess, and finding runs programs

    other = ctypes.util.find_library("vordaq")
    if other and other != SONAME:
        yield f"the system: {other}", other


def _not_a_library_file(name: str) -> Optional[str]:
    """Why a path cannot be handed to the loader, or None.

    Only a regular file (or a link to one) is: the loader opens anything it
    is given and reads it, and a FIFO or a device would block it for good. A
    bare name (no slash) is the loader's to look for.
    """
    if "/" not in name:
        return None
    try:
        mode = os.stat(name).st_mode
    except OSError as error:
        return f"cannot be read: {error.strerror}"
    if not stat.S_ISREG(mode):
        return "is not a regular file"
    return None


def _declare(lib: ctypes.CDLL, where: str) -> None:
    declarations = _declarations()
    missing = [name for name in declarations if not hasattr(lib, name)]
    if missing:
        raise LibraryError(f"{printable(where)} lacks the function(s) {', '.join(missing)}")
    for name, (restype, argtypes) in declarations.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def _load(candidates: Iterator[Tuple[str, str]]) -> Tuple[ctypes.CDLL, str]:
    """The first candidate that loads and has every function.

    VORDAQ_LIBRARY, the only candidate when set, that lacks a function is
    reported as such; otherwise the search goes on to the next, and the error
    names them all. Outside text in the messages (paths, the setting, the
    loader's own words, which quote the path) is escaped.
    """
    failures: List[str] = []
    for where, name in candidates:
        refused = _not_a_library_file(name)
        if refused:
            failures.append(f"  {printable(where)}: {refused}")
            if where.startswith(LIBRARY_VARIABLE + "="):
                break
            continue
        import ctypes

        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            failures.append(f"  {printable(where)}: {printable(error, 400)}")
            continue
        try:
            _declare(lib, where)
        except LibraryError as error:
            if where.startswith(LIBRARY_VARIABLE + "="):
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
    whatever ctypes.util.find_library("vordaq") finds (the only step that
    runs a program, and only taken when the others failed). A path is only
    handed to the loader when it names a regular file (or a link to one).
    Raises LibraryError when none loads. Once loaded, the library stays for
    the process.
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
