"""vordaq's line protocol written into a real InfluxDB (Debian's influxd), as
a lab's dashboard takes it: read --format influx and stats --every ...
--format influx from the simulated board, posted to /write and queried back
with /query (points, tags, values, field types), and docs/telemetry.md's curl
recipe run as it is written.

The server runs from a configuration in a temporary folder, its HTTP API on a
free loopback port outside the ephemeral range, every other listener off,
and is stopped by its process id when the module's tests are over.
"""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

CLI = os.environ["VORDAQ_CLI"]
INFLUXD = shutil.which("influxd") or "/usr/bin/influxd"
TWO_BOARDS = "0:8040:cal:Bench board;2:8141:nocal:Other board"


def sim_env(**settings):
    env = dict(os.environ)
    env.update(VORDAQ_BACKEND="sim", VORDAQ_SIM_BOARDS=TWO_BOARDS, VORDAQ_SIM_CAL_MS="0",
               VORDAQ_SIM_AUTOCAL_MS="0")
    env.update(settings)
    return env


def vordaq(*args, **settings):
    r = subprocess.run([CLI, *args], env=sim_env(**settings), capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout


def free_port(taken=()):
    """A loopback port nobody listens on, below the ephemeral range, so that no
    client's own end can take it; from a random start, so that runs at the
    same time pick apart."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    start = random.randrange(10000, low)
    for port in [*range(start, low), *range(10000, start)]:
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free loopback port")


CONFIG = """\
reporting-disabled = true
bind-address = "127.0.0.1:{rpc}"
[meta]
  dir = "{dir}/meta"
  logging-enabled = false
[data]
  dir = "{dir}/data"
  wal-dir = "{dir}/wal"
  query-log-enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:{http}"
  log-enabled = false
[[graphite]]
  enabled = false
[[collectd]]
  enabled = false
[[opentsdb]]
  enabled = false
[[udp]]
  enabled = false
[continuous_queries]
  enabled = false
"""


class Influx:
    def __init__(self, port):
        self.url = f"http://127.0.0.1:{port}"

    def request(self, path, data=None, **params):
        url = f"{self.url}{path}?{urllib.parse.urlencode(params)}"
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=30) as r:
            return r.status, r.read()

    def create(self, db):
        self.request("/query", data=b"", q=f'CREATE DATABASE "{db}"')

    def write(self, db, lines):
        status, body = self.request("/write", data=lines, db=db, precision="ns")
        assert status == 204, body

    def query(self, db, q):
        status, body = self.request("/query", db=db, q=q, epoch="ns")
        assert status == 200
        result = json.loads(body)["results"][0]
        assert "error" not in result, result
        return result.get("series", [])


@pytest.fixture(scope="module")
def influx():
    if not os.path.exists(INFLUXD):
        pytest.skip("influxd is not installed (Debian's influxdb package): line protocol is "
                    "not checked against a real InfluxDB")
    folder = tempfile.mkdtemp(prefix="vordaq-influx-")
    http = free_port()
    rpc = free_port(taken={http})
    with open(os.path.join(folder, "influxdb.conf"), "w") as f:
        f.write(CONFIG.format(dir=folder, http=http, rpc=rpc))
    log = open(os.path.join(folder, "influxd.log"), "wb")
    server = subprocess.Popen([INFLUXD, "run", "-config", os.path.join(folder, "influxdb.conf")],
                              stdout=log, stderr=subprocess.STDOUT)
    try:
        db = Influx(http)
        deadline = time.monotonic() + 120
        while True:
            assert server.poll() is None, open(os.path.join(folder, "influxd.log")).read()
            try:
                if db.request("/ping")[0] == 204:
                    break
            except (urllib.error.URLError, ConnectionError):
                pass
            assert time.monotonic() < deadline, "influxd did not answer /ping"
            time.sleep(0.1)
        yield db
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()
        shutil.rmtree(folder, ignore_errors=True)


def test_read_lines_are_points_with_their_tags_values_and_times(influx):
    influx.create("read")
    out = vordaq("read", "--device", "0,2", "--count", "5", "--format", "influx",
                 "--label", "bench 3")
    lines = out.decode().splitlines()
    assert len(lines) == 10
    influx.write("read", out)

    counts = influx.query("read", 'SELECT count(count_0) FROM vordaq GROUP BY *')
    tags = sorted((s["tags"]["device"], s["tags"]["product_id"], s["tags"]["label"],
                   s["values"][0][1]) for s in counts)
    assert tags == [("0", "0x8040", "bench 3", 5), ("2", "0x8141", "bench 3", 5)]

    # The last line of board 2, value for value and to the nanosecond.
    last = lines[-1]
    key, fields, stamp = last.rsplit(" ", 2)
    assert key == r"vordaq,device=2,label=bench\ 3,product_id=0x8141"
    fields = dict(f.split("=") for f in fields.split(","))
    rows = influx.query("read", "SELECT count_7, volts_7 FROM vordaq WHERE device = '2' "
                                "ORDER BY time DESC LIMIT 1")
    time_ns, count_7, volts_7 = rows[0]["values"][0]
    assert time_ns == int(stamp)
    assert f"{count_7}i" == fields["count_7"]
    assert volts_7 == float(fields["volts_7"])

    types = influx.query("read", "SHOW FIELD KEYS FROM vordaq")[0]["values"]
    types = dict(types)
    assert len(types) == 32
    assert all(types[f"count_{c}"] == "integer" and types[f"volts_{c}"] == "float"
               for c in range(16))


@pytest.mark.parametrize("label,measurement", [
    ("a b", "lab data"),
    ("a,b=c", "m,n=o"),
    (r"C:\lab\x", r"m\x"),
    ('it\'s "3"', '"q"'),
    ("Prüfstand €", "größe"),
    ("#1", "m#1"),
], ids=["spaces", "commas_and_equals", "backslashes", "quotes", "unicode", "hash"])
def test_hostile_names_come_back_as_given(influx, label, measurement):
    db = "names"
    influx.create(db)
    influx.write(db, vordaq("read", "--device", "0", "--format", "influx", "--label", label,
                            "--measurement", measurement))
    names = [row[0] for row in influx.query(db, "SHOW MEASUREMENTS")[0]["values"]]
    assert measurement in names
    quoted = measurement.replace("\\", "\\\\").replace('"', '\\"')
    values = influx.query(db, f'SHOW TAG VALUES FROM "{quoted}" WITH KEY = "label"')
    assert [row[1] for row in values[0]["values"]] == [label]


def test_periodic_statistics_are_a_point_per_channel_per_window(influx):
    influx.create("stats")
    out = vordaq("stats", "--every", "250ms", "--duration", "1", "--rate", "200", "--format",
                 "influx", "--label", "rig", "--device", "0,2")
    lines = out.decode().splitlines()
    # 16 lines per board per window, for up to 4 windows (one without
    # snapshots, on a stalled machine, is not written)
    assert len(lines) % 32 == 0 and 32 <= len(lines) <= 4 * 32, out
    windows = len(lines) // 32
    influx.write("stats", out)

    series = influx.query("stats", "SELECT count(mean_v), mean(mean_v), sum(count) "
                                   "FROM vordaq_stats GROUP BY channel, device")
    assert sorted((s["tags"]["device"], int(s["tags"]["channel"])) for s in series) == \
        [(d, c) for d in ("0", "2") for c in range(16)]
    # The level the board measures, from one plain run of stats.
    snapshots = None
    for s in series:
        _, points, mean, total = s["values"][0]
        assert points == windows
        assert snapshots in (None, total)  # every channel counts every snapshot
        snapshots = total
    assert 0 < snapshots <= 200
    # One line, figure for figure and to the nanosecond.
    key, fields, stamp = lines[-1].rsplit(" ", 2)
    assert key == "vordaq_stats,channel=15,device=2,label=rig,product_id=0x8141"
    fields = dict(f.split("=") for f in fields.split(","))
    names = list(fields)
    rows = influx.query("stats", f"SELECT {', '.join(names)} FROM vordaq_stats "
                                 f"WHERE device = '2' AND channel = '15' AND time = {stamp}")
    got = dict(zip(["time", *names], rows[0]["values"][0]))
    assert got.pop("time") == int(stamp)
    assert got == {n: int(v[:-1]) if v.endswith("i") else float(v) for n, v in fields.items()}
    types = dict(influx.query("stats", "SHOW FIELD KEYS FROM vordaq_stats")[0]["values"])
    assert types["count"] == "integer"
    assert types["noise_v"] == "float"
    tags = influx.query("stats", 'SHOW TAG VALUES FROM vordaq_stats WITH KEY IN '
                                 '("device", "label", "product_id")')[0]["values"]
    assert sorted(tags) == [["device", "0"], ["device", "2"], ["label", "rig"],
                            ["product_id", "0x8040"], ["product_id", "0x8141"]]


def test_the_curl_recipe_of_the_telemetry_guide(influx):
    if shutil.which("curl") is None:
        pytest.skip("curl is not installed: the guide's curl recipe is not run")
    influx.create("lab")
    pipeline = (f"'{CLI}' read --device 0 --count 20 --format influx | "
                f"curl -sS --fail -XPOST '{influx.url}/write?db=lab&precision=ns' "
                "--data-binary @-")
    r = subprocess.run(["bash", "-o", "pipefail", "-c", pipeline], env=sim_env(),
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    counts = influx.query("lab", "SELECT count(volts_0) FROM vordaq")
    assert counts[0]["values"][0][1] == 20


def test_the_guides_loop_posts_each_window_as_it_comes(influx):
    if shutil.which("curl") is None:
        pytest.skip("curl is not installed: the guide's curl loop is not run")
    influx.create("loop")
    pipeline = (f"'{CLI}' stats --device 0 --every 250ms --duration 1 --format influx "
                "--label bench-3 | "
                "while IFS= read -r line; do printf '%s\\n' \"$line\" | "
                f"curl -sS --fail -XPOST '{influx.url}/write?db=loop&precision=ns' "
                "--data-binary @- || exit 1; done")
    r = subprocess.run(["bash", "-o", "pipefail", "-c", pipeline], env=sim_env(),
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    series = influx.query("loop", "SELECT count(noise_v) FROM vordaq_stats GROUP BY channel")
    assert len(series) == 16
    points = {s["values"][0][1] for s in series}
    assert len(points) == 1 and 1 <= points.pop() <= 4
