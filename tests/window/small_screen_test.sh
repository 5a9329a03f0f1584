#!/usr/bin/env bash
# The built tool in a real window on X servers (Xvfb) lower than the window's
# design size, one server per case: the window must open inside the screen's
# free area (with a panel's strip kept clear when the root window names one,
# as desktops do with _NET_WORKAREA), every button must answer a mouse click
# where it is drawn, and the bars must fill the width they get.
#   small_screen_test.sh TOOL OUTPUT_DIR
# Each case leaves its screenshot in OUTPUT_DIR/CASE.png.
set -euo pipefail

tool=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=sample_commands.sh
. "$here/sample_commands.sh"

session_env "$out"

# One case: NAME SCREEN WORKAREA ("x y w h", or "-" for none) and the window's
# expected geometry "x y w h" (no window manager: no frame).
run_case() {
  local name=$1 screen=$2 workarea=$3 expected=$4
  local dir=$out/$name
  mkdir -p "$dir"

  # -noreset: the root window keeps its properties between clients.
  start_xvfb "$dir" -screen 0 "${screen}x24" -noreset
  if [ "$workarea" != - ]; then
    read -r ax ay aw ah <<<"$workarea"
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "$ax,$ay,$aw,$ah"
  else
    ax=0 ay=0 aw=${screen%x*} ah=${screen#*x}
  fi

  session_run "$dir/tool.log" "$tool"
  local wid
  wid=$(focus_window_of "$session_pid") || fail "$name: no window appeared"

  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$name: window at $X,$Y size ${WIDTH}x$HEIGHT in the free area $ax,$ay ${aw}x$ah"
  [ "$X $Y $WIDTH $HEIGHT" = "$expected" ] ||
    fail "$name: window at $X $Y $WIDTH $HEIGHT, not $expected"
  if [ "$X" -lt "$ax" ] || [ "$Y" -lt "$ay" ] || [ $((X + WIDTH)) -gt $((ax + aw)) ] ||
    [ $((Y + HEIGHT)) -gt $((ay + ah)) ]; then
    fail "$name: the window leaves the free area"
  fi

  # Every command by mouse, in the middle of its button. The panel is the
  # window's right 490 pixels.
  local p=$((WIDTH - 490))
  click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
  click $((p + 245)) 20  # 1  Perform ADC_SetConfig()
  click $((p + 100)) 66  # the calibration box, left of its arrow
  xdotool key ctrl+a type ':AUTO:'
  click $((p + 245)) 92  # 2  Perform ADC_SetCal()
  click $((p + 245)) 188 # Enable PYX_ELM
  click $((p + 245)) 144 # 3  Calibrate the PYX_ELM Frequency
  click $((p + 365)) 284 # Phase +++
  click $((p + 245)) 364 # Get 16 channels of A/D
  click $((p + 245)) 436 # Get 16 Status
  click $((p + 245)) 468 # Disable

  # The log, read back from its middle.
  read_log "$wid" $((p + 245)) $(((496 + HEIGHT - 8) / 2)) "$dir/log.txt"
  check_log "$name: " "$dir/log.txt"

  # The whole screen, then the bars in it: W = panel's left edge - 16.
  import -window root -depth 8 "$out/$name.png"
  pixel() {
    convert "$out/$name.png" -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- |
      grep -o '#[0-9A-F]\{6\}'
  }
  local width=$((p - 16)) ch top got
  for ch in $(seq 0 15); do
    top=$((8 + 24 * ch))
    got=$(pixel 8 "$top")
    [ "$got" = '#FFFFFF' ] || fail "$name: channel $ch does not start white ($got)"
    got=$(pixel $((8 + width - 1)) "$top")
    [ "$got" = '#000000' ] || fail "$name: channel $ch does not end black at W ($got)"
    got=$(pixel $((8 + width)) "$top")
    [ "$got" != '#000000' ] || fail "$name: channel $ch goes on past W"
  done

  session_stop
}

# name         screen    free area        window
run_case 1366x768 1366x768 - "152 0 1061 768"
run_case 1280x800 1280x800 - "109 0 1061 800"
run_case 1366x768-panel 1366x768 "0 32 1366 736" "152 32 1061 736"
run_case 1024x600 1024x600 - "0 0 1024 600"

echo "small screens: ok"
