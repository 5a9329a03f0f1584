"""Waits for the running monitor's Single capture (started with a trigger in
Single mode) through the accessibility tree (AT-SPI), then saves it with
Record…: Alt+O (xdotool) opens the save dialog, whose File name box and Save
button are then worked through the tree.

    trigger_walk.py MONITOR_PID PATH

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))

from atspi_common import (  # noqa: E402
    application,
    descendants,
    fail,
    find,
    focus_window,
    key,
    poll,
    labels,
    top_level,
)
from gi.repository import Atspi  # noqa: E402

PID = int(sys.argv[1])
PATH = sys.argv[2]
TAKEN = "Triggered: single capture taken, acquisition stopped"


def file_name_box(dialog):
    """The text box labelled "File name:" in Qt's own file dialog, or None."""
    for node in descendants(dialog):
        if node.get_role_name() == "text" and "File name:" in labels(node):
            return node
    return None


def main():
    app = poll("the monitor is not in the accessibility tree", lambda: application(PID))
    window = poll("no monitor window in the tree", lambda: top_level(app, "VORDAQ Monitor"))
    status = poll("no status line", lambda: find(window, "label", "Status"))
    # The trigger comes at the signal's next rising pass, up to a period of
    # channel 3 (4 s) away, and the capture takes the rest of the window: a
    # minute is far more than a busy machine needs.
    deadline = time.monotonic() + 60
    while TAKEN not in status.get_description():
        if time.monotonic() > deadline:
            fail("no single capture: the status line says %r" % status.get_description())
        time.sleep(0.1)

    focus_window(PID, "VORDAQ Monitor")
    key("alt+o")
    dialog = poll("no save dialog", lambda: top_level(app, "Save the capture to"))
    # The file's name into the dialog's File name box, then its Save button,
    # both through the tree: keys typed would race the dialog's own focus
    # and its completer.
    name = poll("no File name box", lambda: file_name_box(dialog))
    if not Atspi.EditableText.set_text_contents(name, PATH):
        fail("the File name box takes no text")
    save = poll("no Save button", lambda: find(dialog, "push button", "Save"))
    poll("Save is not enabled", lambda: True if save.get_state_set().contains(
        Atspi.StateType.ENABLED) else None)
    Atspi.Action.do_action(save, 0)
    poll("the capture was not saved to %s" % PATH, lambda: True if os.path.exists(PATH) else None)
    poll(
        lambda: "status after the save: %r" % status.get_description(),
        lambda: True if ("Recorded " + PATH) in status.get_description() else None,
    )


main()
