"""python3 -m vordaq: list the boards present, one line each.

No board is not an error (exit 0, a note on stderr), as with `vordaq list`.
"""

from __future__ import annotations

import sys

from . import Error, LibraryError, boards


def main() -> int:
    try:
        found = boards()
    except (Error, LibraryError) as error:
        print(f"vordaq: {error}", file=sys.stderr)
        return 1
    if not found:
        print("vordaq: no boards found", file=sys.stderr)
        return 0
    for info in found:
        print(info)
    return 0


if __name__ == "__main__":
    sys.exit(main())
