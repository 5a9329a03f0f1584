#!/usr/bin/env bash
# Builds the project and runs the benchmarks, then the start-up comparison:
#   scripts/bench.sh
# Figures are in README.md ("Benchmarks"). Run on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The benchmarks use the tests' double of the device functions: both are on.
CMAKE_ARGS="-DVORDAQ_BUILD_TESTS=ON -DVORDAQ_BUILD_BENCH=ON ${CMAKE_ARGS:-}" scripts/setup.sh
bench=${BUILD_DIR:-build}/bench

export QT_SCALE_FACTOR=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export VORDAQ_BACKEND=sim
# Offscreen, one screen larger than the main window, which then keeps its
# design size (the platform's own screen is 800x600).
offscreen="offscreen:configfile=$(pwd)/tests/app/large_screen.json"

echo "== device library: R-AD on the simulated board"
"$bench"/library_bench

echo "== device library: 1 to 8 threads, each reading its own simulated board, against the firmware model alone"
"$bench"/scaling_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== device library: eight emulated USB boards read in parallel, library against libusb alone"
umockdev-wrapper "$bench"/usb_compare 5

# Debian's interpreter, which has NumPy (as the package's tests use).
echo "== Python package: read() and read_many() against the bare ctypes call, import, stream memory, load() against pandas.read_csv"
VORDAQ_LIBRARY="${BUILD_DIR:-build}"/vordaq/libvordaq.so.1 PYTHONPATH=python \
  "${VORDAQ_PYTHON:-/usr/bin/python3}" bench/python_bench.py 11 "${BUILD_DIR:-build}"/cli/vordaq

echo "== command-line client: vordaq read --count 1000000 --interval 0 in each format against bare R-AD reads"
"$bench"/read_compare "${BUILD_DIR:-build}"/cli/vordaq "$bench"/read_floor 1000000 7
echo "== command-line client: peak memory of vordaq read, 1000 against 1 000 000 snapshots"
"$bench"/read_memory "${BUILD_DIR:-build}"/cli/vordaq 1000 1000000

echo "== command-line client: vordaq read --publish at QoS 1 against mosquitto_pub on the same broker, and a broker outage"
"${VORDAQ_PYTHON:-/usr/bin/python3}" bench/mqtt_bench.py "${BUILD_DIR:-build}"/cli/vordaq 100000

echo "== tool: bar painting and log appends (offscreen)"
QT_QPA_PLATFORM=$offscreen "$bench"/tool_bench

# Start-up to the first paint of the main window against a minimal Qt Widgets
# program with one empty window of the same size, on a real X server (Xvfb,
# as a desktop session runs the tool) and on Qt's offscreen platform.
echo "== start-up and peak memory, X server (Xvfb)"
xvfb-run -a -s "-screen 0 1400x1200x24" env -u QT_QPA_PLATFORM \
  "$bench"/startup_compare "$bench"/startup_tool "$bench"/startup_minimal 31
echo "== start-up and peak memory, offscreen"
QT_QPA_PLATFORM=$offscreen "$bench"/startup_compare "$bench"/startup_tool "$bench"/startup_minimal 31

echo "== monitor: a full redraw of 600 000 snapshots (offscreen), against Qt Charts"
QT_QPA_PLATFORM=$offscreen "$bench"/monitor_bench
echo "== monitor: acquisition at 10 kHz against vordaq read --interval 0"
"$bench"/monitor_throughput "${BUILD_DIR:-build}"/cli/vordaq 3 5
echo "== pacing at 10 kHz: slots skipped and processor time, vordaq read and the monitor's acquisition"
"$bench"/pacing_bench "${BUILD_DIR:-build}"/cli/vordaq 10 3
echo "== monitor: opening a 10-minute 1 kHz csv recording, against pandas' read_csv; an hour's storage"
"$bench"/recording_open_bench
echo "== monitor: the Values table's figures over a 3.6 M-snapshot span"
"$bench"/span_bench
echo "== monitor: processor time at 10 Hz to 10 kHz in a real window (Xvfb), against vordaq read"
"${VORDAQ_PYTHON:-/usr/bin/python3}" bench/monitor_cpu.py "${BUILD_DIR:-build}"/monitor/vordaq-monitor \
  "${BUILD_DIR:-build}"/cli/vordaq --skips
