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
mkdir -p "$out"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every process started here, ended (and waited for) in reverse order.
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Polls a command until it succeeds, for at most about 10 seconds.
wait_for() {
  local _
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

export XDG_RUNTIME_DIR=$out/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# A private X server on a free display; 1400x1200 holds the 1200x760 window.
rm -f "$out/display"
Xvfb -displayfd 3 -screen 0 1400x1200x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
pids+=("$!")
wait_for test -s "$out/display" || fail "the X server did not start"
DISPLAY=:$(head -n 1 "$out/display")
export DISPLAY
unset XAUTHORITY AT_SPI_BUS_ADDRESS

# A private session bus, then the accessibility bus and its registry on it.
rm -f "$out/bus-address"
dbus-daemon --session --nofork --print-address=3 3>"$out/bus-address" 2>"$out/bus.log" &
pids+=("$!")
wait_for test -s "$out/bus-address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$out/bus-address")
export DBUS_SESSION_BUS_ADDRESS

has_owner() { # BUS_ADDRESS NAME
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" | grep -q 'boolean true'
}
/usr/libexec/at-spi-bus-launcher --a11y=1 2>"$out/a11y-bus.log" &
pids+=("$!")
wait_for has_owner "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus ||
  fail "the accessibility bus did not start"
a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress | tr -d ' ')
/usr/libexec/at-spi2-registryd >"$out/registry.log" 2>&1 &
pids+=("$!")
wait_for has_owner "$a11y_bus" org.a11y.atspi.Registry || fail "the registry did not start"

# Two boards: the start-up probe finds more than one, so the dialog comes up;

export VORDAQ_BACKEND=sim
unset VORDAQ_SIM_BOARDS
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 LC_ALL=C.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

"$monitor" --rate 50 >"$out/monitor.log" 2>&1 &
monitor_pid=$!
pids+=("$monitor_pid")

# Debian's own Python, which has the AT-SPI bindings.
timeout -k 5 90 /usr/bin/python3 "$here/atspi_walk.py" "$monitor_pid" ||
  fail "keyboard walk (the monitor's output is in $out/monitor.log)"
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended early"
echo "monitor keyboard: ok"
