"""python3 -m vordaq: list the boards present, one line each.

No board is not an error (exit 0, a note on stderr), as with `vordaq list`.
"""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

from . import Error, LibraryError, __version__, boards


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m vordaq",
        description="List the VORDAQ A/D boards present, one line each: index, product ID, "
        "name, and '(not compatible)' for a board this package cannot drive.",
        epilog="No board is not an error: exit status 0, with a note on stderr. "
        "VORDAQ_LIBRARY names the libvordaq to load; VORDAQ_BACKEND=sim lists simulated boards.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    # Usage errors (an unknown argument) exit with status 2 from argparse,
    # before the library is loaded.
    _parser().parse_args(argv)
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
