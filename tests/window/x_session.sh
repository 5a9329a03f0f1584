# shellcheck shell=bash
# Sourced by the tests that run a program in a real window: a private X
# server (Xvfb) on a display it picks itself, if asked a private session bus
# with the accessibility bus (AT-SPI) and its registry on it, and the programs
# under test. Only the processes started through these functions are ended,
# by their PIDs, in reverse order, on the way out (or by session_stop).
#   . x_session.sh
#   session_env DIR                   Qt's settings, XDG_RUNTIME_DIR under DIR
#   start_xvfb DIR XVFB_OPTION...     exports DISPLAY; DIR/display, DIR/xvfb.log
#   start_atspi DIR                   a session bus read through AT-SPI; logs in DIR
#   session_run LOG COMMAND...        in the background; its PID in session_pid
#   wid=$(focus_window_of PID)        its first visible window, focused

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every process started here, ended (and waited for) in reverse order.
session_pids=()
session_stop() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    kill "${session_pids[i]}" 2>/dev/null || true
    wait "${session_pids[i]}" 2>/dev/null || true
  done
  session_pids=()
}
trap session_stop EXIT

# Polls a command until it succeeds, for at most about 10 seconds.
wait_for() {
  local _
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The settings every program under test runs with: Qt on the X server at
# scale 1, the C locale in UTF-8, and a private runtime folder in DIR (made
# if need be).
session_env() {
  mkdir -p "$1"
  export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 LC_ALL=C.UTF-8
  export XDG_RUNTIME_DIR=$1/xdg
  # shellcheck disable=SC2174 # DIR is there already; only xdg must be private
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# The server writes its display number once it takes connections, so parallel
# tests never race for one. -noreset: by default the server resets each time
# its last client leaves, and a client that connects while it resets is
# turned away. The accessibility registry does just that at start-up (it
# reads the root window, disconnects, and connects again a moment later; on
# a busy machine the second connection lands in the reset, and the registry
# exits with "Cannot open default display").
start_xvfb() {
  local dir=$1
  shift
  rm -f "$dir/display"
  Xvfb -displayfd 3 -nolisten tcp -noreset "$@" 3>"$dir/display" 2>"$dir/xvfb.log" &
  session_pids+=("$!")
  wait_for test -s "$dir/display" || fail "the X server did not start ($dir/xvfb.log)"
  DISPLAY=:$(head -n 1 "$dir/display")
  export DISPLAY
  unset XAUTHORITY
}

has_owner() { # BUS_ADDRESS NAME
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" | grep -q 'boolean true'
}

# A private session bus, then the accessibility bus and its registry on it;
# the programs started after it are read through it, with Qt's accessibility
# on although no screen reader asked for it.
start_atspi() {
  local dir=$1 a11y_bus
  unset AT_SPI_BUS_ADDRESS
  rm -f "$dir/bus-address"
  dbus-daemon --session --nofork --print-address=3 3>"$dir/bus-address" 2>"$dir/bus.log" &
  session_pids+=("$!")
  wait_for test -s "$dir/bus-address" || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus-address")
  export DBUS_SESSION_BUS_ADDRESS

  /usr/libexec/at-spi-bus-launcher --a11y=1 2>"$dir/a11y-bus.log" &
  session_pids+=("$!")
  wait_for has_owner "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus ||
    fail "the accessibility bus did not start"
  a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | tr -d ' ')
  /usr/libexec/at-spi2-registryd >"$dir/registry.log" 2>&1 &
  session_pids+=("$!")
  wait_for has_owner "$a11y_bus" org.a11y.atspi.Registry || fail "the registry did not start"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

session_pid=
session_run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  session_pid=$!
  session_pids+=("$session_pid")
}

# Without a window manager a window takes keys only once focused.
focus_window_of() {
  local wid
  wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$1" | head -n 1) || return 1
  [ -n "$wid" ] || return 1
  xdotool windowfocus --sync "$wid" || return 1
  echo "$wid"
}
