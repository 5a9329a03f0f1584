#!/usr/bin/python3
"""The Python package's costs against their floors, on the simulated board:

- Board.read() in a loop against the bare ctypes call of the declared
  function (a buffer and a length made once, nothing else), and that call
  without argument types, as read() and read_many() make it;
- read_many(100000) at full speed, per snapshot, against the same floor;
- `import vordaq` against `python3 -c pass`, whole processes, alternating,
  with the byte code cached (as after any pip install or first run) and not;
- the memory a stream() of 1 000 000 snapshots holds (tracemalloc's peak);
- vordaq.load() of a 10-minute 1 kHz csv (600 000 lines, written by the
  client CLIENT on the simulated board) against pandas.read_csv of the same
  file, alternating; and load() of the same run's length in JSON Lines and
  text.

    VORDAQ_LIBRARY=build/vordaq/libvordaq.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_bench.py [RUNS [CLIENT]]

scripts/bench.sh runs it; figures are in README.md ("Benchmarks"). Nothing
here is a test: run it on an otherwise idle machine.
"""

from __future__ import annotations

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc

import vordaq
from vordaq import _protocol as protocol

N = 100_000


def per_call(loop, n: int) -> float:
    start = time.perf_counter()
    loop(n)
    return (time.perf_counter() - start) / n


def floor_loop(n: int) -> None:
    read = vordaq.library().GenericVendorRead
    buffer = (ctypes.c_uint8 * protocol.R_AD.length)()
    length = ctypes.c_uint32(protocol.R_AD.length)
    index, request = vordaq.DEVICE_INDEX_ONLY, protocol.REQUEST_C2
    value, windex = protocol.R_AD.value, protocol.R_AD.index
    for _ in range(n):
        read(index, request, value, windex, length, buffer)


def undeclared_floor_loop(n: int) -> None:
    # The same function without argument types, the arguments as they are.
    read = vordaq.library()["GenericVendorRead"]
    read.restype = ctypes.c_uint32
    buffer = (ctypes.c_uint8 * protocol.R_AD.length)()
    length = ctypes.c_uint32(protocol.R_AD.length)
    length_ref = ctypes.byref(length)
    index, request = vordaq.DEVICE_INDEX_ONLY, protocol.REQUEST_C2
    value, windex = protocol.R_AD.value, protocol.R_AD.index
    for _ in range(n):
        read(index, request, value, windex, length_ref, buffer)


def compare_reads(board: vordaq.Board, runs: int) -> None:
    def read_loop(n: int) -> None:
        read = board.read
        for _ in range(n):
            read()

    def read_volts_loop(n: int) -> None:
        read = board.read
        for _ in range(n):
            read().volts

    def read_many_loop(n: int) -> None:
        board.read_many(n)

    loops = {"floor": floor_loop, "undeclared": undeclared_floor_loop, "read": read_loop, "read+volts": read_volts_loop,
             "read_many": read_many_loop}
    for loop in loops.values():  # warm: the volts table, NumPy's import
        loop(1000)
    times = {name: [] for name in loops}
    for _ in range(runs):  # alternating, so that a busy moment weighs on all alike
        for name, loop in loops.items():
            times[name].append(per_call(loop, N))
    median = {name: statistics.median(values) for name, values in times.items()}
    floor = median["floor"]
    print(f"R-AD floor (bare ctypes call)          {floor * 1e6:6.2f} us")
    undeclared = median["undeclared"]
    print(f"  the same call without argument types   {undeclared * 1e6:6.2f} us"
          f"  = {undeclared / floor:.2f} x the floor")
    print(f"Board.read()                           {median['read'] * 1e6:6.2f} us"
          f"  = {median['read'] / floor:.2f} x the floor (at most 1.5),"
          f" {median['read'] / undeclared:.2f} x the call without argument types")
    print(f"Board.read() and its .volts            {median['read+volts'] * 1e6:6.2f} us"
          f"  = {median['read+volts'] / floor:.2f} x the floor")
    print(f"read_many({N}), per snapshot       {median['read_many'] * 1e6:6.2f} us"
          f"  = {median['read_many'] / floor:.2f} x the floor (at most 1.5),"
          f" {median['read_many'] / undeclared:.2f} x the call without argument types")


def compare_imports(runs: int) -> None:
    python = sys.executable
    with tempfile.TemporaryDirectory() as cache:
        cached = dict(os.environ, PYTHONPYCACHEPREFIX=cache)
        cached.pop("PYTHONDONTWRITEBYTECODE", None)
        uncached = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
                        PYTHONPYCACHEPREFIX=os.path.join(cache, "none"))
        subprocess.run([python, "-c", "import vordaq"], env=cached, check=True)
        commands = {
            "pass": ([python, "-c", "pass"], cached),
            "import": ([python, "-c", "import vordaq"], cached),
            "import, no byte code": ([python, "-c", "import vordaq"], uncached),
        }
        times = {name: [] for name in commands}
        for _ in range(runs):
            for name, (command, env) in commands.items():
                start = time.perf_counter()
                subprocess.run(command, env=env, check=True)
                times[name].append(time.perf_counter() - start)
    median = {name: statistics.median(values) for name, values in times.items()}
    base = median["pass"]
    print(f"python3 -c pass                        {base * 1e3:6.1f} ms")
    print(f"python3 -c 'import vordaq'             {median['import'] * 1e3:6.1f} ms"
          f"  = {median['import'] / base:.2f} x (at most 1.5)")
    print(f"  the same, byte code not cached       {median['import, no byte code'] * 1e3:6.1f} ms"
          f"  = {median['import, no byte code'] / base:.2f} x")


def stream_memory(board: vordaq.Board, count: int) -> None:
    def peak(n: int) -> int:
        tracemalloc.start()
        for snapshot in board.stream(count=n):
            snapshot.volts
        result = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return result

    peak(1000)  # the volts table and the first calls' caches
    small, large = peak(1000), peak(count)
    print(f"stream() peak memory (tracemalloc)     {small / 1024:6.1f} KiB over 1000 snapshots,"
          f" {large / 1024:.1f} KiB over {count}")


def write_recording(client: str, folder: str, fmt: str, count: int) -> str:
    path = os.path.join(folder, f"run.{fmt}")
    subprocess.run([client, "read", "--count", str(count), "--meta", "--format", fmt, "-o", path],
                   env=dict(os.environ, VORDAQ_BACKEND="sim"), check=True)
    return path


def compare_load(client: str, runs: int) -> None:
    import pandas

    with tempfile.TemporaryDirectory() as folder:
        path = write_recording(client, folder, "csv", 600_000)
        times: dict = {"load": [], "read_csv": []}
        for _ in range(max(3, runs // 3)):
            start = time.perf_counter()
            vordaq.load(path)
            times["load"].append(time.perf_counter() - start)
            start = time.perf_counter()
            pandas.read_csv(path, comment="#")
            times["read_csv"].append(time.perf_counter() - start)
        median = {name: statistics.median(values) for name, values in times.items()}
        size = os.path.getsize(path) / 2**20
        print(f"pandas.read_csv, 600000-line csv       {median['read_csv']:6.2f} s ({size:.0f} MiB)")
        print(f"vordaq.load, the same file             {median['load']:6.2f} s"
              f" ({median['load'] / median['read_csv']:.2f} x)")
        for fmt in ("json", "text"):
            path = write_recording(client, folder, fmt, 600_000)
            took = []
            for _ in range(3):
                start = time.perf_counter()
                vordaq.load(path)
                took.append(time.perf_counter() - start)
            size = os.path.getsize(path) / 2**20
            print(f"vordaq.load, 600000 lines of {fmt:4}      {statistics.median(took):6.2f} s"
                  f" ({size:.0f} MiB)")


def main() -> int:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    with vordaq.open() as board:
        compare_reads(board, runs)
        stream_memory(board, 1_000_000)
    compare_imports(max(runs, 21))
    if len(sys.argv) > 2:
        compare_load(sys.argv[2], runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
