#!/usr/bin/env bash
# The built monitor by keyboard alone in a real window on an X server (Xvfb),
# read back through the accessibility tree (AT-SPI): the whole Tab cycle, the
# board chooser named by its label, F5 starting and stopping with the button's
# name following, and the status line's text as a screen reader gets it.
#   atspi_test.sh MONITOR OUTPUT_DIR
# Every process it starts (X server, session bus, accessibility bus and
# registry, the monitor) is ended on the way out; the walk itself is bounded
# by a time-out.
set -euo pipefail

monitor=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window/x_session.sh
. "$here/../window/x_session.sh"

session_env "$out"
# A private X server on a free display; 1400x1200 holds the 1200x760 window.
start_xvfb "$out" -screen 0 1400x1200x24
start_atspi "$out"

# The simulated board's default: one board, chosen at start-up.
export VORDAQ_BACKEND=sim
unset VORDAQ_SIM_BOARDS

session_run "$out/monitor.log" "$monitor" --rate 50
monitor_pid=$session_pid

# Debian's own Python, which has the AT-SPI bindings.
timeout -k 5 90 /usr/bin/python3 "$here/atspi_walk.py" "$monitor_pid" ||
  fail "keyboard walk (the monitor's output is in $out/monitor.log)"
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended early"
echo "monitor keyboard: ok"
