"""vordaq read and stats with --publish, against a real Mosquitto broker and a
real subscriber (paho-mqtt), both started here: the broker on a free loopback
port with its configuration and persistence in a temporary folder, stopped by
its process id. Every message is compared with the line the client wrote to
its -o file, which is the complete local copy whatever the broker does.

VORDAQ_CLI names the program.
"""

import getpass
import json
import os
import random
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

import paho.mqtt.client as mqtt
import pytest

CLI = os.environ["VORDAQ_CLI"]
MOSQUITTO = "/usr/sbin/mosquitto"
ONE_BOARD = "0:8040:cal:VORDAQ simulated A/D board"
TWO_BOARDS = "0:8040:cal:Bench board;2:8141:nocal:Other board"
# Generous bounds for a loaded machine: each is a wait for a condition.
WAIT = 60

if not os.path.exists(MOSQUITTO):
    pytest.skip(f"{MOSQUITTO} is not installed", allow_module_level=True)


def sim_env(**settings):
    env = dict(os.environ)
    env.update(VORDAQ_BACKEND="sim", VORDAQ_SIM_BOARDS=ONE_BOARD)
    env.pop("VORDAQ_MQTT_PASSWORD", None)
    env.update(settings)
    return env


def vordaq(*args, **settings):
    return subprocess.run(
        [CLI, *args], env=sim_env(**settings), capture_output=True, timeout=120
    )


def wait_until(condition, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def free_port():
    # Outside the ephemeral range: a client retrying towards a port nobody
    # listens on could otherwise end up connected to itself.
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, _ = (int(x) for x in f.read().split())
    while True:
        port = random.randint(10000, low - 1)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


def port_answers(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Broker:
    """A Mosquitto broker of the test's own, stopped by its PID."""

    def __init__(self, folder, extra="", port=None):
        self.folder = folder
        self.port = port or free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(
                f"listener {self.port} 127.0.0.1\n"
                # Run as the test's own user (as root it would drop to another).
                f"user {getpass.getuser()}\n"
                f"persistence true\npersistence_location {folder}/\n"
                # The durable subscriber may be away while the broker queues.
                "max_queued_messages 1000000\nmax_inflight_messages 0\n"
            )
            f.write(extra or "allow_anonymous true\n")
        self.process = None

    def start(self):
        self.log = open(os.path.join(self.folder, "broker.log"), "ab")
        self.process = subprocess.Popen(
            [MOSQUITTO, "-c", self.config], stdout=self.log, stderr=subprocess.STDOUT
        )
        wait_until(lambda: self.process.poll() is not None or port_answers(self.port),
                   "the broker's port")
        assert self.process.poll() is None, open(os.path.join(self.folder, "broker.log")).read()
        return self

    def stop(self):
        # SIGTERM: the broker saves its persistence file on the way out.
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=WAIT)
        self.process = None
        self.log.close()


@pytest.fixture
def folder():
    with tempfile.TemporaryDirectory() as d:
        yield d


@pytest.fixture
def broker(folder):
    b = Broker(folder).start()
    try:
        yield b
    finally:
        b.stop()


class Subscriber:
    """A paho client that keeps its session across reconnections (a fixed
    client id, clean_session False, QoS 1) and records every message."""

    def __init__(self, port, topic="lab/#", client_id=None, tls_ca=None, auth=None):
        self.messages = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        if client_id is None:
            self.client = mqtt.Client(client_id=f"test-{random.randrange(1 << 30)}",
                                      clean_session=True)
        else:
            self.client = mqtt.Client(client_id=client_id, clean_session=False)
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        if auth:
            self.client.username_pw_set(*auth)
        self.client.reconnect_delay_set(0.2, 1)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(topic, qos=1)
        self.client.on_subscribe = lambda c, u, mid, q: self.subscribed.set()
        self.client.on_message = self._message
        self.client.connect("localhost" if tls_ca else "127.0.0.1", port)
        self.client.loop_start()
        assert self.subscribed.wait(WAIT)

    def _message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(), message.retain))

    def received(self, topic=None):
        with self.lock:
            return [m for m in self.messages if topic is None or m[0] == topic]

    def wait_for(self, count, topic=None):
        wait_until(lambda: len(self.received(topic)) >= count, f"{count} messages on {topic}")
        return self.received(topic)

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


def lines_of(path):
    with open(path) as f:
        return f.read().splitlines()


def first_of_each(payloads):
    """The payloads in order with repeats removed: QoS 1 is at least once,
    and a message the broker took just before it stopped may come twice."""
    seen = set()
    kept = []
    for p in payloads:
        if p not in seen:
            seen.add(p)
            kept.append(p)
    return kept


# ---- what arrives ----


def test_every_line_arrives_as_written_to_the_file_and_meta_is_retained(broker, folder):
    out = os.path.join(folder, "out.jsonl")
    sub = Subscriber(broker.port)
    try:
        url = f"mqtt://127.0.0.1:{broker.port}/lab"
        r = vordaq("read", "--count", "50", "--meta", "-o", out, "--publish", url)
        assert r.returncode == 0, r.stderr
        assert r.stdout == b"" and r.stderr == b""
        lines = lines_of(out)
        meta = json.loads(lines[0])["meta"]
        data = lines[1:]
        assert len(data) == 50
        got = sub.wait_for(50, "lab")
        assert [p for _, p, _ in got] == data
    finally:
        sub.close()
    # A subscriber that comes later still gets the meta object, retained.
    late = Subscriber(broker.port, topic="lab/meta")
    try:
        (topic, payload, retained), = late.wait_for(1)
        assert (topic, retained) == ("lab/meta", True)
        assert json.loads(payload) == meta
    finally:
        late.close()


def test_stdout_stays_quiet_while_publishing_unless_asked(broker):
    sub = Subscriber(broker.port)
    try:
        url = f"mqtt://127.0.0.1:{broker.port}/lab"
        quiet = vordaq("read", "--count", "3", "--publish", url)
        assert quiet.returncode == 0 and quiet.stdout == b"", quiet.stderr
        # -o /dev/stdout: the local copy on stdout; json by default.
        shown = vordaq("read", "--count", "3", "--publish", url, "-o", "/dev/stdout")
        assert shown.returncode == 0, shown.stderr
        lines = shown.stdout.decode().splitlines()
        assert len(lines) == 3 and all(json.loads(l)["counts"] for l in lines)
        got = [p for _, p, _ in sub.wait_for(6, "lab")]
        assert got[3:] == lines
    finally:
        sub.close()


@pytest.mark.parametrize("fmt", ["csv", "text"])
def test_each_line_of_any_format_is_one_message(broker, folder, fmt):
    out = os.path.join(folder, "out")
    sub = Subscriber(broker.port)
    try:
        r = vordaq("read", "--count", "4", "--format", fmt, "-o", out,
                   "--publish", f"mqtt://127.0.0.1:{broker.port}/lab")
        assert r.returncode == 0, r.stderr
        lines = lines_of(out)
        assert len(lines) == (5 if fmt == "csv" else 4)  # csv: its header first
        assert [p for _, p, _ in sub.wait_for(len(lines), "lab")] == lines
    finally:
        sub.close()


@pytest.mark.parametrize("command", [["read", "--count", "5"], ["stats", "--count", "20"]])
def test_several_boards_each_on_its_own_topic(broker, folder, command):
    out = os.path.join(folder, "out.jsonl")
    sub = Subscriber(broker.port)
    try:
        r = vordaq(*command, "--device", "0,2", "--meta", "-o", out,
                   "--publish", f"mqtt://127.0.0.1:{broker.port}/lab",
                   VORDAQ_SIM_BOARDS=TWO_BOARDS)
        assert r.returncode == 0, r.stderr
        rows = [json.loads(l) for l in lines_of(out)[1:]]
        per_board = 5 if command[0] == "read" else 16
        for device in (0, 2):
            want = [l for l in lines_of(out)[1:] if json.loads(l)["device"] == device]
            assert len(want) == per_board
            got = [p for _, p, _ in sub.wait_for(per_board, f"lab/{device}")]
            assert got == want
        assert len(rows) == 2 * per_board
        (_, meta, _), = sub.wait_for(1, "lab/meta")
        assert [b["device"] for b in json.loads(meta)["boards"]] == [0, 2]
        assert sub.received("lab") == []
    finally:
        sub.close()


# ---- a broker that goes away ----


def test_broker_restarted_mid_run_loses_nothing_and_keeps_order(folder):
    broker = Broker(folder).start()
    out = os.path.join(folder, "out.jsonl")
    sub = Subscriber(broker.port, client_id="vordaq-test-durable")
    run = None
    try:
        run = subprocess.Popen(
            [CLI, "read", "--rate", "200", "--duration", "6", "-o", out,
             "--publish", f"mqtt://127.0.0.1:{broker.port}/lab"],
            env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        sub.wait_for(100, "lab")
        broker.stop()
        # The run goes on while the broker is away: its file keeps growing.
        at_stop = len(lines_of(out))
        wait_until(lambda: len(lines_of(out)) >= at_stop + 200, "lines written during the outage")
        broker.start()
        _, err = run.communicate(timeout=WAIT * 2)
        assert run.returncode == 0, err
        lines = lines_of(out)
        skipped = sum(int(n) for n in re.findall(rb"(\d+) slots? skipped", err))
        assert len(lines) + skipped == 1200, err
        wait_until(lambda: len(first_of_each(p for _, p, _ in sub.received("lab"))) >= len(lines),
                   "every line at the subscriber")
        assert first_of_each(p for _, p, _ in sub.received("lab")) == lines
    finally:
        if run and run.poll() is None:
            run.kill()
            run.wait()
        sub.close()
        broker.stop()


def test_a_full_queue_drops_the_oldest_and_says_how_many(folder):
    broker = Broker(folder).start()
    # A session that outlives the outage, so the broker keeps what comes
    # before the subscriber is back.
    Subscriber(broker.port, client_id="vordaq-test-queue").close()
    broker.stop()
    out = os.path.join(folder, "out.jsonl")
    sub = None
    run = subprocess.Popen(
        [CLI, "read", "--count", "20", "--queue", "5", "--flush-timeout", "60", "-o", out,
         "--publish", f"mqtt://127.0.0.1:{broker.port}/lab"],
        env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The broker away: the run is not held up, the file is complete.
        wait_until(lambda: os.path.exists(out) and len(lines_of(out)) == 20, "the whole file")
        broker.start()
        sub = Subscriber(broker.port, client_id="vordaq-test-queue")
        _, err = run.communicate(timeout=WAIT * 2)
        assert run.returncode == 1
        assert err.decode() == "vordaq read: 15 messages dropped (the queue of 5 was full " \
                               "while the broker did not take them)\n"
        # The newest five reached the broker, in order.
        assert [p for _, p, _ in sub.wait_for(5, "lab")] == lines_of(out)[15:]
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        if sub:
            sub.close()
        broker.stop()


def test_a_broker_never_reached_loses_what_is_queued_after_the_flush_timeout(folder):
    out = os.path.join(folder, "out.jsonl")
    port = free_port()
    r = vordaq("read", "--count", "3", "--flush-timeout", "0.5", "-o", out,
               "--publish", f"mqtt://127.0.0.1:{port}/lab")
    assert r.returncode == 1
    assert len(lines_of(out)) == 3
    assert r.stderr.decode().startswith(
        f"vordaq read: 3 messages not delivered (not acknowledged by the broker within the "
        f"flush timeout); never connected to 127.0.0.1:{port}")


def test_ctrl_c_flushes_then_ends_as_the_signal(broker, folder):
    out = os.path.join(folder, "out.jsonl")
    sub = Subscriber(broker.port)
    p = subprocess.Popen(
        [CLI, "read", "--rate", "50", "--count", "0", "-o", out,
         "--publish", f"mqtt://127.0.0.1:{broker.port}/lab"],
        env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        sub.wait_for(5, "lab")
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=WAIT)
        assert p.returncode == -signal.SIGINT, err
        lines = lines_of(out)
        wait_until(lambda: len(sub.received("lab")) >= len(lines), "every line")
        assert [m for _, m, _ in sub.received("lab")] == lines
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        sub.close()


def test_a_second_ctrl_c_ends_the_flush(folder):
    out = os.path.join(folder, "out.jsonl")
    port = free_port()  # nobody listens: the flush would wait its whole 10 minutes
    p = subprocess.Popen(
        [CLI, "read", "--rate", "50", "--count", "0", "--flush-timeout", "10min", "-o", out,
         "--publish", f"mqtt://127.0.0.1:{port}/lab"],
        env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: os.path.exists(out) and len(lines_of(out)) >= 3, "a few lines")
        p.send_signal(signal.SIGINT)
        # The run is over once the file stops growing: then the flush waits.
        def settled():
            before = len(lines_of(out))
            time.sleep(0.2)
            return len(lines_of(out)) == before
        wait_until(settled, "the end of the run")
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=WAIT)
        assert p.returncode == -signal.SIGINT
        lines = len(lines_of(out))
        assert f"{lines} messages not delivered".encode() in err, err
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


# ---- logins and URLs ----


@pytest.fixture
def password_broker(folder):
    passwords = os.path.join(folder, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "station1", "s3cret-pw"],
                   check=True, capture_output=True)
    b = Broker(folder, f"allow_anonymous false\npassword_file {passwords}\n").start()
    try:
        yield b
    finally:
        b.stop()


@pytest.mark.parametrize("user,password,status,said", [
    ("station1", "s3cret-pw", 0, ""),
    ("station1", "wrong-pw", 1, "vordaq read: the broker refused the connection: Connection "
                                "Refused: not authorised.\n"),
    ("station1", None, 1, "vordaq read: the broker refused the connection: Connection "
                          "Refused: not authorised.\n"),
    ("", "s3cret-pw", 1, "vordaq read: the broker refused the connection: Connection "
                         "Refused: not authorised.\n"),
])
def test_password_comes_from_the_environment(password_broker, user, password, status, said):
    settings = {} if password is None else {"VORDAQ_MQTT_PASSWORD": password}
    at = f"{user}@" if user else ""
    sub = Subscriber(password_broker.port, auth=("station1", "s3cret-pw"))
    try:
        r = vordaq("read", "--count", "2", "--flush-timeout", "30",
                   "--publish", f"mqtt://{at}127.0.0.1:{password_broker.port}/lab", **settings)
        assert (r.returncode, r.stderr.decode()) == (status, said)
        if status == 0:
            assert len(sub.wait_for(2, "lab")) == 2
    finally:
        sub.close()


@pytest.mark.parametrize("url,said", [
    ("mqtt://station1:s3cret-pw@127.0.0.1/lab", "a password in the URL is refused"),
    ("mqtt://127.0.0.1:1883", "the URL names no topic"),
    ("mqtt://127.0.0.1/", "the URL names no topic"),
    ("mqtt://127.0.0.1:99999/lab", "'99999' is not a port from 1 to 65535"),
    ("mqtt://127.0.0.1:0/lab", "'0' is not a port from 1 to 65535"),
    ("mqtt://127.0.0.1:x1/lab", "'x1' is not a port"),
    ("mqtt://127.0.0.1/lab/+/in", "holds a wildcard (+ or #)"),
    ("mqtt://127.0.0.1/lab/#", "holds a wildcard (+ or #)"),
    ("http://127.0.0.1/lab", "not an MQTT URL"),
    ("mqtt:///lab", "is not a host name or address"),
    ("mqtt://@127.0.0.1/lab", "user name is empty"),
])
def test_a_malformed_url_is_a_usage_error(url, said):
    r = vordaq("read", "--publish", url)
    assert r.returncode == 2
    err = r.stderr.decode()
    assert err.startswith("vordaq read: --publish: ") and said in err, err
    assert "s3cret-pw" not in err  # a password is never repeated


def test_publishing_options_need_publish_and_cafile_needs_mqtts():
    for args in (["--qos", "1"], ["--queue", "5"], ["--flush-timeout", "1s"],
                 ["--cafile", "ca.pem"],
                 ["--cafile", "ca.pem", "--publish", "mqtt://127.0.0.1/lab"],
                 ["--qos", "2", "--publish", "mqtt://127.0.0.1/lab"],
                 ["--queue", "0", "--publish", "mqtt://127.0.0.1/lab"]):
        r = vordaq("read", *args)
        assert r.returncode == 2, (args, r.stderr)


# ---- TLS ----


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-subj", f"/CN={name}", cwd=folder)
    return os.path.join(folder, f"{name}.pem")


@pytest.fixture
def tls_broker(folder):
    ca = make_ca(folder, "test-ca")
    make_ca(folder, "other-ca")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "test-ca.pem", "-CAkey", "test-ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem",
            cwd=folder)
    b = Broker(folder, f"allow_anonymous true\ncafile {ca}\n"
                       f"certfile {folder}/server.pem\nkeyfile {folder}/server.key\n").start()
    try:
        yield b
    finally:
        b.stop()


@pytest.mark.parametrize("host,ca,status", [
    ("localhost", "test-ca", 0),
    ("localhost", "other-ca", 1),   # a certificate the CA did not sign
    ("127.0.0.1", "test-ca", 1),    # a certificate for another name
])
def test_mqtts_checks_the_certificate_and_the_name(tls_broker, folder, host, ca, status):
    sub = Subscriber(tls_broker.port, tls_ca=os.path.join(folder, "test-ca.pem"))
    try:
        r = vordaq("read", "--count", "2", "--flush-timeout", "3",
                   "--cafile", os.path.join(folder, f"{ca}.pem"),
                   "--publish", f"mqtts://{host}:{tls_broker.port}/lab")
        assert r.returncode == status, r.stderr
        if status == 0:
            assert r.stderr == b""
            assert len(sub.wait_for(2, "lab")) == 2
        else:
            assert b"2 messages not delivered" in r.stderr
            assert b"certificate verify failed" in r.stderr  # libmosquitto's reason
            assert sub.received("lab") == []
    finally:
        sub.close()
