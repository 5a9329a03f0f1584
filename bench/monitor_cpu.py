"""The monitor's processor time at each rate against the command-line client's,
on the simulated board, in a real window on a private X server (Xvfb,
1400x1000x24, no window manager):

    monitor_cpu.py MONITOR VORDAQ [--seconds N] [--warmup W] [--skips]
                   [--rates 10,100,1000,10000]

For each rate it runs `vordaq-monitor --start --rate R --device 0` (its
default 10 s window, all 16 traces shown), then `vordaq read --rate R
--count 0 -o /dev/null`, each for W seconds of warm-up and then N seconds
measured, and prints per rate: the monitor's process CPU % (of one core),
its window thread's and its acquisition thread's, the client's process CPU
%, the ratio monitor / client, and the slots each skipped over its whole run.

Times are the kernel's run time per thread (/proc/PID/task/TID/schedstat, in
nanoseconds), taken at the end of the warm-up and at the end of the measured
seconds. The window thread is the process's first; the acquisition thread is
the one named "acquisition" (or, in a build that does not name it, the
busiest thread that kept the program's name).

The client says "N slots skipped" on stderr at its exit. The monitor says it
only in its status line: with --skips the monitor runs with Qt's
accessibility bridge on a private session bus (at-spi-bus-launcher and
at-spi2-registryd), and the status line is read through the accessibility
tree just before the monitor is stopped. The bridge has a cost of its own,
so the processor times of a --skips run are not those of a plain desktop;
without --skips the monitor's skip count is not read ("-").

Every process started here is ended by its PID with SIGTERM (background
programs of a non-interactive shell ignore SIGINT), and waited for. Run it
with Debian's /usr/bin/python3 (it has the AT-SPI bindings for --skips).
"""

import argparse
import shutil
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree

started = []  # every process started here, ended in reverse order


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    started.append(process)
    return process


def stop(process):
    """SIGTERM by its PID, then wait (SIGKILL after 10 s)."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
    if process in started:
        started.remove(process)


def stop_all():
    for process in reversed(list(started)):
        stop(process)


def wait_for(what, probe, bound=15.0):
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SystemExit("FAIL: " + what)
        time.sleep(0.1)


def start_xvfb(folder):
    display_file = os.path.join(folder, "display")
    with open(display_file, "w") as out, open(os.path.join(folder, "xvfb.log"), "w") as log:
        start(
            ["Xvfb", "-displayfd", str(out.fileno()), "-nolisten", "tcp", "-noreset",
             "-screen", "0", "1400x1000x24"],
            pass_fds=(out.fileno(),), stderr=log,
        )

    def number():
        with open(display_file) as f:
            return f.readline().strip()

    return ":" + wait_for("the X server did not start", number)


def start_atspi(folder, env):
    """A private session bus with the accessibility bus and its registry."""
    address_file = os.path.join(folder, "bus-address")
    with open(address_file, "w") as out:
        start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % out.fileno()],
              pass_fds=(out.fileno(),), stderr=subprocess.DEVNULL)

    def address():
        with open(address_file) as f:
            return f.readline().strip()

    env["DBUS_SESSION_BUS_ADDRESS"] = wait_for("the session bus did not start", address)
    env.pop("AT_SPI_BUS_ADDRESS", None)

    def owned(name, bus_args):
        reply = subprocess.run(
            ["dbus-send", *bus_args, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=env, capture_output=True, text=True)
        return "boolean true" in reply.stdout

    start(["/usr/libexec/at-spi-bus-launcher", "--a11y=1"], env=env,
          stderr=subprocess.DEVNULL)
    wait_for("no accessibility bus", lambda: owned("org.a11y.Bus", ["--session"]))
    a11y = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
         "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        env=env, capture_output=True, text=True, check=True).stdout.strip()
    start(["/usr/libexec/at-spi2-registryd"], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    wait_for("no accessibility registry",
             lambda: owned("org.a11y.atspi.Registry", ["--bus=" + a11y]))
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"


def thread_times(pid):
    """{tid: (name, run time in ns)} of every thread of pid."""
    times = {}
    folder = "/proc/%d/task" % pid
    for tid in os.listdir(folder):
        try:
            with open(os.path.join(folder, tid, "schedstat")) as f:
                ns = int(f.read().split()[0])
            with open(os.path.join(folder, tid, "comm")) as f:
                name = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        times[int(tid)] = (name, ns)
    return times


def shares(pid, before, after, seconds):
    """Per thread CPU % of one core between two thread_times, and the total."""
    share = {}
    for tid, (name, ns) in after.items():
        earlier = before.get(tid, (name, 0))[1]
        share[tid] = (name, 100.0 * (ns - earlier) / 1e9 / seconds)
    # A thread that ended in between counts up to what was seen of it.
    total = sum(s for _, s in share.values())
    return share, total


def acquisition_thread(pid, share):
    named = [s for tid, (name, s) in share.items() if name == "acquisition"]
    if named:
        return named[0]
    main_name = share.get(pid, ("", 0))[0]
    unnamed = [s for tid, (name, s) in share.items() if tid != pid and name == main_name]
    return max(unnamed) if unnamed else 0.0


def status_skips(pid):
    """The monitor's "slots skipped: N", read from its status line through the
    accessibility tree."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    Atspi.set_timeout(15000, 15000)
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            if node.get_role_name() == "label" and node.get_name() == "Status":
                found = re.search(r"slots skipped: (\d+)", node.get_description())
                return int(found.group(1)) if found else None
            stack.extend(node.get_child_at_index(j) for j in range(node.get_child_count()))
    return None


def measure(args, env, log, warmup, seconds, skips=None):
    """Runs args, measures it between warmup and warmup + seconds; returns
    (thread shares, total, the skip count from skips(pid) or None, stderr)."""
    with open(log, "w") as err:
        process = start(args, env=env, stdout=subprocess.DEVNULL, stderr=err)
    time.sleep(warmup)
    if process.poll() is not None:
        raise SystemExit("FAIL: %s ended early (%s)" % (args[0], log))
    before = thread_times(process.pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_times(process.pid)
    elapsed = time.monotonic() - t0
    skipped = skips(process.pid) if skips else None
    pid = process.pid
    stop(process)
    with open(log) as f:
        text = f.read()
    share, total = shares(pid, before, after, elapsed)
    return pid, share, total, skipped, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("monitor")
    parser.add_argument("vordaq")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--rates", default="10,100,1000,10000")
    parser.add_argument("--skips", action="store_true",
                        help="read the monitor's skip count through AT-SPI")
    parser.add_argument("--threads", action="store_true",
                        help="also print every thread of the monitor")
    options = parser.parse_args()

    # A SIGTERM (a time-out) ends the run through the finally below, which
    # stops every process started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    folder = tempfile.mkdtemp(prefix="monitor_cpu.")
    env = dict(os.environ)
    env.update(VORDAQ_BACKEND="sim", QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR="1",
               LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=os.path.join(folder, "xdg"))
    env.pop("VORDAQ_SIM_BOARDS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    try:
        env["DISPLAY"] = start_xvfb(folder)
        env.pop("XAUTHORITY", None)
        if options.skips:
            start_atspi(folder, env)
            # This process reads the tree through the same buses.
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
            os.environ["DISPLAY"] = env["DISPLAY"]
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        else:
            # No session bus: Qt does not start one of its own for the display.
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        print("%g s measured after %g s of warm-up; load average %s; %d processors%s" % (
            options.seconds, options.warmup, load, os.cpu_count(),
            "; accessibility bridge on (--skips)" if options.skips else ""))
        print("%8s  %9s  %8s  %8s  %8s  %7s  %12s  %12s" % (
            "rate Hz", "monitor %", "window %", "acquis %", "client %", "ratio",
            "mon skipped", "cli skipped"))
        for rate in (int(r) for r in options.rates.split(",")):
            pid, share, mon_total, mon_skips, _ = measure(
                [options.monitor, "--start", "--rate", str(rate), "--device", "0"], env,
                os.path.join(folder, "monitor-%d.log" % rate), options.warmup, options.seconds,
                status_skips if options.skips else None)
            window = share.get(pid, ("", 0.0))[1]
            acquisition = acquisition_thread(pid, share)
            _, _, cli_total, _, text = measure(
                [options.vordaq, "read", "--rate", str(rate), "--count", "0", "-o", "/dev/null"],
                env, os.path.join(folder, "client-%d.log" % rate), options.warmup,
                options.seconds)
            found = re.search(r"(\d+) slots? skipped", text)
            cli_skips = int(found.group(1)) if found else 0
            print("%8d  %9.1f  %8.1f  %8.1f  %8.1f  %7.2f  %12s  %12d" % (
                rate, mon_total, window, acquisition, cli_total,
                mon_total / cli_total if cli_total > 0 else float("nan"),
                "-" if mon_skips is None else str(mon_skips), cli_skips), flush=True)
            if options.threads:
                for tid, (name, s) in sorted(share.items()):
                    print("          thread %d %s: %.2f %%" % (tid, name, s))
    finally:
        stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
