"""Ctrl-C while read_many imports NumPy (its import is deferred to the first
array): the KeyboardInterrupt comes after the import, which completes, so
NumPy is whole for the rest of the process.

Each case runs in a fresh interpreter (NumPy not yet imported) whose import
hook sends the process a SIGINT at a point inside NumPy's own import: as
the module named is looked for, that is after some of NumPy's submodules
are set up and before the rest. An import cut short there leaves every later
import of NumPy failing (module 'numpy' has no attribute 'ndarray').
"""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import PACKAGE, clean_env

# Sends SIGINT once, when the first module whose name ends with one of the
# given suffixes is looked for (numpy.core.X in NumPy 1, numpy._core.X in 2).
HOOK = """
import os, signal, sys

class Interrupt:
    fired = None

    def find_spec(self, name, path, target=None):
        if Interrupt.fired is None and name.startswith("numpy.") and name.endswith(SUFFIXES):
            Interrupt.fired = name
            os.kill(os.getpid(), signal.SIGINT)
        return None

sys.meta_path.insert(0, Interrupt())
"""

SCRIPT = """
import signal, sys, threading
import vordaq

board = vordaq.open()
mode = sys.argv[1]
calls = []
if mode == "handler":
    # The program's own handler is run after the import, once.
    def handler(signum, frame):
        calls.append("numpy" in sys.modules and hasattr(sys.modules["numpy"], "ndarray"))
    signal.signal(signal.SIGINT, handler)
elif mode == "ignored":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
in_force = signal.getsignal(signal.SIGINT)

results = []
try:
    if mode == "thread":
        # Off the main thread the handler cannot be swapped, nor need it be:
        # the signal is the main thread's, which takes it while it waits,
        # and the worker's import goes on.
        done = threading.Event()

        def work():
            results.append(board.read_many(3))
            done.set()

        worker = threading.Thread(target=work)
        worker.start()
        done.wait(60)
    else:
        board.read_many(3)
    print("no KeyboardInterrupt")
except KeyboardInterrupt:
    if mode == "thread":
        done.wait(60)  # (a join cut short by KeyboardInterrupt may not wait again)
        print("KeyboardInterrupt in the main thread, the worker's read:", len(results[0]))
    else:
        numpy = sys.modules.get("numpy")
        print("KeyboardInterrupt, numpy whole:", numpy is not None and hasattr(numpy, "ndarray"))
print("fired at", Interrupt.fired)
print("handler calls:", calls)
print("handler put back:", signal.getsignal(signal.SIGINT) is in_force)
block = board.read_many(3)
print("later read_many:", block.counts.shape, type(block.volts).__name__)
"""

# (mode, what the run prints after the point the SIGINT is sent at)
CASES = {
    "default": ["KeyboardInterrupt, numpy whole: True", "handler calls: []"],
    "handler": ["no KeyboardInterrupt", "handler calls: [True]"],
    "ignored": ["no KeyboardInterrupt", "handler calls: []"],
    "thread": ["KeyboardInterrupt in the main thread, the worker's read: 3", "handler calls: []"],
}

# Points inside NumPy's import: where the fault showed (the docstrings'
# module, the core's internals) and later, in the modules imported after the core.
POINTS = {
    "core-add-newdocs": ("core._add_newdocs",),
    "core-internal": ("core._internal",),
    "lib": ("lib.function_base",),
    "random": ("random._pickle", "random.mtrand"),
}


@pytest.mark.parametrize("suffixes", POINTS.values(), ids=POINTS.keys())
@pytest.mark.parametrize("mode", CASES, ids=CASES.keys())
def test_an_interrupt_during_numpys_import_comes_after_it(mode, suffixes):
    code = f"SUFFIXES = {suffixes!r}\n" + HOOK + SCRIPT
    env = clean_env(PYTHONPATH=str(PACKAGE.parent), VORDAQ_LIBRARY=os.environ["VORDAQ_LIBRARY"])
    run = subprocess.run([sys.executable, "-c", code, mode], env=env, capture_output=True,
                         text=True, timeout=120)
    lines = run.stdout.splitlines()
    assert run.returncode == 0, run.stdout + run.stderr
    assert lines[0] == CASES[mode][0], run.stdout + run.stderr
    assert lines[1].startswith("fired at numpy."), "the hook never sent the signal"
    assert lines[2:] == [CASES[mode][1], "handler put back: True",
                         "later read_many: (3, 16) ndarray"], run.stdout + run.stderr
