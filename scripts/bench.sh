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

echo "== command-line client: vordaq read --count 100000 --interval 0 in each format against bare R-AD reads"
"$bench"/read_compare "${BUILD_DIR:-build}"/cli/vordaq "$bench"/read_floor 100000 11
echo "== command-line client: peak memory of vordaq read, 1000 against 1 000 000 snapshots"
"$bench"/read_memory "${BUILD_DIR:-build}"/cli/vordaq 1000 1000000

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
