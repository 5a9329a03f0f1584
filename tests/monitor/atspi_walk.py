"""Drives the running monitor by keyboard alone (xdotool) and reads back,
through the accessibility tree (AT-SPI), which control holds the focus after
each key, the names of the controls and the status line's text.

    atspi_walk.py MONITOR_PID

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))

from atspi_common import (  # noqa: E402
    application,
    descendants,
    fail,
    find,
    focus_window,
    key,
    labels,
    poll,
    top_level,
    walk_cycle,
)

PID = int(sys.argv[1])
BOARD = "0: 0x8040 VORDAQ simulated A/D board"


def counted(status, state):
    """True once the status line starts with state and counts a snapshot taken,
    else None (for poll)."""
    text = status.get_description()
    found = re.search(r"snapshots taken: (\d+) ", text)
    return True if text.startswith(state) and found and int(found.group(1)) > 0 else None


# The Tab cycle. The board chooser is named by its text on this platform;
# its label is checked as a relation.
ORDER = (
    [
        ("combo box", BOARD),
        ("push button", "Refresh"),
        ("check box", "Allow incompatible board"),
        ("push button", "Open recording"),
        ("push button", "Start"),
        ("spin button", "Rate (Hz)"),
        ("spin button", "Window (s)"),
        ("push button", "Record"),
        # The trigger bar: its combo boxes are named by their text too.
        ("combo box", "Off"),
        ("spin button", "Trigger channel"),
        ("combo box", "Rising"),
        ("spin button", "Trigger level (V)"),
        ("spin button", "Pre-trigger (%)"),
        # The chart's bar (its toggles are check boxes on this platform) and
        # the chart; the cursors' readout only while shown.
        ("push button", "Pause"),
        ("push button", "Fit"),
        ("check box", "Auto-scale"),
        ("check box", "Cursors"),
        ("push button", "Export image"),
        ("filler", "Chart"),
    ]
    + [("check box", "Channel %d" % ch) for ch in range(16)]
    + [("table", "Values")]
)


def main():
    app = poll("the monitor is not in the accessibility tree", lambda: application(PID))
    window = poll("no monitor window in the tree", lambda: top_level(app, "VORDAQ Monitor"))
    focus_window(PID)

    # The board chooser is labelled "Board".
    combo = poll("no board chooser", lambda: find(window, "combo box"))
    if labels(combo) != ["Board"]:
        fail("the board chooser's labels: %r" % labels(combo))

    # The status line: named "Status", its text in its description.
    status = poll("no status line", lambda: find(window, "label", "Status"))
    text = status.get_description()
    if not text.startswith("Stopped") or "No error" not in text:
        fail("status text: %r" % text)
    for role, name in ORDER[1:]:
        if find(window, role, name) is None:
            fail("no %s named %r" % (role, name))
    if not any(node.get_name() == "Chart" for node in descendants(window)):
        fail("nothing named 'Chart'")

    # The whole Tab cycle and back with Shift+Tab.
    walk_cycle(window, ORDER, "window")

    # F5 starts: the button is named Stop and the status line says so. The
    # second F5 waits until the status line counts a snapshot: the run's
    # thread takes its first one whenever it first gets the processor, and a
    # Stop before that rightly ends the run with none taken (on a busy
    # machine the thread can start later than this walk presses F5 again).
    key("F5")
    poll("no Stop button after F5", lambda: find(window, "push button", "Stop"))
    poll(
        lambda: "status while acquiring: %r" % status.get_description(),
        lambda: counted(status, "Acquiring"),
    )
    key("F5")
    poll("no Start button after the second F5", lambda: find(window, "push button", "Start"))
    poll(
        lambda: "status after Stop: %r" % status.get_description(),
        lambda: counted(status, "Stopped"),
    )


main()
