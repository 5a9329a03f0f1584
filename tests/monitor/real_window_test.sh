#!/usr/bin/env bash
# The built monitor in a real window on a private X server (Xvfb), on the
# simulated board: started from the command line with --start and --record,
# its chart must change from one moment to the next; after F5 (Stop) it must
# stay as it is with the traces still drawn, and the recording must be in the
# format of `vordaq read --format csv`.
#   real_window_test.sh MONITOR VORDAQ OUTPUT_DIR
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
# As the monitor's open files name it (below).
out=$(cd "$out" && pwd -P)
rm -f "$out"/*.png "$out/run.csv"
# 1400x1200 holds the 1200x760 window.
start_xvfb "$out" -screen 0 1400x1200x24

session_run "$out/monitor.log" "$monitor" --start --rate 200 --window 5 --record "$out/run.csv"
wid=$(focus_window_of "$session_pid") || fail "no window appeared"

# The chart's plot area in the 1200x760 window.
shot() {
  import -window "$wid" -depth 8 "$out/$1.png"
  convert "$out/$1.png" -crop 580x610+66+80 +repage "$out/$1-chart.png"
}
differing() { compare -metric AE "$out/$1-chart.png" "$out/$2-chart.png" null: 2>&1 || true; }
# Pixels of channel 3's colour (#D62728) in a chart.
channel3() {
  convert "$out/$1-chart.png" -fill black +opaque '#D62728' -fill white -opaque '#D62728' \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Each wait below is for what the check needs, up to a minute: on a busy
# machine the first batches, redraws and the Stop come when they come.
bound=60
# The recording's rows so far (its header aside).
rows() { echo $(($(wc -l <"$out/run.csv") - 1)); }
# Whether the monitor still holds the recording open (it closes it at Stop).
recording() { find "/proc/$session_pid/fd" -lname "$out/run.csv" 2>/dev/null | grep -q .; }

# Acquiring: the chart changes between two screenshots a second apart, with
# channel 3's trace in it, and the recording holds the rows checked below.
deadline=$((SECONDS + bound))
while :; do
  shot running-1
  sleep 1
  shot running-2
  changed=$(differing running-1 running-2)
  traced=$(channel3 running-2)
  [ "$changed" -gt 50 ] && [ "$traced" -gt 20 ] && [ "$(rows)" -gt 50 ] && break
  [ "$SECONDS" -lt "$deadline" ] ||
    fail "acquiring: the chart changed by $changed pixels, channel 3 has $traced, the recording $(rows) rows"
done

recording || fail "the monitor does not hold its recording open while acquiring"

xdotool key --clearmodifiers F5
# Stopped: the recording closed, then two screenshots a second apart the same.
deadline=$((SECONDS + bound))
while recording; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the recording is still open after Stop"
  sleep 0.1
done
deadline=$((SECONDS + bound))
while :; do
  shot stopped-a
  sleep 1
  shot stopped-b
  [ "$(differing stopped-a stopped-b)" = 0 ] && break
  [ "$SECONDS" -lt "$deadline" ] || fail "the chart still changes after Stop"
done
[ "$(channel3 stopped-b)" -gt 20 ] || fail "the traces went away at Stop"
cp "$out/stopped-b.png" "$out/monitor-window.png"

# The recording, closed at Stop: the client's header, then parseable rows.
client_csv=$("$cli" read --count 1 --format csv) || fail "vordaq read failed"
expected_header=$(head -n 1 <<<"$client_csv")
/usr/bin/python3 - "$out/run.csv" "$expected_header" <<'PY' || fail "the recording is not in the client's csv format"
import csv, re, sys
path, header = sys.argv[1], sys.argv[2].rstrip("\r\n")
data = open(path, "rb").read()
assert data.endswith(b"\r\n"), "last line incomplete"
rows = list(csv.reader(data.decode("ascii").splitlines()))
assert ",".join(rows[0]) == header, rows[0]
assert len(rows) > 50, len(rows)
elapsed = []
for row in rows[1:]:
    assert len(row) == 34, row
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", row[0]), row[0]
    counts = [int(c) for c in row[2:18]]
    volts = [float(v) for v in row[18:34]]
    for c, v in zip(counts, volts):
        assert 0 <= c <= 65535 and v == ((c * 2.0**-16) * 2 - 1) * 5, (c, v)
    elapsed.append(float(row[1]))
assert rows[1][1] == "0.000000", rows[1][1]
assert elapsed == sorted(elapsed), "elapsed_s goes back"
print(f"recording: {len(rows) - 1} rows over {elapsed[-1]:.3f} s")
PY

echo "monitor real window: ok ($out/monitor-window.png)"
