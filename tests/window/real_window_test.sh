#!/usr/bin/env bash
# The built tool in a real window on an X server (Xvfb), driven from outside
# as a user would: the commands through their keyboard accelerators (the
# phase button, which has none, by mouse), the log read back through the
# clipboard, and the bars checked in a screenshot.
#   real_window_test.sh TOOL OUTPUT_DIR
# The screenshot is left in OUTPUT_DIR/real-window.png.
set -euo pipefail

tool=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=sample_commands.sh
. "$here/sample_commands.sh"

session_env "$out"
# A private X server of our own; 1400x1200 holds the 1061x1044 window.
start_xvfb "$out" -screen 0 1400x1200x24

session_run "$out/tool.log" "$tool"
wid=$(focus_window_of "$session_pid") || fail "no window appeared"

# Positions in the window: the panel's left edge is at 571.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
key() {
  xdotool key --clearmodifiers "$1"
  sleep 0.3 # an accelerator clicks its button about 100 ms later
}

key alt+1                       # load the configuration (+-5 V, 32 samples a count)
click 680 66                    # the calibration box
xdotool key ctrl+a type ':AUTO:'
key alt+2                       # calibrate automatically
key alt+e                       # PYX_ELM on
key alt+3                       # frequency calibration
click 936 284                   # Phase +++
key alt+g                       # A/D snapshot
key alt+s                       # status
key alt+d                       # PYX_ELM off

# The log, read back: select all and copy, then ask for the clipboard.
read_log "$wid" 800 700 "$out/log.txt"
check_log "" "$out/log.txt"
[ "${s[1]} ${s[2]}" = "01 00" ] || fail "phase 100 not in the status: ${s[*]} "

import -window "$wid" -depth 8 "$out/real-window.png"

# Bars: 16 rows 24 px apart from y 8, 16 px high, from x 8 over W = 571 - 16
# pixels; white up to 8 + W * count / 65536, black beyond.
pixel() {
  convert "$out/real-window.png" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'
}
expect_pixel() {
  local got
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "pixel ($1, $2) is $got, not $3 ($4)"
}
width=555
for ch in $(seq 0 15); do
  top=$((8 + 24 * ch))
  expect_pixel 8 "$top" '#FFFFFF' "channel $ch starts white"
  expect_pixel $((8 + width - 1)) "$top" '#000000' "channel $ch ends black"
done
# The three reference channels, exact after :AUTO:: 0 V, +2.5 V, -4 V on +-5 V.
edge() { echo $((8 + width * $1 / 65536)); }
for ref in "0 32768" "1 49152" "2 6554"; do
  read -r ch count <<<"$ref"
  top=$((8 + 24 * ch))
  x=$(edge "$count")
  expect_pixel $((x - 3)) "$top" '#FFFFFF' "channel $ch below its edge"
  expect_pixel $((x + 3)) "$top" '#000000' "channel $ch above its edge"
done

echo "real window: ok ($out/real-window.png)"
