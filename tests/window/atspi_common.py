"""What the keyboard walks share: bounded polls, keys sent with xdotool, and
the accessibility tree (AT-SPI) of one running program read back, with the
control that holds the keyboard focus found in it.

Every wait is a poll with a bound; a failure names what was seen instead.
"""

import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BOUND = 15.0  # seconds for any one thing to happen

# libatspi waits for a program's answer up to 15 s only in the program's first
# 15 s in the tree, and 0.8 s after that; a later answer is taken as empty (a
# name "", no children, no states) with no error raised. A busy machine can
# keep the program from answering for longer than that, so every answer is
# waited for up to BOUND.
Atspi.set_timeout(int(BOUND * 1000), int(BOUND * 1000))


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


def focus_window(pid, title=None):
    """Without a window manager a window takes keys only once focused: the
    first visible window of process pid (with exactly that title if given)."""
    search = ["search", "--sync", "--onlyvisible", "--pid", str(pid)]
    if title is not None:
        search += ["--name", "^%s$" % title]
    wid = xdotool(*search).split()[0]
    xdotool("windowfocus", "--sync", wid)


def application(pid):
    """The program of process pid in the tree, or None while it is not there."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            # Always ask the program itself, never a cached answer.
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


def top_level(app, name, role=None):
    """The program's window of that name (and role, if given), or None."""
    for window in children(app):
        if (
            window is not None
            and window.get_name() == name
            and (role is None or window.get_role_name() == role)
        ):
            return window
    return None


def find(node, role, name=None):
    """The first node under node of that role (and name, if given), or None."""
    for found in descendants(node):
        if found.get_role_name() == role and (name is None or found.get_name() == name):
            return found
    return None


def labels(node):
    """The names of the controls that label node."""
    return [
        relation.get_target(i).get_name()
        for relation in node.get_relation_set()
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
        for i in range(relation.get_n_targets())
    ]


def focused(window):
    """The one control of the window that holds the keyboard focus, or None.

    A control's own parts (a text box's viewport) report its focus as well:
    the outermost focused node of a branch is the control."""
    found = []

    def visit(node):
        role = node.get_role_name()
        # A list's or a table's current item reports focus whether or not
        # the list or table has it.
        if role in ("table cell", "list item"):
            return
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            parent = node.get_parent()
            # A spin box and an editable combo box take the keyboard in their
            # own line edit.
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
    """Waits for the focus to be on expected, a (role, name) pair; after says
    what moved it."""
    seen = [None]

    def probe():
        now = focused(window)
        seen[0] = now
        return now if now == expected else None

    poll(lambda: "after %s the focus is on %s, not %s" % (after, seen[0], expected), probe)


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
