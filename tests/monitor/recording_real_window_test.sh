#!/usr/bin/env bash
# The built monitor in a real window on a private X server (Xvfb), opening a
# recording that the built client is still writing on the simulated board
# (--open): while the client writes, the chart draws channel 3's trace and
# changes from one screenshot to the next (the file is followed); once the
# client has ended, the chart stays as it is with the traces drawn.
#   recording_real_window_test.sh MONITOR VORDAQ OUTPUT_DIR
# The screenshots stay in OUTPUT_DIR.
set -euo pipefail

monitor=$1
cli=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window/x_session.sh
. "$here/../window/x_session.sh"

export VORDAQ_BACKEND=sim
unset VORDAQ_SIM_BOARDS
session_env "$out"
out=$(cd "$out" && pwd -P)
rm -f "$out"/*.png "$out/live.csv"
start_xvfb "$out" -screen 0 1400x1200x24

# Eight seconds of snapshots, written as they are taken.
session_run "$out/client.log" "$cli" read --rate 200 --duration 8 --meta -o "$out/live.csv"
client_pid=$session_pid
deadline=$((SECONDS + 20))
until [ -s "$out/live.csv" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the client wrote nothing"
  sleep 0.1
done
session_run "$out/monitor.log" "$monitor" --open "$out/live.csv"
wid=$(focus_window_of "$session_pid") || fail "no window appeared"

shot() { import -window "$wid" -depth 8 "$out/$1.png"; }
# Pixels of channel 3's colour (#D62728) in the window: its legend swatch
# (12 x 12) and its trace.
channel3() {
  convert "$out/$1.png" -fill black +opaque '#D62728' -fill white -opaque '#D62728' \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}
differing() { compare -metric AE "$out/$1.png" "$out/$2.png" null: 2>&1 || true; }

# Followed: the picture changes while the client writes, the trace drawn.
shot following-1
sleep 1
shot following-2
changed=$(differing following-1 following-2)
traced=$(channel3 following-2)
kill -0 "$client_pid" 2>/dev/null || fail "the client ended before the check (a slow machine?)"
[ "$changed" -gt 50 ] || fail "following: the window changed by $changed pixels"
[ "$traced" -gt 170 ] || fail "following: channel 3 has $traced pixels"

# The client's end, then a picture that stays.
wait "$client_pid" || fail "the client failed"
deadline=$((SECONDS + 60))
while :; do
  sleep 1
  shot done-a
  sleep 1
  shot done-b
  [ "$(differing done-a done-b)" = 0 ] && break
  [ "$SECONDS" -lt "$deadline" ] || fail "the window still changes after the client ended"
done
[ "$(channel3 done-b)" -gt 170 ] || fail "the traces went away"
echo "monitor recording real window: ok ($out/done-b.png)"
