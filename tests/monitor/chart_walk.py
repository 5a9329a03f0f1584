"""Drives the running monitor's chart by keyboard alone (xdotool) while it
acquires, and reads back through the accessibility tree (AT-SPI) the chart's
view (its description: "live, the latest 10 s, volts ..." or "paused, time a
to b s, volts c to d V"), the Pause button's name, the Cursors and
Auto-scale buttons' states and the cursors' readout.

    chart_walk.py MONITOR_PID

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
    focus_window,
    focused,
    key,
    poll,
    top_level,
)
from gi.repository import Atspi  # noqa: E402

PID = int(sys.argv[1])
VIEW = re.compile(
    r"^(?:paused, )?time (-?[\d.]+) to (-?[\d.]+) s, volts (-?[\d.]+) to (-?[\d.]+) V"
)
LIVE = "live, the latest 10 s, volts -5.0000 to 5.0000 V"


def named(window, name):
    """The first node of the window with that name, whatever its role."""
    for node in descendants(window):
        if node.get_name() == name:
            return node
    return None


def wait_description(node, what, test):
    """Waits for test(description) to be true; what names the expectation."""
    seen = [None]

    def probe():
        seen[0] = node.get_description()
        return True if test(seen[0]) else None

    poll(lambda: "%s: the description is %r" % (what, seen[0]), probe)
    return seen[0]


def view(text):
    found = VIEW.match(text)
    return tuple(float(g) for g in found.groups()) if found else None


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def main():
    app = poll("the monitor is not in the accessibility tree", lambda: application(PID))
    window = poll("no monitor window in the tree", lambda: top_level(app, "VORDAQ Monitor"))
    chart = poll("no chart in the tree", lambda: named(window, "Chart"))
    pause = poll("no Pause button", lambda: named(window, "Pause"))
    cursors = poll("no Cursors button", lambda: named(window, "Cursors"))
    auto = poll("no Auto-scale button", lambda: named(window, "Auto-scale"))
    readout = poll("no cursor readout", lambda: named(window, "Cursor readout"))
    wait_description(chart, "live at the start", lambda d: d == LIVE)

    # Tab from the first control to the chart.
    focus_window(PID, "VORDAQ Monitor")
    for _ in range(40):
        now = focused(window)
        if now is not None and now[1] == "Chart":
            break
        key("Tab")
        poll("the focus is lost", lambda: focused(window))
    else:
        fail("Tab never reached the chart")

    # + zooms time (by 0.8 around the middle) and freezes the live view.
    key("plus")
    text = wait_description(chart, "+ zooms time", lambda d: view(d) is not None)
    start, end, low, high = view(text)
    if abs((end - start) - 8.0) > 1e-3 or (low, high) != (-5.0, 5.0):
        fail("after +: %r" % text)
    poll("Pause is not named Resume while paused",
         lambda: True if pause.get_name() == "Resume" else None)
    # Left pans back a tenth of the view.
    key("Left")
    text = wait_description(chart, "Left pans", lambda d: view(d) and view(d)[0] < start - 0.7)
    if abs(view(text)[0] - (start - 0.8)) > 1e-3:
        fail("after Left: %r (from %r)" % (text, start))
    # Ctrl++ zooms volts; Down pans them.
    key("ctrl+plus")
    wait_description(chart, "Ctrl++ zooms volts",
                     lambda d: view(d) and view(d)[2:] == (-4.0, 4.0))
    key("Down")
    wait_description(chart, "Down pans volts",
                     lambda d: view(d) and view(d)[2:] == (-4.8, 3.2))
    # Home: the live window and +-5 V again, no longer paused.
    key("Home")
    wait_description(chart, "Home", lambda d: d == LIVE)
    poll("Resume is not named Pause after Home",
         lambda: True if pause.get_name() == "Pause" else None)
    # Space pauses and resumes.
    key("space")
    wait_description(chart, "Space pauses", lambda d: d.startswith("paused, time "))
    poll("not Resume", lambda: True if pause.get_name() == "Resume" else None)
    key("space")
    wait_description(chart, "Space resumes", lambda d: d == LIVE)

    # ] shows the cursors and moves cursor A; the readout follows.
    key("bracketright")
    wait_description(chart, "] shows the cursors", lambda d: ", cursors at " in d)
    poll("Cursors is not checked", lambda: True if checked(cursors) else None)
    text = wait_description(readout, "the readout",
                            lambda d: d.startswith("A ") and "Δt" in d and "Ch 15: A " in d)
    print("readout: " + text.splitlines()[0])

    # Shift+Tab back to Auto-scale (past Export image and Cursors), Space.
    for _ in range(3):
        key("shift+Tab")
    poll("the focus is not on Auto-scale",
         lambda: True if (focused(window) or ("", ""))[1] == "Auto-scale" else None)
    key("space")
    poll("Auto-scale is not checked", lambda: True if checked(auto) else None)
    text = wait_description(chart, "auto-scale",
                            lambda d: "auto-scale" in d and "volts -5.0000 to 5.0000" not in d)
    print("auto-scaled: " + text)
    # Back to the chart; Home turns auto-scale off and fits.
    for _ in range(3):
        key("Tab")
    poll("the focus is not back on the chart",
         lambda: True if (focused(window) or ("", ""))[1] == "Chart" else None)
    key("Home")
    wait_description(chart, "Home after auto-scale",
                     lambda d: d.startswith(LIVE) and "auto-scale" not in d)
    poll("Auto-scale still checked", lambda: True if not checked(auto) else None)


main()
