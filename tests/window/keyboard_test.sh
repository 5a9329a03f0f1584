#!/usr/bin/env bash
# Both windows of the built tool by keyboard alone, in a real window on an X
# server (Xvfb), read back through the accessibility tree (AT-SPI): the whole
# Tab cycle of the selection dialog and of the main window in both directions,
# the boxes' texts unchanged by it, then a board chosen with the arrow keys,
# Tab and Space, and the main window bound to it.
#   keyboard_test.sh TOOL OUTPUT_DIR
# Every process it starts (X server, session bus, accessibility bus and
# registry, the tool) is ended on the way out; the walk itself is bounded by
# a time-out.
set -euo pipefail

tool=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=x_session.sh
. "$here/x_session.sh"

session_env "$out"
# A private X server on a free display; 1400x1200 holds the 1061x1044 window.
start_xvfb "$out" -screen 0 1400x1200x24
start_atspi "$out"

# Two boards: the start-up probe finds more than one, so the dialog comes up;
# the usable one is at index 2.
export VORDAQ_BACKEND=sim VORDAQ_SIM_BOARDS='0:8045:cal:Other board;2:8041:cal:Bench board'
unset VORDAQ_SIM_CAL_FAULT

session_run "$out/tool.log" "$tool"
tool_pid=$session_pid

# Debian's own Python, which has the AT-SPI bindings.
timeout -k 5 90 /usr/bin/python3 "$here/keyboard_walk.py" "$tool_pid" ||
  fail "keyboard walk (the tool's output is in $out/tool.log)"
kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended early"
echo "keyboard: ok"
