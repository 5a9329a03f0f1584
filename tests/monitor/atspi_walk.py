"""Drives the running monitor by keyboard alone (xdotool) and reads back,
through the accessibility tree (AT-SPI), which control holds the focus after
each key, the names of the controls and the status line's text.

    atspi_walk.py MONITOR_PID

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])
BOUND = 15.0  # seconds for any one thing to happen
BOARD = "0: 0x8040 VORDAQ simulated A/D board"

# The Tab cycle. The board chooser is named by its text on this platform;
# its label is checked as a relation.
ORDER = (
    [
        ("combo box", BOARD),
        ("push button", "Refresh"),
        ("check box", "Allow incompatible board"),
        ("push button", "Start"),
        ("spin button", "Rate (Hz)"),
        ("spin button", "Window (s)"),
        ("push button", "Record"),
    ]
    + [("check box", "Channel %d" % ch) for ch in range(16)]
    + [("table", "Values")]
)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(what, probe):
    deadline = time.monotonic() + BOUND
    while True:
        try:
            value = probe()
        except GLib.Error:
            value = None  # the tree changed under the query: ask again
        if value is not None:
            return value
        if time.monotonic() > deadline:
            fail(what() if callable(what) else what)
        time.sleep(0.05)


def xdotool(*args):
    return subprocess.run(
        ["xdotool", *args], check=True, timeout=BOUND + 5, capture_output=True, text=True
    ).stdout


def key(name):
    xdotool("key", "--clearmodifiers", name)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == PID:
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def descendants(node):
    yield node
    for child in children(node):
        if child is not None:
            yield from descendants(child)


def describe(node):
    return (node.get_role_name(), node.get_name())


def focused(window):
    """The one control that holds the keyboard focus: the outermost focused
    node of a branch (a spin box's line edit reports it for its box)."""
    found = []

    def visit(node):
        role = node.get_role_name()
        if role in ("table cell", "list item"):
            return
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            parent = node.get_parent()
            if role == "text" and parent is not None and parent.get_role_name() in (
                "spin button",
                "combo box",
            ):
                node = parent
            found.append(describe(node))
            return
        for child in children(node):
            if child is not None:
                visit(child)

    visit(window)
    return found[0] if len(found) == 1 else None


def expect_focus(window, expected, after):
    seen = [None]

    def probe():
        now = focused(window)
        seen[0] = now
        return now if now == expected else None

    poll(lambda: "after %s the focus is on %s, not %s" % (after, seen[0], expected), probe)


def find(window, role, name=None):
    for node in descendants(window):
        if node.get_role_name() == role and (name is None or node.get_name() == name):
            return node
    return None


def main():
    app = poll("the monitor is not in the accessibility tree", application)
    window = poll(
        "no monitor window in the tree",
        lambda: next(
            (w for w in children(app) if w is not None and w.get_name() == "VORDAQ Monitor"),
            None,
        ),
    )
    wid = xdotool("search", "--sync", "--onlyvisible", "--pid", str(PID)).split()[0]
    xdotool("windowfocus", "--sync", wid)

    # The board chooser is labelled "Board".
    combo = poll("no board chooser", lambda: find(window, "combo box"))
    labels = [
        target.get_name()
        for relation in combo.get_relation_set()
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
        for target in (relation.get_target(i) for i in range(relation.get_n_targets()))
    ]
    if labels != ["Board"]:
        fail("the board chooser's labels: %r" % labels)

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
    expect_focus(window, ORDER[0], "showing the window")
    n = len(ORDER)
    for i in range(1, n + 1):
        key("Tab")
        expect_focus(window, ORDER[i % n], "Tab %d" % i)
    for i in range(n - 1, -1, -1):
        key("shift+Tab")
        expect_focus(window, ORDER[i], "Shift+Tab %d" % (n - i))

    # F5 starts: the button is named Stop and the status line says so.
    key("F5")
    poll("no Stop button after F5", lambda: find(window, "push button", "Stop"))
    poll(
        lambda: "status while acquiring: %r" % status.get_description(),
        lambda: True if status.get_description().startswith("Acquiring") else None,
    )
    key("F5")
    poll("no Start button after the second F5", lambda: find(window, "push button", "Start"))
    poll(
        lambda: "status after Stop: %r" % status.get_description(),
        lambda: True
        if status.get_description().startswith("Stopped")
        and "snapshots taken: 0 " not in status.get_description()
        else None,
    )


main()
