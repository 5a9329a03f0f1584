#!/usr/bin/env bash
# Builds the project and runs the benchmarks, then the start-up comparison:
#   scripts/bench.sh
# Figures are in README.md ("Benchmarks"). Run on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
bench=${BUILD_DIR:-build}/bench

export QT_SCALE_FACTOR=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export VORDAQ_BACKEND=sim

echo "== device library: R-AD on the simulated board"
"$bench"/library_bench

echo "== device library: 1 to 8 threads, each reading its own simulated board, against the firmware model alone"
"$bench"/scaling_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== device library: eight emulated USB boards read in parallel, library against libusb alone"
umockdev-wrapper "$bench"/usb_compare 5

echo "== command-line client: vordaq read --count 100000 --format csv against bare R-AD reads"
"$bench"/read_compare "${BUILD_DIR:-build}"/cli/vordaq "$bench"/read_floor 100000 11

echo "== tool: bar painting and log appends (offscreen)"
QT_QPA_PLATFORM=offscreen "$bench"/tool_bench

# Start-up to the first paint of the main window against a minimal Qt Widgets
# program with one empty window of the same size, on a real X server (Xvfb,
# as a desktop session runs the tool) and on Qt's offscreen platform.
echo "== start-up and peak memory, X server (Xvfb)"
xvfb-run -a -s "-screen 0 1400x1200x24" env -u QT_QPA_PLATFORM \
  "$bench"/startup_compare "$bench"/startup_tool "$bench"/startup_minimal 31
echo "== start-up and peak memory, offscreen"
QT_QPA_PLATFORM=offscreen "$bench"/startup_compare "$bench"/startup_tool "$bench"/startup_minimal 31
