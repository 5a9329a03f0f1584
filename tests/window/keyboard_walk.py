"""Drives the running tool by keyboard alone (xdotool) and reads back, through
the accessibility tree (AT-SPI), which control holds the focus after each key
and what the boxes hold.

    keyboard_walk.py TOOL_PID

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

from atspi_common import (  # noqa: E402 (this folder is on the path as the script's)
    Atspi,
    application,
    children,
    expect_focus,
    fail,
    find,
    focus_window,
    key,
    labels,
    poll,
    top_level,
    walk_cycle,
)

TOOL_PID = int(sys.argv[1])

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


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def need(window, role, name):
    node = find(window, role, name)
    if node is None:
        fail("no %s %r in the window" % (role, name))
    return node


def selected_lines(device_list):
    return [
        child.get_name()
        for child in children(device_list)
        if child.get_state_set().contains(Atspi.StateType.SELECTED)
    ]


def dialog_part(app):
    dialog = poll(
        "the dialog is not in the tree", lambda: top_level(app, "USB Device Selection", "dialog")
    )
    focus_window(TOOL_PID, "USB Device Selection")
    status = need(dialog, "text", "Status")
    device_list = need(dialog, "list", "Devices")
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
        window = top_level(app, "Varnel A/D Sample", role)
        if window is not None and window.get_state_set().contains(Atspi.StateType.SHOWING):
            return window
    return None


def log_with_new_line(log):
    lines = text_of(log).splitlines()
    return lines if len(lines) == len(INITIAL_LOG) + 1 else None


def main_part(app):
    poll(
        "the dialog did not close",
        lambda: True if top_level(app, "USB Device Selection", "dialog") is None else None,
    )
    window = poll("the main window is not in the tree", lambda: main_window(app))
    focus_window(TOOL_PID, "Varnel A/D Sample")
    log = need(window, "text", "Log")
    cal_edit = need(window, "combo box", ":NONE:")
    if labels(cal_edit) != ["Calib. File"]:
        fail("the calibration box is labelled by %r" % labels(cal_edit))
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
    app = poll("the tool is not in the accessibility tree", lambda: application(TOOL_PID))
    dialog_part(app)
    main_part(app)
    print("keyboard walk: ok")


if __name__ == "__main__":
    main()
