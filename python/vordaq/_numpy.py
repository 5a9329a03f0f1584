"""NumPy, imported when first needed, and imported whole even when Ctrl-C
lands in the middle of it.

NumPy takes longer to import than the package, so it is imported only for
the calls that make arrays. An import cut short by KeyboardInterrupt leaves
NumPy's submodules half set up in sys.modules, and every later import of it
in the process then fails (AttributeError: module 'numpy' has no attribute
'ndarray'). So, on the main thread, a SIGINT during the import is held: the
handler in force is swapped for one that only notes the signal, and once
the import is done (or has failed on its own) the handler is put back and
the signal raised again, so that KeyboardInterrupt (or the program's own
handler) comes right after the import, as it would anywhere else.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType, ModuleType
    from typing import List, Optional

_numpy: Optional[ModuleType] = None


def numpy() -> ModuleType:
    """The numpy module, imported at the first call with SIGINT held until it is done."""
    if _numpy is not None:
        return _numpy
    return _import()


def _import() -> ModuleType:
    global _numpy
    import signal

    held: List[int] = []

    def hold(signum: int, frame: Optional[FrameType]) -> None:
        held.append(signum)

    previous = signal.getsignal(signal.SIGINT)
    swapped = False
    try:
        # Only a Python handler can be stood in for: Ctrl-C ignored (SIG_IGN),
        # the system's action (SIG_DFL) or a handler set outside Python
        # (None) is left as it is.
        if callable(previous):
            try:
                signal.signal(signal.SIGINT, hold)
                swapped = True
            except ValueError:
                pass  # not the main thread: only it may set handlers (and it gets the signal)
        import numpy as module

        _numpy = module
    finally:
        if swapped:
            signal.signal(signal.SIGINT, previous)
        if held:
            # Delivered through the handler just put back, and raised from
            # here: raise_signal runs Python's handlers before it returns.
            signal.raise_signal(signal.SIGINT)
    return module
