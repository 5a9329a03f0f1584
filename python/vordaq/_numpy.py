"""NumPy, imported when first needed: it takes longer to import than the
package, so it is imported only for the calls that make arrays."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import ModuleType
    from typing import Optional

_numpy: Optional[ModuleType] = None


def numpy() -> ModuleType:
    """The numpy module, imported at the first call."""
    global _numpy
    if _numpy is None:
        import numpy as module

        _numpy = module
    return _numpy
