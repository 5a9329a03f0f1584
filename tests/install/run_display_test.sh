#!/usr/bin/env bash
# scripts/run.sh without a display for the window: it says so, and how to
# go on, before it installs or builds anything; with QT_QPA_PLATFORM set to a
# platform that needs no display, or a display named, it does not stop there.
#   run_display_test.sh RUN_SH
set -uo pipefail
run=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT

# Each line: DISPLAY|WAYLAND_DISPLAY|QT_QPA_PLATFORM|what the message names
while IFS='|' read -r display wayland platform named; do
  # BUILD_DIR names no tree, and setup.sh is never reached: a stop here
  # leaves the folder empty.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    ${display:+DISPLAY=$display} ${wayland:+WAYLAND_DISPLAY=$wayland} \
    ${platform:+QT_QPA_PLATFORM=$platform} BUILD_DIR="$work/build" \
    "$run" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$display|$wayland|$platform: status $status: $(<"$work/err")"
  grep -qF "run: no display for the window ($named)" "$work/err" ||
    fail "$display|$wayland|$platform: $(<"$work/err")"
  grep -qF "QT_QPA_PLATFORM=offscreen scripts/run.sh" "$work/err" ||
    fail "$display|$wayland|$platform: no way on: $(<"$work/err")"
  [ ! -e "$work/build" ] || fail "$display|$wayland|$platform: it built before stopping"
done <<'CASES'
|||DISPLAY and WAYLAND_DISPLAY are not set
|wayland-0|xcb|QT_QPA_PLATFORM is xcb and DISPLAY is not set
:0||wayland|QT_QPA_PLATFORM is wayland and WAYLAND_DISPLAY is not set
CASES

# The check itself, alone: the lines of the script before setup.sh, with each
# setting that needs no further display.
check=$work/check.sh
sed -n '1,/^SETUP_PACKAGES=run/p' "$run" | sed '$d' | sed 's|^cd .*|:|' >"$check"
while IFS='|' read -r display wayland platform; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    ${display:+DISPLAY=$display} ${wayland:+WAYLAND_DISPLAY=$wayland} \
    ${platform:+QT_QPA_PLATFORM=$platform} bash "$check" 2>"$work/err" ||
    fail "$display|$wayland|$platform was stopped: $(<"$work/err")"
done <<'CASES'
||offscreen
||offscreen:configfile=/dev/null
:0||
|wayland-0|
:0||xcb
CASES
echo "run.sh without a display: ok"
