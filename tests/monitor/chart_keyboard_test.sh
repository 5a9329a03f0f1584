#!/usr/bin/env bash
# The built monitor's chart by keyboard alone in a real window on an X server
# (Xvfb), acquiring from the simulated board: Tab to the chart, zoom, pan,
# pause and resume, Home, the cursors with their readout and auto-scale, all
# read back through the accessibility tree (AT-SPI): the chart's view as its
# description, the buttons' names and states, the readout's text.
#   chart_keyboard_test.sh MONITOR OUTPUT_DIR
# Every process it starts is ended on the way out; the walk is bounded by a
# time-out.
set -euo pipefail

monitor=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window/x_session.sh
. "$here/../window/x_session.sh"

session_env "$out"
# 1400x1200 holds the 1200x760 window.
start_xvfb "$out" -screen 0 1400x1200x24
start_atspi "$out"

export VORDAQ_BACKEND=sim
unset VORDAQ_SIM_BOARDS

session_run "$out/monitor.log" "$monitor" --start --rate 200 --window 10
monitor_pid=$session_pid

timeout -k 5 120 /usr/bin/python3 "$here/chart_walk.py" "$monitor_pid" ||
  fail "chart by keyboard (the monitor's output is in $out/monitor.log)"
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended early"
echo "monitor chart keyboard: ok"
