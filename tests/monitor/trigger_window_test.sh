#!/usr/bin/env bash
# The built monitor's Single capture in a real window on an X server (Xvfb),
# on the simulated board: started from the command line with a falling
# trigger on channel 3, it takes one capture and stops (read back through the
# accessibility tree), and Record… (Alt+O, then the dialog worked through
# the tree) saves it in the client's csv format, elapsed_s relative to the
# trigger snapshot.
#   trigger_window_test.sh MONITOR OUTPUT_DIR
# Every process it starts is ended on the way out; the walk is bounded by a
# time-out.
set -euo pipefail

monitor=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window/x_session.sh
. "$here/../window/x_session.sh"

session_env "$out"
out=$(cd "$out" && pwd -P)
rm -f "$out/capture.csv"
# 1400x1200 holds the 1200x760 window.
start_xvfb "$out" -screen 0 1400x1200x24
start_atspi "$out"

export VORDAQ_BACKEND=sim
unset VORDAQ_SIM_BOARDS

# Channel 3 swings from about -1.4 V to -0.4 V and back every 4 s, starting
# at -0.9 V rising when the board comes up: it falls through -0.9 V 2 s
# later, with the pre-trigger portion full by then. A 2 s window at 200
# snapshots a second, a quarter of it before the trigger: up to 100
# snapshots before the trigger, 300 from it on.
session_run "$out/monitor.log" "$monitor" --start --rate 200 --window 2 \
  --trigger 3:falling:-0.9 --trigger-mode single --pre-trigger 25
monitor_pid=$session_pid

timeout -k 5 120 /usr/bin/python3 "$here/trigger_walk.py" "$monitor_pid" "$out/capture.csv" ||
  fail "single capture (the monitor's output is in $out/monitor.log)"

/usr/bin/python3 - "$out/capture.csv" <<'PY' || fail "the saved capture is not as it should be"
import csv, sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\r\n"), "last line incomplete"
rows = list(csv.reader(data.decode("ascii").splitlines()))
assert rows[0][:2] == ["timestamp", "elapsed_s"], rows[0]
column = rows[0].index("volts_3")
elapsed = [float(r[1]) for r in rows[1:]]
volts = [float(r[column]) for r in rows[1:]]
before = sum(1 for e in elapsed if e < 0)
assert 0 < before <= 100, before
assert len(rows) - 1 == before + 300, (len(rows), before)
assert rows[1 + before][1] == "0.000000", rows[1 + before]
assert volts[before] <= -0.9 < volts[before - 1], volts[before - 1 : before + 1]
assert elapsed == sorted(elapsed), "elapsed_s goes back"
print(f"capture: {before} snapshots before the trigger, {len(rows) - 1 - before} from it")
PY
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended early"
echo "monitor single capture: ok"
