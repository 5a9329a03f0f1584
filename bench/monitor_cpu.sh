#!/usr/bin/env bash
# The monitor's processor time while acquiring, in a real window on a
# private X server (Xvfb), on the simulated board: utime+stime of the whole
# process and of each of its threads over 8 s, 3 s after the start, as a
# percentage of one core.
#   monitor_cpu.sh MONITOR RATE [DISPLAY_NUMBER]
# Ends the X server and the monitor (by their process ids) on the way out.
set -euo pipefail

monitor=$1
rate=$2
display=${3:-77}
xvfb_pid=
monitor_pid=
cleanup() {
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
DISPLAY=":$display" VORDAQ_BACKEND=sim QT_SCALE_FACTOR=1 "$monitor" --start --rate "$rate" \
  --device 0 >/dev/null 2>&1 &
monitor_pid=$!
sleep 3

ticks() { # utime+stime of a stat file (the name may hold spaces: after its ")")
  sed 's/^.*) //' "$1" | awk '{print $12 + $13}'
}
declare -A before
total_before=$(ticks "/proc/$monitor_pid/stat")
for task in /proc/"$monitor_pid"/task/*; do
  before[$task]=$(ticks "$task/stat")
done
sleep 8
total_after=$(ticks "/proc/$monitor_pid/stat")
hz=$(getconf CLK_TCK)
awk -v a="$total_before" -v b="$total_after" -v hz="$hz" -v r="$rate" \
  'BEGIN { printf "rate %d Hz: whole process %.1f %% of a core\n", r, (b - a) / hz / 8 * 100 }'
for task in "${!before[@]}"; do
  [ -e "$task/stat" ] || continue
  name=$(cat "$task/comm")
  after=$(ticks "$task/stat")
  awk -v a="${before[$task]}" -v b="$after" -v hz="$hz" -v n="$name" \
    'BEGIN { p = (b - a) / hz / 8 * 100; if (p >= 0.1) printf "  thread %-16s %.1f %%\n", n, p }'
done
