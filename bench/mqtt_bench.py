"""vordaq read --publish against a real Mosquitto broker (not a test: figures
for scripts/bench.sh).

1. The message rate sustained at QoS 1: `vordaq read --count N --publish`
   as fast as the simulated board answers, from start to the last PUBACK
   (the run ends only when every message is acknowledged), against
   `mosquitto_pub -l -q 1` sending the same N lines from a file to the same
   broker.
2. An outage: `vordaq read --rate R` while the broker is stopped (SIGTERM)
   and started again on the same port: the messages queued during the
   outage, and the time from the restart until a durable subscriber has
   every line written up to the restart (the reconnection's wait included).
3. What queueing costs the run: vordaq read --count N to a file without
   --publish, and with every line queued for a broker that is not there.

   /usr/bin/python3 bench/mqtt_bench.py VORDAQ [N]
"""

import getpass
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

CLI = sys.argv[1]
N = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
ENV = dict(os.environ, VORDAQ_BACKEND="sim",
           VORDAQ_SIM_BOARDS="0:8040:cal:VORDAQ simulated A/D board")


def free_port():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    while True:
        port = random.randint(10000, low - 1)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass


def wait_until(condition, timeout=120):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise SystemExit("timed out")
        time.sleep(0.01)


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nuser {getpass.getuser()}\n"
                    f"allow_anonymous true\npersistence true\npersistence_location {folder}/\n"
                    "max_queued_messages 10000000\n")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_until(answers)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait()


def rate(folder, broker):
    out = os.path.join(folder, "rate.jsonl")
    url = f"mqtt://127.0.0.1:{broker.port}/bench"
    start = time.monotonic()
    r = subprocess.run([CLI, "read", "--count", str(N), "-o", out, "--publish", url,
                        "--queue", str(N), "--flush-timeout", "10min"], env=ENV,
                       capture_output=True)
    client = time.monotonic() - start
    assert r.returncode == 0, r.stderr
    with open(out, "rb") as f:
        start = time.monotonic()
        p = subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port),
                            "-t", "bench", "-q", "1", "-l"], stdin=f, capture_output=True)
        pub = time.monotonic() - start
    assert p.returncode == 0, p.stderr
    print(f"QoS 1, {N} messages: vordaq read --publish {N / client:,.0f} messages/s "
          f"({client:.2f} s, reading included); mosquitto_pub -l -q 1 {N / pub:,.0f} messages/s "
          f"({pub:.2f} s); ratio {pub / client:.2f}")


def outage(folder, broker, hz=1000, outage_s=2.0):
    out = os.path.join(folder, "outage.jsonl")
    seen = set()
    lock = threading.Lock()
    subscribed = threading.Event()

    def on_message(c, u, m):
        with lock:
            seen.add(m.payload)
    sub = mqtt.Client(client_id="bench-durable", clean_session=False)
    sub.reconnect_delay_set(0.1, 0.5)
    sub.on_connect = lambda c, u, f, rc: c.subscribe("outage", qos=1)
    sub.on_subscribe = lambda c, u, mid, q: subscribed.set()
    sub.on_message = on_message
    sub.connect("127.0.0.1", broker.port)
    sub.loop_start()
    subscribed.wait(30)

    def lines():
        try:
            with open(out, "rb") as f:
                return f.read().count(b"\n")
        except FileNotFoundError:
            return 0
    run = subprocess.Popen([CLI, "read", "--rate", str(hz), "--duration", "8", "-o", out,
                            "--publish", f"mqtt://127.0.0.1:{broker.port}/outage"], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wait_until(lambda: lines() >= hz)
    broker.stop()
    at_stop = lines()
    time.sleep(outage_s)  # the outage itself, not a wait for a condition
    at_restart = lines()
    with open(out, "rb") as f:
        wanted = set(f.read().splitlines()[:at_restart])
    broker.start()
    restarted = time.monotonic()
    wait_until(lambda: wanted <= seen)
    drained = time.monotonic() - restarted
    _, err = run.communicate()
    sub.loop_stop()
    print(f"outage of {outage_s:.1f} s at {hz} snapshots/s: {at_restart - at_stop} messages "
          f"queued; every line up to the restart at the subscriber {drained:.2f} s after the "
          f"restart (reconnection included); run exit {run.returncode} {err.decode().strip()}")


def queueing_cost(folder, runs=5):
    """What publishing costs the run itself: vordaq read --count N to a file,
    without --publish and with it towards a port nobody listens on (every
    message queued, none sent: --flush-timeout 0), medians of a few runs."""
    out = os.path.join(folder, "cost.jsonl")

    def timed(extra):
        times = []
        for _ in range(runs):
            start = time.monotonic()
            subprocess.run([CLI, "read", "--count", str(N), "--format", "json", "-o", out,
                            *extra], env=ENV, capture_output=True)
            times.append(time.monotonic() - start)
        return sorted(times)[runs // 2]
    plain = timed([])
    queued = timed(["--publish", f"mqtt://127.0.0.1:{free_port()}/cost", "--queue", str(N),
                    "--flush-timeout", "0"])
    print(f"{N} snapshots to a file: {plain * 1000:.0f} ms without --publish, "
          f"{queued * 1000:.0f} ms with every line queued for an absent broker "
          f"(ratio {queued / plain:.2f})")


with tempfile.TemporaryDirectory() as folder:
    queueing_cost(folder)
    broker = Broker(folder)
    broker.start()
    try:
        rate(folder, broker)
        outage(folder, broker)
    finally:
        broker.stop()
