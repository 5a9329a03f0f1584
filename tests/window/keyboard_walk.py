"""Drives the running tool by keyboard alone (xdotool) and reads back, through
the accessibility tree (AT-SPI), which control holds the focus after each key
and what the boxes hold.

    keyboard_walk.py TOOL_PID

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TOOL_PID = int(sys.argv[1])
BOUND = 15.0  # seconds for any one thing to happen

DIALOG_ORDER = [
    ("push button", "Go"),
    ("push button", "Redetect"),
    ("list", "Devices"),
    ("text", "Status"),
]
# The main window's tab order, 0 to 13. The calibration box is named by its
# text on this platform; its label is checked as a relation.
MAIN_ORDER = [
    ("push button", "1  Perform ADC_SetConfig()"),
    ("combo box", ":NONE:"),
    ("push button", "2  Perform ADC_SetCal()"),
    ("push button", "Enable PYX_ELM"),
    ("push button", "Disable"),
    ("push button", "Get 16 channels of A/D"),
    ("text", "Log"),
    ("push button", "Get 16 Status (debug information)"),
    (
        "push button",
        "3  Calibrate the PYX_ELM Frequency (Blocking) (can take more than 2 seconds)",
    ),
    ("push button", "phase +"),
    ("push button", "Phase +++"),
    ("push button", "phase ---"),
    ("push button", "phase -"),
    ("push button", "ResetPhase"),
]
INITIAL_LOG = [
    "Calibrate the PYX_ELM Frequency (Blocking)",
    "will leave the system enabled if it doesn't time out",
    "it returns xx yy hh ll, where xx is related to if it was ",
    "previously enabled",
    "yy==1 indicates timeout,",
    "and hhll is the divisor of the onboard 12MHz clock used as the ",
    "Tick rate",
    "",
    'Note: if you get 02 FF for the divisor, that\'s the "bug" ',
    "condition, which we can no longer replicate.  issue a new ",
    "calibrate",
]
FOUND_TEXT = "Select the device you want to work with and click Go."


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(what, probe):
    """Calls probe until it returns something other than None, within BOUND;
    what (a text, or a function giving one) says what did not happen."""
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


def focus_window(title):
    """Without a window manager a window takes keys only once focused."""
    wid = xdotool(
        "search", "--sync", "--onlyvisible", "--pid", str(TOOL_PID), "--name", "^%s$" % title
    ).split()[0]
    xdotool("windowfocus", "--sync", wid)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == TOOL_PID:
            # Always ask the tool itself, never a cached answer.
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


def top_level(app, role, name):
    for window in children(app):
        if window is not None and window.get_role_name() == role and window.get_name() == name:
            return window
    return None


def describe(node):
    return (node.get_role_name(), node.get_name())


def focused(window):
    """The one control of the window that holds the keyboard focus, or None.

    A control's own parts (a text box's viewport) report its focus as well:
    the outermost focused node of a branch is the control."""
    found = []

    def visit(node):
        role = node.get_role_name()
        # A list's current line reports focus whether or not the list has it.
        if role == "list item":
            return
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            parent = node.get_parent()
            # An editable combo box takes the keyboard in its own line edit.
            if role == "text" and parent is not None and parent.get_role_name() == "combo box":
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


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def find(window, role, name):
    for node in descendants(window):
        if describe(node) == (role, name):
            return node
    fail("no %s %r in the window" % (role, name))
    return None


def walk_cycle(window, order, label):
    """Tab through the whole order back to its first control, then Shift+Tab round."""
    expect_focus(window, order[0], "showing the " + label)
    n = len(order)
    for i in range(1, n + 1):
        key("Tab")
        expect_focus(window, order[i % n], "Tab %d in the %s" % (i, label))
    for i in range(n - 1, -1, -1):
        key("shift+Tab")
        expect_focus(window, order[i], "Shift+Tab %d in the %s" % (n - i, label))


def selected_lines(device_list):
    return [
        child.get_name()
        for child in children(device_list)
        if child.get_state_set().contains(Atspi.StateType.SELECTED)
    ]


def dialog_part(app):
    dialog = poll(
        "the dialog is not in the tree", lambda: top_level(app, "dialog", "USB Device Selection")
    )
    focus_window("USB Device Selection")
    status = find(dialog, "text", "Status")
    device_list = find(dialog, "list", "Devices")
    if text_of(status) != FOUND_TEXT:
        fail("status text: %r" % text_of(status))

    walk_cycle(dialog, DIALOG_ORDER, "dialog")

    # Go on line 0 (not for this sample) is refused: the dialog stays (each
    # focus check below needs it still up).
    if selected_lines(device_list) != ["0: Other board <not for this sample>"]:
        fail("selected at first: %r" % selected_lines(device_list))
    key("space")
    key("Tab")
    key("Tab")
    expect_focus(dialog, DIALOG_ORDER[2], "Space on Go, Tab, Tab")

    # The board at index 2: two lines down.
    key("Down")
    key("Down")
    poll(
        lambda: "Down, Down selected %r" % selected_lines(device_list),
        lambda: True if selected_lines(device_list) == ["2: Bench board"] else None,
    )
    # With a usable line selected, Enter and Escape in the list and Escape in
    # the status box press neither button: a Go would close the dialog, a
    # Redetect would clear the selection.
    key("Return")
    key("Escape")
    key("Tab")
    expect_focus(dialog, DIALOG_ORDER[3], "Enter, Escape, Tab in the list")
    key("Escape")
    if text_of(status) != FOUND_TEXT:
        fail("the keys changed the status text: %r" % text_of(status))
    if selected_lines(device_list) != ["2: Bench board"]:
        fail("the keys changed the selection: %r" % selected_lines(device_list))

    # Tab round to Go, and Space.
    key("Tab")
    expect_focus(dialog, DIALOG_ORDER[0], "Escape, Tab in the status box")
    key("space")


def main_window(app):
    """The main window once shown (before that it is a filler of the tree)."""
    for role in ("frame", "filler"):
        window = top_level(app, role, "Varnel A/D Sample")
        if window is not None and window.get_state_set().contains(Atspi.StateType.SHOWING):
            return window
    return None


def log_with_new_line(log):
    lines = text_of(log).splitlines()
    return lines if len(lines) == len(INITIAL_LOG) + 1 else None


def main_part(app):
    poll(
        "the dialog did not close",
        lambda: True if top_level(app, "dialog", "USB Device Selection") is None else None,
    )
    window = poll("the main window is not in the tree", lambda: main_window(app))
    focus_window("Varnel A/D Sample")
    log = find(window, "text", "Log")
    cal_edit = find(window, "combo box", ":NONE:")
    labels = [
        rel.get_target(i).get_name()
        for rel in cal_edit.get_relation_set()
        if rel.get_relation_type() == Atspi.RelationType.LABELLED_BY
        for i in range(rel.get_n_targets())
    ]
    if labels != ["Calib. File"]:
        fail("the calibration box is labelled by %r" % labels)
    if text_of(log).splitlines() != INITIAL_LOG:
        fail("log at start: %r" % text_of(log))

    walk_cycle(window, MAIN_ORDER, "main window")
    if text_of(log).splitlines() != INITIAL_LOG:
        fail("the walk changed the log: %r" % text_of(log))

    # Shift+Tab from the first control back to tab order 7, the status dump, and Space.
    for _ in range(len(MAIN_ORDER) - 7):
        key("shift+Tab")
    expect_focus(window, MAIN_ORDER[7], "Shift+Tab 7 from the first control")
    key("space")
    lines = poll("no status line in the log", lambda: log_with_new_line(log))
    if lines[: len(INITIAL_LOG)] != INITIAL_LOG:
        fail("log: %r" % lines)
    status = lines[-1].split()
    if len(status) != 16 or lines[-1] != " ".join(status) + " ":
        fail("status line: %r" % lines[-1])
    if status[14] != "02":
        fail("bound to board %s, not 02: %r" % (status[14], lines[-1]))
    if status[15] != "12":
        fail("firmware revision: %r" % lines[-1])


def main():
    app = poll("the tool is not in the accessibility tree", application)
    dialog_part(app)
    main_part(app)
    print("keyboard walk: ok")


if __name__ == "__main__":
    main()
