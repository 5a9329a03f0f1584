"""The built vordaq program, run as a script runs it: a subprocess with its own
environment, stdout, stderr and exit status read apart, against the simulated
board of libvordaq.so.

VORDAQ_CLI names the program; VORDAQ_SOURCE_DIR the source tree (for the
example calibration file); VORDAQ_CLI_MAN the built man page, when there is one.
"""

import csv
import datetime
import hashlib
import io
import json
import math
import os
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import junitparser
import pytest

CLI = os.environ["VORDAQ_CLI"]
SOURCE_DIR = os.environ["VORDAQ_SOURCE_DIR"]
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
ONE_BOARD = "0:8040:cal:VORDAQ simulated A/D board"
TWO_BOARDS = "0:8040:cal:Bench board;2:8141:nocal:Other board"


def sim_env(**settings):
    env = dict(os.environ)
    env.update(
        VORDAQ_BACKEND="sim",
        VORDAQ_SIM_BOARDS=ONE_BOARD,
        VORDAQ_SIM_CAL_MS="0",
        VORDAQ_SIM_AUTOCAL_MS="0",
    )
    env.pop("VORDAQ_SIM_CAL_FAULT", None)
    env.update(settings)
    return env


def vordaq(*args, **settings):
    return subprocess.run(
        [CLI, *args], env=sim_env(**settings), capture_output=True, timeout=60
    )


def volts(count):
    return 5.0 * (count - 32768) / 32768


# ---- help, version, man page ----


COMMANDS = ["list", "on", "off", "phase", "freqcal", "status", "read", "stats", "config", "cal",
            "test", "calibrate"]


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_has_help(command):
    r = vordaq(command, "--help")
    assert r.returncode == 0
    out = r.stdout.decode()
    assert out.startswith(f"Usage: vordaq {command}") or f"Usage: vordaq {command}" in out
    assert "--device" in out
    assert r.stderr == b""


def test_program_help_lists_commands_and_exit_statuses():
    r = vordaq("--help")
    assert r.returncode == 0
    out = r.stdout.decode()
    for command in COMMANDS:
        assert re.search(rf"^  {command}\s", out, re.M), command
    for status in ("129", "130", "141", "143"):
        assert status in out


@pytest.mark.parametrize("option", ["--version", "-V"])
def test_version(option):
    r = vordaq(option)
    assert r.returncode == 0
    assert re.fullmatch(rb"vordaq \d+(\.\d+)+\n", r.stdout)


def test_man_page():
    man = os.environ.get("VORDAQ_CLI_MAN")
    if not man:
        pytest.skip("help2man was not found at configure time")
    with open(man, encoding="utf-8") as f:
        text = f.read()
    assert text.startswith(".\\\" DO NOT MODIFY") or ".TH VORDAQ" in text
    assert ".TH VORDAQ" in text and "freqcal" in text and "EXAMPLES" in text
    assert "129" in text and "SIGHUP" in text and "\\-\\-duration" in text


def man_text():
    man = os.environ.get("VORDAQ_CLI_MAN")
    if not man:
        pytest.skip("help2man was not found at configure time")
    with open(man, encoding="utf-8") as f:
        return f.read()


def help_commands():
    """The commands as the program's own help lists them."""
    out = vordaq("--help").stdout.decode()
    listed = out.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in listed.splitlines() if line.startswith("  ")]


def help_options(command):
    """Every option word (-o, --output, ...) and argument of COMMAND --help."""
    out = vordaq(command, "--help").stdout.decode()
    words = []
    for block in re.findall(r"^(?:Options|Positionals):\n((?:  .*\n)+)", out + "\n", re.M):
        for line in block.splitlines():
            if line.startswith("   "):
                continue  # a description on a line of its own
            names = re.split(r"\s{2,}", line.strip())[0].split(" ")[0]
            words += names.split(",")
    return words


def test_the_help_lists_every_command():
    assert help_commands() == COMMANDS


@pytest.mark.parametrize("command", COMMANDS)
def test_man_page_documents_every_option_of_every_command(command):
    text = man_text()
    # the command's subsection: from its heading to the next heading
    found = re.search(rf'^\.SS "{command}"\n(.*?)^\.S[SH] ', text, re.M | re.S)
    assert found, f"no subsection for {command}"
    section = found.group(1)
    options = help_options(command)
    assert "--device" in options and "--help" in options, options
    # each entry's names: ".TP", then '.B "\-o,\-\-output FILE"'
    documented = set()
    for entry in re.findall(r'^\.TP\n\.B "([^" ]+)', section, re.M):
        documented.update(entry.replace("\\-", "-").split(","))
    missing = [option for option in options if option not in documented]
    assert not missing, (command, missing, sorted(documented))
    usage = re.search(r"^Usage: (.*)$", vordaq(command, "--help").stdout.decode(), re.M).group(1)
    assert f'.B "{usage.replace("-", chr(92) + "-")}"' in section


def test_man_page_names_the_other_pages_and_formats_cleanly():
    text = man_text()
    see_also = text.split('.SH "SEE ALSO"', 1)[1]
    for page in ("vordaq-sample", "vordaq-monitor", "vordaq-udev-rule"):
        assert f".BR {page.replace('-', chr(92) + '-')} (1)" in see_also, page
    r = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", os.environ["VORDAQ_CLI_MAN"]],
                       capture_output=True, timeout=60)
    assert r.returncode == 0 and r.stderr == b"", r.stderr


# ---- usage errors: exit 2, a message and the usage line, nothing on stdout ----


USAGE_ERRORS = [
    ([], "a command is required", "Usage: vordaq "),
    (["frobnicate"], "unknown command 'frobnicate'", "Usage: vordaq "),
    (["--bogus"], "unknown option '--bogus'", "Usage: vordaq "),
    (["read", "--device", "8"], "--device", "Usage: vordaq read"),
    (["read", "--device", "-3"], "--device", "Usage: vordaq read"),
    (["on", "--device", "two"], "--device", "Usage: vordaq on"),
    (["phase", "1000"], "1000", "Usage: vordaq phase"),
    (["phase", "-1"], "", "Usage: vordaq phase"),
    (["phase", "abc"], "abc", "Usage: vordaq phase"),
    (["phase"], "N is required", "Usage: vordaq phase"),
    (["cal"], "SOURCE is required", "Usage: vordaq cal"),
    (["config", "--block", "03 03"], "21 bytes", "Usage: vordaq config"),
    (["config", "--block", "zz" * 21], "21 bytes", "Usage: vordaq config"),
    (["config", "--block"], "--block", "Usage: vordaq config"),
    (["read", "--format", "xml"], "xml", "Usage: vordaq read"),
    (["read", "--count", "-1"], "", "Usage: vordaq read"),
    (["read", "--bogus"], "--bogus", "Usage: vordaq read"),
    # numbers: decimal digits only (leading zeros are decimal), range-checked
    (["phase", "0x10"], "'0x10' is not a number from 0 to 999 in decimal digits", "Usage: vordaq phase"),
    (["phase", "+5"], "'+5' is not", "Usage: vordaq phase"),
    (["phase", "-0"], "'-0' is not", "Usage: vordaq phase"),
    (["read", "--count", "-0"], "'-0' is not", "Usage: vordaq read"),
    (["read", "--count", "0x10"], "'0x10' is not", "Usage: vordaq read"),
    (["read", "--count", "99999999999999999999"], "'99999999999999999999' is not", "Usage: vordaq read"),
    (["read", "--interval", "+5"], "'+5' is not", "Usage: vordaq read"),
    (["read", "--interval", "86400001"], "from 0 to 86400000", "Usage: vordaq read"),
    (["on", "--device", "0x1"], "'0x1' is not a number from 0 to 7", "Usage: vordaq on"),
    (["status", "extra"], "extra", "Usage: vordaq status"),
    # read's pace and length: decimal with a fraction, above 0, in range
    (["read", "--rate", "0"], "'0' is not a rate in Hz above 0", "Usage: vordaq read"),
    (["read", "--rate", "1000001"], "at most 1000000", "Usage: vordaq read"),
    (["read", "--rate", "-5"], "'-5' is not", "Usage: vordaq read"),
    (["read", "--rate", "1e3"], "'1e3' is not", "Usage: vordaq read"),
    (["read", "--rate", "abc"], "'abc' is not", "Usage: vordaq read"),
    (["read", "--rate", "10", "--interval", "5"], "--rate", "Usage: vordaq read"),
    (["read", "--interval", "0.0000001"], "'0.0000001' is not", "Usage: vordaq read"),
    (["read", "--interval", "-0.5"], "'-0.5' is not", "Usage: vordaq read"),
    (["read", "--duration", "0"], "'0' is not a duration above 0", "Usage: vordaq read"),
    (["read", "--duration", "5x"], "'5x' is not", "Usage: vordaq read"),
    (["read", "--duration", "-1s"], "'-1s' is not", "Usage: vordaq read"),
    (["read", "--duration", "8785h"], "at most 366 days", "Usage: vordaq read"),
    (["read", "--device", "0,0"], "'0,0' is not", "Usage: vordaq read"),
    # stats: a run that ends, at least one snapshot
    (["stats", "--count", "0"], "'0' is not a number from 1 to", "Usage: vordaq stats"),
    (["stats", "--rate", "0"], "'0' is not a rate in Hz above 0", "Usage: vordaq stats"),
    (["stats", "--format", "xml"], "xml", "Usage: vordaq stats"),
    (["status", "--device", "0,1"], "'0,1' is not", "Usage: vordaq status"),
    (["list", "--allow-incompatible"], "--allow-incompatible", "Usage: vordaq list"),
    (["read", "-o", ""], "an empty file name", "Usage: vordaq read"),
    (["read", "-o"], "-o", "Usage: vordaq read"),
    # test: a plan, and no empty names
    (["test"], "PLAN is required", "Usage: vordaq test"),
    (["test", ""], "an empty file name", "Usage: vordaq test"),
    (["test", "plan.toml", "--label", ""], "an empty label", "Usage: vordaq test"),
    (["test", "plan.toml", "--junit", ""], "an empty file name", "Usage: vordaq test"),
    (["test", "plan.toml", "--format", "csv"], "unknown option '--format'", "Usage: vordaq test"),
    # words no option takes: the first of them, in the order given
    (["read", "--cout"], "vordaq read: unknown option '--cout'", "Usage: vordaq read [OPTIONS]"),
    (["read", "--cout", "5", "--bad", "x"], "vordaq read: unknown option '--cout'", "Usage: vordaq read"),
    (["read", "--cout=5"], "vordaq read: unknown option '--cout'", "Usage: vordaq read"),
    (["list", "-x"], "vordaq list: unknown option '-x'", "Usage: vordaq list"),
    (["read", "a", "b"], "vordaq read: unexpected argument 'a'", "Usage: vordaq read"),
    (["--device", "0", "read"], "unknown option '--device' (options go after the command",
     "Usage: vordaq read"),
    (["read", "--\x1b]0;T\x07"], "unknown option '--\\x1b]0;T\\x07'", "Usage: vordaq read"),
]


@pytest.mark.parametrize("args,message,usage", USAGE_ERRORS)
def test_usage_error(args, message, usage):
    r = vordaq(*args)
    err = r.stderr.decode()
    assert r.returncode == 2, err
    assert r.stdout == b""
    first = err.splitlines()[0]
    assert first.startswith("vordaq"), err
    assert message in first
    assert usage in err
    assert len(first) < 160, first  # no range of doubles hundreds of digits long


def test_leading_zeros_are_decimal():
    r = vordaq("read", "--count", "010", "--interval", "0", "--device", "00", "--format", "json")
    assert r.returncode == 0, r.stderr
    assert len(r.stdout.splitlines()) == 10
    assert vordaq("phase", "0150").returncode == 0


def test_help_that_cannot_be_written_fails():
    with open("/dev/full", "wb") as full:
        r = subprocess.run([CLI, "--help"], env=sim_env(), stdout=full, stderr=subprocess.PIPE,
                           timeout=60)
    assert r.returncode == 1
    assert r.stderr == b"vordaq: cannot write the output: No space left on device\n"


# ---- board failures: exit 1, one line naming the command and the error ----


BOARD_FAILURES = [
    (["read"], {"VORDAQ_SIM_BOARDS": ""}, "vordaq read: error 2 VORDAQ_ERR_NO_ONLY_DEVICE"),
    (["status"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}, "vordaq status: error 3 VORDAQ_ERR_SEVERAL_DEVICES"),
    (["on", "--device", "1"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}, "vordaq on: error 1 VORDAQ_ERR_NO_DEVICE"),
    (
        ["cal", os.path.join(SOURCE_DIR, "examples/simulated-board.cal"), "--device", "2"],
        {"VORDAQ_SIM_BOARDS": TWO_BOARDS},
        "vordaq cal: error 6 VORDAQ_ERR_NOT_SUPPORTED",
    ),
    (["cal", "/nonexistent/board.cal"], {}, "vordaq cal: error 11 VORDAQ_ERR_CAL_NOT_FOUND"),
    (["config", "--block", "04" * 16 + "0005F00000"], {}, "vordaq config: error 10 VORDAQ_ERR_CONFIG_VALUE"),
    (["freqcal"], {"VORDAQ_SIM_BOARDS": ""}, "vordaq freqcal: error 2 VORDAQ_ERR_NO_ONLY_DEVICE"),
    (["stats"], {"VORDAQ_SIM_BOARDS": ""}, "vordaq stats: error 2 VORDAQ_ERR_NO_ONLY_DEVICE"),
    # Over several boards, the line names the board.
    (["stats", "--device", "0,1"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}, "vordaq stats: board 1: error 1 VORDAQ_ERR_NO_DEVICE"),
    (["read", "--device", "1,0"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}, "vordaq read: board 1: error 1 VORDAQ_ERR_NO_DEVICE"),
    (["read", "--device", "1"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}, "vordaq read: error 1 VORDAQ_ERR_NO_DEVICE"),
]


@pytest.mark.parametrize("args,settings,line", BOARD_FAILURES)
def test_board_failure(args, settings, line):
    r = vordaq(*args, **settings)
    err = r.stderr.decode()
    assert r.returncode == 1, err
    assert r.stdout == b""
    lines = err.splitlines()
    assert len(lines) == 1, err
    assert lines[0].startswith(line + ": ")


def test_binding_errors_point_at_list_and_device():
    none = vordaq("read", VORDAQ_SIM_BOARDS="").stderr.decode()
    assert "vordaq list" in none
    several = vordaq("read", VORDAQ_SIM_BOARDS=TWO_BOARDS).stderr.decode()
    assert "--device" in several and "vordaq list" in several


@pytest.mark.parametrize("args,settings", [
    (["read"], {"VORDAQ_SIM_BOARDS": ""}),
    (["status"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}),
    (["on", "--device", "1"], {"VORDAQ_SIM_BOARDS": TWO_BOARDS}),
], ids=["none", "several", "not_present"])
def test_binding_errors_point_to_the_installed_troubleshooting_guide(args, settings):
    err = vordaq(*args, **settings).stderr.decode()
    found = re.search(r"; see (/\S+) \(troubleshooting\)$", err.rstrip("\n"))
    assert found, err
    guide = found.group(1)
    assert guide.endswith("/share/doc/vordaq-sample/docs/troubleshooting.md"), guide
    # the guide the package installs there
    assert os.path.isfile(os.path.join(SOURCE_DIR, "docs", os.path.basename(guide)))


def test_several_boards_work_with_device():
    r = vordaq("status", "--device", "2", VORDAQ_SIM_BOARDS=TWO_BOARDS)
    assert r.returncode == 0
    assert r.stdout.decode().split()[14] == "02"  # byte 14: the board's index


# ---- each command's output ----


def test_list_in_each_format():
    settings = {"VORDAQ_SIM_BOARDS": "0:8045:cal:Other, \"quoted\" board;3:8144:nocal:Bench"}
    text = vordaq("list", **settings)
    assert text.returncode == 0
    assert text.stdout.decode() == (
        "index  product  compatible  name\n"
        "0      8045     no          Other, \"quoted\" board\n"
        "3      8144     yes         Bench\n"
    )
    rows = vordaq("list", "--format", "csv", **settings).stdout
    assert rows.count(b"\r\n") == 3 and rows.endswith(b"\r\n")
    table = list(csv.reader(io.StringIO(rows.decode(), newline="")))
    assert table == [
        ["index", "product_id", "compatible", "name"],
        ["0", "8045", "false", 'Other, "quoted" board'],
        ["3", "8144", "true", "Bench"],
    ]
    lines = vordaq("list", "--format", "json", **settings).stdout.decode().splitlines()
    assert [json.loads(line) for line in lines] == [
        {"index": 0, "product_id": "8045", "compatible": False, "name": 'Other, "quoted" board'},
        {"index": 3, "product_id": "8144", "compatible": True, "name": "Bench"},
    ]


def test_list_without_boards_is_no_error():
    r = vordaq("list", VORDAQ_SIM_BOARDS="")
    assert r.returncode == 0
    assert r.stdout == b""
    assert r.stderr == b"vordaq list: no boards found\n"


@pytest.mark.parametrize("args", [["on"], ["off"], ["phase", "0"], ["phase", "999"], ["config"],
                                  ["cal", ":AUTO:"], ["cal", ":NONE:"]])
def test_commands_without_data_are_silent(args):
    r = vordaq(*args)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")


def test_cal_with_the_example_file():
    r = vordaq("cal", os.path.join(SOURCE_DIR, "examples/simulated-board.cal"))
    assert (r.returncode, r.stderr) == (0, b"")


def test_status_text_as_the_tools_log():
    r = vordaq("status")
    assert r.returncode == 0
    # A fresh board: nothing done yet; this R-STATUS is transfer 1; firmware 0x12.
    assert r.stdout == b"00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 12 \n"


def test_status_csv_and_json_with_fields():
    table = list(csv.reader(io.StringIO(vordaq("status", "--format", "csv", "--decode").stdout.decode(), newline="")))
    assert table[0][:2] == ["byte_0", "byte_1"] and "firmware" in table[0]
    assert dict(zip(table[0], table[1]))["firmware"] == "18"
    obj = json.loads(vordaq("status", "--format", "json", "--decode").stdout)
    assert obj["bytes"][15] == 0x12
    assert obj["fields"]["c2_accepted"] == 1


def test_freqcal_text():
    r = vordaq("freqcal")
    assert r.returncode == 0
    # W-ON first, so PYX_ELM was on; the first calibration finds the nominal divisor 300.
    assert r.stdout.decode() == (
        "Calibration Results: 01 00 01 2C \n"
        "enabled before: yes (xx = 01)\n"
        "timed out: no (yy = 00)\n"
        "divisor: 300 (hh ll = 01 2C)\n"
        "tick rate: 40000.00 Hz (12 MHz / 300)\n"
    )
    assert r.stderr == b""


def test_freqcal_csv_and_json():
    table = list(csv.reader(io.StringIO(vordaq("freqcal", "--format", "csv").stdout.decode(), newline="")))
    assert table == [
        ["xx", "yy", "hh", "ll", "enabled_before", "timed_out", "divisor", "tick_hz"],
        ["1", "0", "1", "44", "true", "false", "300", "40000"],
    ]
    obj = json.loads(vordaq("freqcal", "--format", "json").stdout)
    assert obj == {"bytes": [1, 0, 1, 44], "enabled_before": True, "timed_out": False,
                   "divisor": 300, "tick_hz": 40000.0}


def test_freqcal_time_out_exits_1():
    r = vordaq("freqcal", "--format", "json", VORDAQ_SIM_CAL_FAULT="timeout")
    assert r.returncode == 1
    assert json.loads(r.stdout)["timed_out"] is True
    assert b"timed out" in r.stderr


def test_freqcal_bug_divisor_warns():
    r = vordaq("freqcal", VORDAQ_SIM_CAL_FAULT="bug")
    assert r.returncode == 0
    assert r.stdout.startswith(b"Calibration Results: 01 00 02 FF \n")
    assert b"issue a new calibrate" in r.stderr


def test_read_text():
    r = vordaq("read", "--count", "2")
    assert r.returncode == 0 and r.stderr == b""
    lines = r.stdout.decode().split("\n")
    assert lines[-1] == "" and len(lines) == 3
    for line in lines[:2]:
        fields = line.split(" | ")
        assert len(fields) == 17
        stamp, elapsed = fields[0].split(" ")
        assert TIMESTAMP.match(stamp)
        assert re.fullmatch(r"\d+\.\d{6}", elapsed)
        for label in fields[1:]:
            count, value = label.split(" / ")
            assert re.fullmatch(r"[0-9A-F]{4}", count)
            assert abs(float(value) - volts(int(count, 16))) < 1e-13
    assert lines[0].split(" ")[1] == "0.000000"


def test_read_csv_is_rfc4180_and_exact():
    r = vordaq("read", "--count", "5", "--format", "csv")
    assert r.returncode == 0
    assert r.stdout.count(b"\r\n") == 6 and r.stdout.endswith(b"\r\n")
    assert b"\n" not in r.stdout.replace(b"\r\n", b"")
    table = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
    header = table[0]
    assert header == (["timestamp", "elapsed_s"] + [f"count_{i}" for i in range(16)]
                      + [f"volts_{i}" for i in range(16)])
    elapsed = []
    for row in table[1:]:
        assert TIMESTAMP.match(row[0])
        elapsed.append(float(row[1]))
        for i in range(16):
            count = int(row[2 + i])
            assert float(row[18 + i]) == volts(count)  # exact
            assert row[18 + i] == repr(volts(count)).removesuffix(".0")  # shortest
    assert elapsed[0] == 0.0 and elapsed == sorted(elapsed)


def test_read_json_lines():
    r = vordaq("read", "--count", "3", "--format", "json")
    assert r.returncode == 0
    lines = r.stdout.decode().splitlines()
    assert len(lines) == 3
    for line in lines:
        obj = json.loads(line)
        assert list(obj) == ["timestamp", "elapsed_s", "counts", "volts"]
        assert TIMESTAMP.match(obj["timestamp"])
        assert [volts(c) for c in obj["counts"]] == obj["volts"]


def test_read_keeps_its_pace_from_the_start():
    # Snapshot k starts no earlier than start + k * interval: snapshot 3 is
    # 600 ms after the start. elapsed_s counts from the end of the first read,
    # which 150 ms of slack covers; half the pace (300 ms) cannot pass.
    r = vordaq("read", "--count", "4", "--interval", "200", "--format", "json")
    assert r.returncode == 0
    assert r.stderr == b""  # nothing skipped, nothing said
    elapsed = [json.loads(line)["elapsed_s"] for line in r.stdout.decode().splitlines()]
    assert elapsed[0] == 0.0
    assert elapsed[3] >= 0.45


# ---- triggers ----


def test_trigger_on_a_simulated_sine_starts_at_its_rising_crossing():
    # Channel 3 carries -1.8 V + 1.0 V x sin(2 pi t / 4 s) on the board's
    # power-up range of +-10 V, which the counts show halved: about -0.9 V
    # + 0.5 V x sin. Rising through -0.9 V, armed below -1.1 V, the trigger
    # is near the sine's phase 0; the lines around it follow the sine from
    # there, which a fit of its known period shows.
    import numpy

    level, hysteresis, rate = -0.9, 0.2, 50
    r = vordaq("read", "--trigger", f"3:rising:{level}:{hysteresis}", "--pre", "25",
               "--count", "51", "--rate", str(rate), "--format", "json")
    assert r.returncode == 0, r.stderr
    rows = [json.loads(line) for line in r.stdout.decode().splitlines()]
    elapsed = numpy.array([row["elapsed_s"] for row in rows])
    v = numpy.array([row["volts"][3] for row in rows])
    zero = [i for i, row in enumerate(rows) if row["elapsed_s"] == 0]
    assert zero == [25], elapsed  # 25 pre lines, then the trigger's
    assert len(rows) == 25 + 51  # --count counts from the trigger line
    assert (numpy.diff(elapsed) > 0).all()
    assert (elapsed[:25] < 0).all()
    assert v[25] >= level
    assert v[24] < level
    assert min(v[:25]) < level  # the crossing went up through the level
    # v = c + A sin(w t) + B cos(w t), t from the trigger: the phase there.
    w = 2 * math.pi / 4.0
    basis = numpy.column_stack([numpy.ones_like(elapsed), numpy.sin(w * elapsed),
                                numpy.cos(w * elapsed)])
    (c, a_sin, b_cos), *_ = numpy.linalg.lstsq(basis, v, rcond=None)
    amplitude = math.hypot(a_sin, b_cos)
    phase = math.atan2(b_cos, a_sin)
    assert 0.4 < amplitude < 0.6, amplitude
    expected = math.asin(max(-1.0, min(1.0, (level - c) / amplitude)))
    # Within 0.25 rad (160 ms, 8 snapshots) of where the sine crosses the
    # level: a trigger a snapshot or two late is still there.
    assert abs(phase - expected) < 0.25, (phase, expected, c, amplitude)
    # Timestamps stay wall-clock and in order.
    assert all(TIMESTAMP.match(row["timestamp"]) for row in rows)
    assert [row["timestamp"] for row in rows] == sorted(row["timestamp"] for row in rows)


def test_trigger_timeout_on_the_simulated_board_exits_4():
    # Channel 1 is a steady +2.5 V (1.25 V as counted): it never rises
    # through 4 V.
    r = vordaq("read", "--trigger", "1:rising:4", "--trigger-timeout", "300ms", "--rate", "100")
    assert r.returncode == 4
    assert r.stdout == b""
    assert r.stderr == b"vordaq read: no trigger within 300ms (1:rising:4)\n"


# ---- streaming: signals and closed pipes ----


def start_stream(*args):
    # Unbuffered: communicate() reads the pipe itself, so bytes that a
    # buffered readline() had taken ahead would be lost to it.
    return subprocess.Popen(
        [CLI, "read", "--count", "0", "--format", "json", *args],
        env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
    )


@pytest.mark.parametrize("signum,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
# A 100-second interval: the signal must end the wait, not the wait's end.
@pytest.mark.parametrize("interval", ["0", "50", "100000"])
def test_signal_ends_the_run_after_a_complete_line(signum, status, interval):
    p = start_stream("--interval", interval)
    first = p.stdout.readline()  # the run has started
    assert first.endswith(b"\n")
    p.send_signal(signum)
    rest, err = p.communicate(timeout=60)
    # Death by the signal, after the line; a shell's $? shows it as 128 + signal.
    assert p.returncode == -signum, (status, err)
    # Unpaced, or one wait of 100 s, nothing to skip; at 50 ms a loaded
    # machine may skip some, and says so.
    assert err == b"" or (interval == "50" and skipped_slots(err) > 0), err
    out = first + rest
    assert out.endswith(b"\n")
    for line in out.decode().splitlines():
        json.loads(line)  # every line whole


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_signal_stops_the_calling_script(signum):
    # As Ctrl-C does: the signal goes to the whole process group, the shell
    # included, and the shell stops only when its child died of it.
    script = f'"{CLI}" read --count 0 --interval 10 --format json; echo "after $?"'
    p = subprocess.Popen(["/bin/bash", "-c", script], env=sim_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, bufsize=0, start_new_session=True)
    assert p.stdout.readline().endswith(b"\n")  # the read has started
    os.killpg(p.pid, signum)
    out, err = p.communicate(timeout=60)
    assert b"after" not in out, out[-200:]
    assert p.returncode == -signum, err


def test_ignored_sigint_stays_ignored():
    # A background job of a non-interactive shell starts with SIGINT ignored.
    script = f'"{CLI}" read --count 0 --interval 10 --format json & wait'
    p = subprocess.Popen(["/bin/sh", "-c", script], env=sim_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, bufsize=0, start_new_session=True)
    try:
        assert p.stdout.readline().endswith(b"\n")
        os.killpg(p.pid, signal.SIGINT)
        # Still running: with the snapshots 10 ms apart, a pipe's worth of
        # lines (64 KiB is some 110 lines) comes well after the signal.
        for _ in range(300):
            assert p.stdout.readline().endswith(b"\n")
    finally:
        try:
            os.killpg(p.pid, signal.SIGTERM)  # the shell has gone; vordaq is still in its group
        except ProcessLookupError:
            pass  # nothing left in the group
        p.communicate(timeout=60)


def test_closed_pipe_ends_quietly():
    p = start_stream()
    for _ in range(3):
        assert p.stdout.readline().endswith(b"\n")
    p.stdout.close()  # as `| head -3` does
    status = p.wait(timeout=60)
    err = p.stderr.read()
    p.stderr.close()
    assert status == 141
    assert err == b""


def test_closed_pipe_in_a_shell_pipeline():
    r = subprocess.run(
        ["/bin/sh", "-c", f'"{CLI}" read --count 0 --format csv | head -3; exit 0'],
        env=sim_env(), capture_output=True, timeout=60,
    )
    assert r.stderr == b""
    lines = r.stdout.split(b"\r\n")
    assert len(lines) == 4 and lines[0].startswith(b"timestamp,")


# ---- acquisition over time ----


def json_lines(data):
    return [json.loads(line) for line in data.decode().splitlines()]


SKIPPED = re.compile(rb"vordaq read: ([1-9][0-9]*) (slots?) skipped\n")


def skipped_slots(err):
    """The slots a run says on stderr that it skipped, 0 when it says nothing;
    anything else on stderr fails the test."""
    if err == b"":
        return 0
    found = SKIPPED.fullmatch(err)
    assert found, err
    n = int(found.group(1))
    assert (found.group(2) == b"slot") == (n == 1), err
    return n


def paced_run(args, slots, count_lines=lambda out: len(json_lines(out))):
    """Runs a paced read ended by its duration, whose lines and skipped slots
    must add up to slots exactly: a slot missed while the machine was stalled
    is skipped by design, and said on stderr."""
    r = vordaq(*args)
    assert r.returncode == 0, r.stderr
    got = count_lines(r.stdout)
    assert got + skipped_slots(r.stderr) == slots, (args, got, r.stderr)
    return r


@pytest.mark.parametrize("rate,duration,slots", [("100", "1", 100), ("3", "1s", 3),
                                                 ("7", "1000ms", 7), ("0.5", "0.05min", 2)])
def test_rate_and_duration_give_the_snapshots_due_before_the_end(rate, duration, slots):
    # Snapshot k is due at k / rate: with 100 Hz, 0 to 0.99 s are before 1 s.
    paced_run(["read", "--rate", rate, "--duration", duration, "--format", "json"], slots)


# What each way of ending a run takes: a duration of 200 slots at 100 Hz, on
# one board or two; a count of 150; no end but a signal.
STALLED_RUNS = {
    "duration": ["--duration", "2"],
    "several-boards": ["--duration", "2", "--device", "0,2"],
    "count": ["--count", "150"],
    "signal": ["--count", "0"],
}


@pytest.mark.parametrize("end", list(STALLED_RUNS))
def test_a_stall_skips_the_slots_it_passes_over_and_says_how_many(end):
    # Stopped (SIGSTOP) for half a second of a 100 Hz run, vordaq passes over
    # the 50 or so slots due meanwhile instead of catching up, and says how
    # many on stderr once the run is over, however it ends; stdout has only
    # the data and the status is the run's own.
    boards = 2 if end == "several-boards" else 1
    p = subprocess.Popen(
        [CLI, "read", "--rate", "100", "--format", "json", *STALLED_RUNS[end]],
        env=sim_env(VORDAQ_SIM_BOARDS=TWO_BOARDS if boards == 2 else ONE_BOARD),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    first = p.stdout.readline()  # the run has started
    time.sleep(0.2)
    p.send_signal(signal.SIGSTOP)
    time.sleep(0.5)
    p.send_signal(signal.SIGCONT)
    if end == "signal":
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=60)
    assert p.returncode == (-signal.SIGINT if end == "signal" else 0), err
    lines = json_lines(first + rest)
    assert len(lines) % boards == 0
    ticks = len(lines) // boards
    skipped = skipped_slots(err)
    assert skipped >= 45, err  # the slots of the stop, but for the one it was waiting for
    if end == "count":
        assert ticks == 150
    elif end != "signal":
        # Every slot of the duration is a tick's lines or skipped.
        assert ticks + skipped == 200, (ticks, err)


def test_interval_with_a_fraction_and_a_duration_with_a_unit():
    # The header, then slots 0 to 7 (0 to 878.5 ms).
    paced_run(["read", "--interval", "125.5", "--duration", "1.004s", "--format", "csv"], 1 + 8,
              count_lines=lambda out: out.count(b"\r\n"))


def test_the_count_ends_a_run_before_its_duration():
    r = vordaq("read", "--count", "3", "--duration", "1h", "--format", "json")
    assert r.returncode == 0
    assert len(json_lines(r.stdout)) == 3


def test_a_duration_without_a_pace_reads_as_fast_as_the_board_answers():
    r = vordaq("read", "--duration", "50ms", "--format", "json")
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""  # no pace, no slots to skip
    lines = json_lines(r.stdout)
    assert len(lines) > 1  # many, not the one of the default count
    assert all(line["elapsed_s"] < 0.05 for line in lines)


@pytest.mark.parametrize("duration", ["0.000001", "0.000000001"])
def test_a_very_short_duration_without_a_pace_still_writes_a_line(duration):
    # The run's first call comes after the duration on any machine: the
    # duration still takes its first snapshot.
    r = vordaq("read", "--duration", duration, "--format", "json")
    assert r.returncode == 0, r.stderr
    assert len(json_lines(r.stdout)) >= 1


def test_timestamps_advance_with_elapsed_across_second_boundaries():
    # 1.25 s or more of snapshots (the sixth is due 1.25 s after the first,
    # later after a stall) crosses at least one second boundary: the date and
    # time part must move on with elapsed_s, not stay at the first second.
    r = vordaq("read", "--rate", "4", "--count", "6", "--format", "json")
    assert r.returncode == 0, r.stderr
    lines = json_lines(r.stdout)
    assert len(lines) == 6
    stamps = [datetime.datetime.strptime(line["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ") for line in lines]
    assert stamps[0].second != stamps[-1].second or stamps[0].minute != stamps[-1].minute
    for stamp, line in zip(stamps, lines):
        # Both are taken as the reply comes; a stuck second would be 1 s out.
        since = (stamp - stamps[0]).total_seconds()
        assert abs(since - line["elapsed_s"]) < 0.5, (since, line["elapsed_s"])


@pytest.mark.parametrize("zone", ["XST-5:30", "UTC+11", "America/New_York"])
def test_timestamps_stay_utc_in_any_time_zone(zone):
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    r = vordaq("read", "--meta", "--format", "json", TZ=zone)
    after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    assert r.returncode == 0, r.stderr
    meta, line = json_lines(r.stdout)
    for text in (meta["meta"]["started"], line["timestamp"]):
        assert TIMESTAMP.match(text)
        stamp = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
        # A zone's offset is at least a quarter of an hour; the run far less.
        assert before - datetime.timedelta(minutes=5) <= stamp <= after + datetime.timedelta(minutes=5)


@pytest.mark.parametrize("fmt", ["csv", "json"])
def test_elapsed_is_in_seconds(fmt):
    # Snapshot 2 is due 0.2 s after the first: in seconds, not ms or µs.
    r = vordaq("read", "--rate", "10", "--count", "3", "--format", fmt)
    assert r.returncode == 0, r.stderr
    if fmt == "json":
        elapsed = [line["elapsed_s"] for line in json_lines(r.stdout)]
    else:
        table = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
        elapsed = [float(row[1]) for row in table[1:]]
    assert elapsed[0] == 0
    assert 0.15 <= elapsed[2] < 30, elapsed


def test_list_device_lists_that_board_only():
    r = vordaq("list", "--device", "0", "--format", "json", VORDAQ_SIM_BOARDS=TWO_BOARDS)
    assert r.returncode == 0
    assert json_lines(r.stdout) == [
        {"index": 0, "product_id": "8040", "compatible": True, "name": "Bench board"}]


# ---- --meta ----


META_KEYS = ["device", "product_id", "name", "compatible", "vordaq", "started", "interval_s",
             "count", "duration_s"]


def comment_lines(text):
    return [line[2:].split(": ", 1) for line in text.splitlines() if line.startswith("# ")]


@pytest.mark.parametrize("fmt", ["text", "csv", "json"])
def test_meta_names_what_produced_the_data(fmt):
    board = "0:8041:cal:Bench \x1b]2x\x07 board"
    r = vordaq("read", "--meta", "--rate", "250", "--count", "2", "--format", fmt,
               VORDAQ_SIM_BOARDS=board)
    assert r.returncode == 0, r.stderr
    version = re.search(rb"[\d.]+", vordaq("--version").stdout).group().decode()
    if fmt == "json":
        first, *data = json_lines(r.stdout)
        meta = first["meta"]
        assert list(meta) == META_KEYS
        assert meta["name"] == "Bench \x1b]2x\x07 board"  # JSON escapes it
        assert meta["interval_s"] == 0.004 and meta["count"] == 2 and meta["duration_s"] is None
        assert meta["device"] == 0 and meta["product_id"] == "8041" and meta["compatible"] is True
        assert meta["vordaq"] == version
        assert TIMESTAMP.match(meta["started"])
        assert len(data) == 2
        return
    text = r.stdout.decode()
    assert "\x1b" not in text
    pairs = comment_lines(text)
    assert [key for key, _ in pairs] == META_KEYS
    meta = dict(pairs)
    assert meta["name"] == "Bench \\x1b]2x\\x07 board"
    assert (meta["device"], meta["product_id"], meta["compatible"]) == ("0", "8041", "true")
    assert (meta["interval_s"], meta["count"], meta["duration_s"]) == ("0.004", "2", "null")
    assert meta["vordaq"] == version
    assert TIMESTAMP.match(meta["started"])
    # The data after the comments, as a reader that skips them sees it.
    rows = [line for line in text.splitlines() if not line.startswith("#")]
    if fmt == "csv":
        table = list(csv.reader(io.StringIO("\r\n".join(rows), newline="")))
        assert table[0][:2] == ["timestamp", "elapsed_s"] and len(table) == 3
    else:
        assert len(rows) == 2 and all(len(row.split(" | ")) == 17 for row in rows)


def test_meta_of_several_boards():
    r = vordaq("read", "--meta", "--device", "0,2", "--format", "json", "--duration", "1h",
               "--count", "1", VORDAQ_SIM_BOARDS=TWO_BOARDS)
    assert r.returncode == 0, r.stderr
    meta = json_lines(r.stdout)[0]["meta"]
    assert meta["boards"] == [
        {"device": 0, "product_id": "8040", "name": "Bench board", "compatible": True},
        {"device": 2, "product_id": "8141", "name": "Other board", "compatible": True},
    ]
    assert meta["duration_s"] == 3600 and meta["count"] == 1 and meta["interval_s"] is None


# ---- several boards ----


THREE_BOARDS = "0:8040:cal:Zero;2:8141:nocal:Two;5:8144:cal:Five"


@pytest.mark.parametrize("fmt", ["text", "csv", "json"])
def test_three_boards_each_tick(fmt):
    r = vordaq("read", "--device", "0,2,5", "--count", "4", "--interval", "5", "--format", fmt,
               VORDAQ_SIM_BOARDS=THREE_BOARDS)
    assert r.returncode == 0, r.stderr
    if fmt == "json":
        lines = json_lines(r.stdout)
        devices = [line["device"] for line in lines]
        assert all(list(line)[0] == "device" for line in lines)
        stamps = [line["timestamp"] for line in lines]
    elif fmt == "csv":
        table = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
        assert table[0][:3] == ["device", "timestamp", "elapsed_s"]
        devices = [int(row[0]) for row in table[1:]]
        stamps = [row[1] for row in table[1:]]
    else:
        rows = r.stdout.decode().splitlines()
        devices = [int(re.match(r"\[(\d)\] ", row).group(1)) for row in rows]
        stamps = [row.split(" ")[1] for row in rows]
    assert devices == [0, 2, 5] * 4  # one line per board per tick, a tick's lines together
    assert all(TIMESTAMP.match(stamp) for stamp in stamps)


# ---- incompatible boards ----


BOARD_COMMANDS = [["on"], ["off"], ["phase", "10"], ["freqcal"], ["status"], ["read"],
                  ["stats", "--count", "2"], ["config"], ["cal", ":NONE:"]]


@pytest.mark.parametrize("args", BOARD_COMMANDS, ids=lambda a: "_".join(a).strip(":"))
@pytest.mark.parametrize("addressed", ["only", "device"])
def test_incompatible_board_is_refused_unless_allowed(args, addressed):
    settings = {"VORDAQ_SIM_BOARDS": "3:8045:cal:Other board"}
    if addressed == "device":
        args = args + ["--device", "3"]
    r = vordaq(*args, **settings)
    assert r.returncode == 1
    assert r.stdout == b""
    err = r.stderr.decode().splitlines()
    assert err == [f"vordaq {args[0]}: the board at index 3 has product ID 8045, which the tool "
                   "does not work with (compatible: 8040 to 8044 and 8140 to 8144); "
                   "--allow-incompatible uses it anyway"]
    allowed = vordaq(*args, "--allow-incompatible", **settings)
    assert allowed.returncode == 0, allowed.stderr


def test_incompatible_board_among_several_and_list():
    settings = {"VORDAQ_SIM_BOARDS": "0:8040:cal:Good;1:8145:cal:Bad"}
    r = vordaq("read", "--device", "0,1", **settings)
    assert r.returncode == 1 and r.stdout == b""
    assert b"index 1 has product ID 8145" in r.stderr
    assert vordaq("read", "--device", "0,1", "--allow-incompatible", **settings).returncode == 0
    listed = vordaq("list", "--format", "csv", **settings)
    assert listed.returncode == 0
    assert listed.stdout.count(b"\r\n") == 3  # both boards listed


# ---- stats ----


STATISTICS = ["count", "mean_count", "mean_v", "min_v", "max_v", "pp_v", "noise_v", "noise_lsb",
              "pp_lsb", "effective_bits", "noise_free_bits"]


def simulated_count(channel, volts_in):
    """The count docs/simulated-board.md gives a channel at power-up (+-10 V,
    no averaging, no calibration: the board's own gain and offset error),
    without its noise."""
    ideal = 32768 + volts_in / 10 * 32768
    return 32768 + (1 + 0.0025 * (channel - 7)) * (ideal - 32768) + 20 * (channel - 7)


def check_figures(row):
    """What holds between the figures of any channel, as numbers."""
    assert row["min_v"] <= row["mean_v"] <= row["max_v"]
    assert row["pp_v"] == row["max_v"] - row["min_v"]
    assert row["noise_v"] == row["noise_lsb"] * 10 / 65536
    assert row["effective_bits"] <= 16 and row["noise_free_bits"] <= 16
    if row["noise_lsb"] >= 1:
        assert row["effective_bits"] == pytest.approx(16 - math.log2(row["noise_lsb"]), abs=1e-12)
    if row["pp_lsb"] >= 1:
        assert row["noise_free_bits"] == pytest.approx(16 - math.log2(row["pp_lsb"]), abs=1e-12)


def test_stats_csv_of_the_simulated_board():
    r = vordaq("stats", "--count", "200", "--format", "csv")
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    assert r.stdout.endswith(b"\r\n") and b"\n" not in r.stdout.replace(b"\r\n", b"")
    table = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
    assert table[0] == ["channel"] + STATISTICS
    assert [row[0] for row in table[1:]] == [str(c) for c in range(16)]
    rows = [dict(zip(STATISTICS, map(float, row[1:]))) for row in table[1:]]
    for channel, row in enumerate(rows):
        assert table[1 + channel][1] == "200"  # a whole number
        check_figures(row)
    # The steady inputs: 0 V, +2.5 V and -4 V. Their noise, one sample in
    # +-16 counts per count, averages out to within a few counts over 200.
    for channel, volts_in in [(0, 0.0), (1, 2.5), (2, -4.0)]:
        row = rows[channel]
        assert row["mean_count"] == pytest.approx(simulated_count(channel, volts_in), abs=4)
        assert row["mean_v"] == pytest.approx(volts(row["mean_count"]), abs=1e-12)
        assert 5 < row["noise_lsb"] < 12, row
        assert row["pp_lsb"] <= 33, row


def test_stats_of_several_boards_in_json_with_meta():
    r = vordaq("stats", "--device", "2,0", "--count", "50", "--meta", "--format", "json",
               VORDAQ_SIM_BOARDS=TWO_BOARDS)
    assert r.returncode == 0, r.stderr
    lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
    meta = lines[0]["meta"]
    assert [board["device"] for board in meta["boards"]] == [2, 0]
    assert meta["count"] == 50
    assert len(lines) == 1 + 32
    for i, row in enumerate(lines[1:]):
        assert list(row) == ["device", "channel"] + STATISTICS
        assert (row["device"], row["channel"]) == ([2, 0][i // 16], i % 16)
        assert row["count"] == 50
        check_figures(row)


def caught_signals(pid):
    """The signals the process has a handler for, from /proc/PID/status."""
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                mask = int(line.split()[1], 16)
                return {n for n in range(1, 65) if mask >> (n - 1) & 1}
    return set()


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_during_stats_writes_nothing(signum):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "figures.csv")
        p = subprocess.Popen([CLI, "stats", "--rate", "20", "--duration", "1h", "--meta",
                              "--format", "csv", "-o", path],
                             env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The run has begun once vordaq catches the stop signals.
            while signum not in caught_signals(p.pid):
                assert p.poll() is None, p.communicate()
                time.sleep(0.01)
            p.send_signal(signum)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        assert p.returncode == -signum, err
        assert out == b""
        # At 20 Hz a loaded machine may skip a slot, and says so.
        assert err == b"" or re.fullmatch(rb"vordaq stats: [1-9][0-9]* slots? skipped\n", err), err
        with open(path, "rb") as f:
            assert f.read() == b""


# ---- output files, full disks, signals ----


def test_output_file_holds_the_data():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "log.csv")
        with open(path, "wb") as f:
            f.write(b"x" * 100000)
        r = vordaq("read", "--count", "3", "--format", "csv", "-o", path)
        assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
        with open(path, "rb") as f:
            data = f.read()
        assert data.startswith(b"timestamp,") and data.count(b"\r\n") == 4 and b"x" not in data


def wait_for_lines(path, process):
    # Until the run has written a line (a handshake, not a deadline).
    for _ in range(6000):
        if os.path.exists(path) and b"\n" in open(path, "rb").read():
            return
        assert process.poll() is None, process.communicate()
        time.sleep(0.01)
    raise AssertionError("no line was written")


def check_whole_lines(data, fmt):
    eol = b"\r\n" if fmt == "csv" else b"\n"
    assert data == b"" or data.endswith(eol), data[-80:]
    for line in data.split(eol)[:-1]:
        if line.startswith(b"#"):
            continue
        if fmt == "json":
            json.loads(line)
        elif fmt == "csv":
            assert len(line.split(b",")) == 34, line
        else:
            assert len(line.split(b" | ")) == 17, line


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_output_file_keeps_whole_lines_after_a_signal(signum):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "log.json")
        p = subprocess.Popen([CLI, "read", "--count", "0", "--interval", "1", "--format", "json",
                              "-o", path], env=sim_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        wait_for_lines(path, p)
        p.send_signal(signum)
        out, err = p.communicate(timeout=60)
        assert p.returncode == -signum, err
        assert out == b""
        skipped_slots(err)  # at 1 ms some slots may be skipped: that line or nothing
        with open(path, "rb") as f:
            check_whole_lines(f.read(), "json")


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_ends_the_wait_for_a_fifos_reader(signum):
    # -o FIFO waits in open() for a reader; a stop signal must end that wait.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "fifo")
        os.mkfifo(path)
        p = subprocess.Popen([CLI, "read", "--count", "0", "--interval", "10", "-o", path],
                             env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Until it waits for the reader (a handshake, not a deadline).
            for _ in range(6000):
                assert p.poll() is None, p.communicate()
                with open(f"/proc/{p.pid}/wchan") as f:
                    if f.read() == "wait_for_partner":
                        break
                time.sleep(0.01)
            else:
                raise AssertionError("vordaq never waited for the FIFO's reader")
            p.send_signal(signum)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        assert p.returncode == -signum, err
        assert (out, err) == (b"", b"")


@pytest.mark.parametrize("boards", ["0", "0,2"])
def test_a_paced_runs_lines_reach_a_pipe_as_they_are_taken(boards):
    # Lines to a pipe may be held back to go out together, but never while
    # the run waits for its next slot: the first tick's lines arrive long
    # before the second is due (in 100 s), and the run then ends by SIGINT.
    p = subprocess.Popen([CLI, "read", "--count", "0", "--interval", "100000", "--device", boards],
                         env=sim_env(VORDAQ_SIM_BOARDS=TWO_BOARDS), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        ticks = len(boards.split(","))
        got = b""
        deadline = time.monotonic() + 60
        while got.count(b"\n") < ticks and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                chunk = os.read(p.stdout.fileno(), 65536)
                assert chunk, p.communicate()
                got += chunk
        assert got.count(b"\n") == ticks, got
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == -signal.SIGINT, err
    assert out == b""


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("boards", ["0", "0,2"])
def test_a_signal_ends_a_run_whose_reader_has_stalled(signum, boards):
    # A reader that stops reading (a full pipe) must not keep the run alive.
    read_end, write_end = os.pipe()
    try:
        p = subprocess.Popen([CLI, "read", "--count", "0", "--format", "json", "--device", boards],
                             env=sim_env(VORDAQ_SIM_BOARDS=TWO_BOARDS), stdout=write_end,
                             stderr=subprocess.PIPE)
        os.close(write_end)
        write_end = -1
        try:
            # Until it waits for room in the full pipe (a handshake, not a
            # deadline): blocked in the write, or in the poll before it. With
            # no interval, nothing else in a run polls.
            for _ in range(6000):
                assert p.poll() is None, p.communicate()
                with open(f"/proc/{p.pid}/wchan") as f:
                    where = f.read()
                if "pipe_write" in where or where.startswith(("poll_schedule", "do_sys_poll")):
                    break
                time.sleep(0.01)
            else:
                raise AssertionError("the run never waited for its reader")
            p.send_signal(signum)
            # Nothing is read before it ends: reading would let it go on.
            status = p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            err = p.stderr.read()
            p.stderr.close()
        assert status == -signum, err
        assert err == b""
        out = b""
        while chunk := os.read(read_end, 65536):
            out += chunk
        assert out.endswith(b"\n")
        for line in out.decode().splitlines():
            json.loads(line)  # every line whole
    finally:
        os.close(read_end)
        if write_end >= 0:
            os.close(write_end)


def test_sighup_stops_the_calling_script_with_129():
    script = f'"{CLI}" read --count 0 --interval 10 --format json; echo "after $?"'
    p = subprocess.Popen(["/bin/bash", "-c", script + "; exit 0"], env=sim_env(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
                         start_new_session=True)
    assert p.stdout.readline().endswith(b"\n")
    # The terminal's hang-up reaches vordaq; bash, not interactive, goes on
    # and reports the status.
    child = subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True).stdout.split()
    assert len(child) == 1
    os.kill(int(child[0]), signal.SIGHUP)
    out, err = p.communicate(timeout=60)
    last = out.decode().splitlines()[-1]
    assert last == "after 129"
    for line in out.decode().splitlines()[:-1]:
        json.loads(line)


@pytest.mark.parametrize("how", ["output", "stdout"])
def test_dev_full_is_a_failure(how):
    if how == "output":
        r = vordaq("read", "--count", "3", "-o", "/dev/full")
        assert r.stderr == b"vordaq read: cannot write to '/dev/full': No space left on device\n"
    else:
        with open("/dev/full", "wb") as full:
            r = subprocess.run([CLI, "read", "--count", "3"], env=sim_env(), stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        assert r.stderr == b"vordaq read: cannot write the output: No space left on device\n"
    assert r.returncode == 1


def limit_file_size(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


@pytest.mark.parametrize("fmt", ["text", "csv", "json"])
@pytest.mark.parametrize("limit", [60, 4000, 65537])
def test_a_write_cut_short_leaves_whole_lines(fmt, limit):
    # As a full disk does: the limit lets a write through part way, then fails it.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "log")
        r = subprocess.run([CLI, "read", "--count", "0", "--meta", "--format", fmt, "-o", path],
                           env=sim_env(), capture_output=True, timeout=60,
                           preexec_fn=limit_file_size(limit))
        assert r.returncode == 1
        assert r.stderr == f"vordaq read: cannot write to '{path}': File too large\n".encode()
        with open(path, "rb") as f:
            data = f.read()
        assert len(data) <= limit
        check_whole_lines(data, fmt)


# ---- calibrate: two points on the simulated board's DC inputs ----


def board_error(channel):
    """The simulated board's gain and offset error (docs/simulated-board.md)."""
    return 1 + 0.0025 * (channel - 7), 20 * (channel - 7)


def ideal_count(v):
    return 32768 + v * 32768 / 5


def fixture(inputs, *lines):
    """A command that sets the simulated board's DC inputs, for --before-low/high."""
    return "printf '" + "".join(line + "\\n" for line in lines) + "' > " + shlex.quote(inputs)


class Bench:
    """A folder with the inputs file, the boards' state (so that a later run
    finds the calibration that calibrate loaded) and the calibration file."""

    def __init__(self, tmp):
        self.dir = tmp
        self.inputs = os.path.join(tmp, "inputs")
        self.cal = os.path.join(tmp, "board.cal")
        self.settings = dict(VORDAQ_SIM_INPUTS=self.inputs,
                             VORDAQ_SIM_STATE=os.path.join(tmp, "state"))

    def run(self, *args, low=None, high=None, **kwargs):
        """calibrate from -4 V to 4 V into the bench's file, its before
        commands setting every channel to the level unless given."""
        words = ["calibrate", "--low", "-4", "--high", "4", "-o", self.cal, *args,
                 "--before-low", low or fixture(self.inputs, "all -4"),
                 "--before-high", high or fixture(self.inputs, "all 4")]
        return vordaq(*words, **self.settings, **kwargs)

    def files(self):
        return sorted(name for name in os.listdir(self.dir) if not name.startswith("state"))

    def mean_counts(self, count=400):
        r = vordaq("read", "--count", str(count), "--format", "json", **self.settings)
        assert r.returncode == 0, r.stderr
        rows = [json.loads(line)["counts"] for line in r.stdout.splitlines()]
        return [sum(row[ch] for row in rows) / len(rows) for ch in range(16)]


@pytest.fixture
def bench():
    with tempfile.TemporaryDirectory() as tmp:
        yield Bench(tmp)


def test_calibrate_writes_a_file_that_cancels_the_boards_error(bench):
    r = bench.run()
    assert (r.returncode, r.stderr) == (0, b""), r.stderr
    rows = r.stdout.decode().splitlines()
    assert rows[0].split() == ["channel", "gain", "offset", "high_error_lsb"]
    assert len(rows) == 17
    for ch, row in enumerate(rows[1:]):
        channel, gain, offset, error = row.split()
        g, o = board_error(ch)
        assert int(channel) == ch
        # :AUTO:'s figures, to within what the noise of 2000 snapshots leaves
        assert abs(float(gain) - 1 / g) < 1e-4, row
        assert abs(float(offset) + o / g) < 0.5, row
        assert error == "0.000", row

    with open(bench.cal, encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    assert re.fullmatch(r"# written by vordaq [\d.]+ calibrate, "
                        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", lines[0]), lines[0]
    assert lines[1] == '# board: device 0, product ID 8040, "VORDAQ simulated A/D board"'
    assert lines[2] == "# inputs: low -4 V, high 4 V on every channel"
    assert lines[3].startswith("# snapshots: 2000 of each input")
    assert "vordaq-cal 1" in lines
    assert [line.split()[0] for line in lines if line[0].isdigit()] == [str(c) for c in range(16)]
    assert bench.files() == ["board.cal", "inputs"], "a temporary file was left"

    # Raw counts at the high input (4 V) show the board's error; the file
    # loaded back cancels it to within a count or two.
    assert vordaq("cal", ":NONE:", **bench.settings).returncode == 0
    raw = bench.mean_counts()
    for ch in (0, 15):
        g, o = board_error(ch)
        assert abs(raw[ch] - (32768 + g * (ideal_count(4) - 32768) + o)) < 2, (ch, raw[ch])
    assert vordaq("cal", bench.cal, **bench.settings).returncode == 0
    calibrated = bench.mean_counts()
    assert all(abs(c - ideal_count(4)) < 2 for c in calibrated), calibrated


@pytest.mark.parametrize("low_lines,high_lines,refused", [
    # channel 5 left on its test signal (a slow sine) for both inputs
    ([f"{c} -4" for c in range(16) if c != 5], [f"{c} 4" for c in range(16) if c != 5],
     "channel 5: not connected"),
    # a fixture that did not switch: both inputs at -4 V
    (["all -4"], ["all -4"], "channels 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15: "
                             "not connected"),
    # beyond the range: channel 15's counts (gain 1.02, offset 160) reach 65535 at 5 V
    (["all -4"], ["all 4", "15 5"], "channel 15: clipped"),
], ids=["one_channel_unconnected", "levels_equal", "clipped"])
def test_calibrate_refuses_channels_and_writes_no_file(bench, low_lines, high_lines, refused):
    r = bench.run(low=fixture(bench.inputs, *low_lines), high=fixture(bench.inputs, *high_lines))
    err = r.stderr.decode()
    assert r.returncode == 1, err
    assert r.stdout == b""
    assert err.splitlines() == [line for line in err.splitlines() if line.startswith("vordaq calibrate: ")]
    assert f"vordaq calibrate: {refused}" in err and err.rstrip().endswith("no file written"), err
    assert bench.files() == ["inputs"]


def test_calibrate_replaces_a_file_only_with_force(bench):
    with open(bench.cal, "w", encoding="utf-8") as f:
        f.write("old\n")
    r = bench.run()
    assert r.returncode == 1
    assert r.stderr.decode() == f"vordaq calibrate: '{bench.cal}' exists; --force replaces it\n"
    with open(bench.cal, encoding="utf-8") as f:
        assert f.read() == "old\n"
    assert not os.path.exists(bench.inputs), "measured before refusing"

    r = bench.run("--force")
    assert r.returncode == 0, r.stderr
    with open(bench.cal, encoding="utf-8") as f:
        assert f.read().startswith("# written by vordaq")
    assert bench.files() == ["board.cal", "inputs"]


CALIBRATE_USAGE = [
    (["--low", "4", "--high", "4"], "--low 4 is not below --high 4"),
    (["--low", "1", "--high", "-1"], "--low 1 is not below --high -1"),
    (["--low", "-5.1", "--high", "4"], "'-5.1' is not a voltage from -5 to 5"),
    (["--low", "-4", "--high", "5.5"], "'5.5' is not a voltage from -5 to 5"),
    (["--low", "-4", "--high", "1e0"], "'1e0' is not"),
    (["--low", "-4", "--high", "4V"], "'4V' is not"),
    (["--low", "--4", "--high", "4"], "'--4' is not"),
    (["--low", "-4", "--high", ".5"], "'.5' is not"),
    (["--low", "-4", "--high", "4", "--count", "0"], "'0' is not a number from 1"),
    (["--high", "4"], "--low is required"),
    (["--low", "-4", "--high", "4", "-o", ""], "an empty file name"),
]


@pytest.mark.parametrize("args,message", CALIBRATE_USAGE)
def test_calibrate_usage_errors(bench, args, message):
    words = ["calibrate", *args] + ([] if "-o" in args else ["-o", bench.cal])
    r = vordaq(*words, **bench.settings)
    err = r.stderr.decode()
    assert r.returncode == 2, err
    assert r.stdout == b""
    assert err.startswith("vordaq calibrate: ") and message in err.splitlines()[0], err
    assert "Usage: vordaq calibrate" in err
    assert bench.files() == []


def test_calibrate_asks_for_each_input_on_stderr_and_waits_for_enter(bench):
    p = subprocess.Popen(
        [CLI, "calibrate", "--low", "-4", "--high", "+4", "-o", bench.cal],
        env=sim_env(**bench.settings), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    try:
        for line, level in (("low input, -4 V", "all -4"), ("high input, +4 V", "all 4")):
            prompt = p.stderr.readline().decode()
            assert prompt == f"vordaq calibrate: connect every channel to the {line}, then press Enter\n"
            with open(bench.inputs, "w", encoding="utf-8") as f:
                f.write(level + "\n")  # the fixture switched, then Enter
            p.stdin.write(b"\n")
            p.stdin.flush()
        out, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert (p.returncode, err) == (0, b""), err
    assert len(out.splitlines()) == 17
    assert os.path.isfile(bench.cal)


def test_calibrate_without_yes_needs_a_stdin_that_does_not_end(bench):
    r = subprocess.run([CLI, "calibrate", "--low", "-4", "--high", "4", "-o", bench.cal],
                       env=sim_env(**bench.settings), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    assert r.returncode == 1
    assert r.stderr.decode().splitlines()[-1] == (
        "vordaq calibrate: stdin ended before Enter was pressed; --yes measures without asking")
    assert bench.files() == []


def test_calibrate_a_failing_before_command_writes_nothing(bench):
    r = bench.run(low="echo on stdout; exit 3")
    assert r.returncode == 1
    assert r.stdout == b""  # the command's stdout goes to stderr
    assert r.stderr.decode() == (
        "on stdout\n"
        "vordaq calibrate: the --before-low command exited with status 3; no file written\n")
    assert bench.files() == []


def test_calibrate_ended_by_sigint_writes_no_file(bench):
    p = subprocess.Popen(
        [CLI, "calibrate", "--low", "-4", "--high", "4", "-o", bench.cal,
         "--before-low", fixture(bench.inputs, "all -4"),
         "--before-high", "echo setting up; exec sleep 60"],
        env=sim_env(**bench.settings), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert p.stderr.readline() == b"setting up\n"  # the low input is measured by now
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == -signal.SIGINT, err  # it dies of the signal: a shell shows 130
    assert (out, err) == (b"", b"")
    assert bench.files() == ["inputs"]


# ---- test: test plans and their reports ----


EXAMPLE_PLAN = os.path.join(SOURCE_DIR, "examples", "board-acceptance.toml")

# A plan that fails on one channel of the simulated board: channel 1 is at
# +2.5 V, outside [2.6, 2.7]; the others meet every limit.
REFERENCE_PLAN = """title = "Reference check"
calibration = ":AUTO:"
count = 200

[[step]]
name = "references"
channels = "0-2"
[step.limits]
noise_lsb = [0, 4]
[step.channel.1]
mean_v = [2.6, 2.7]
"""


def write_plan(directory, text, name="plan.toml"):
    path = directory / name
    path.write_text(text)
    return str(path)


def read_meta_keys():
    """The keys of read's --meta, in its order."""
    first = vordaq("read", "--meta", "--format", "json").stdout.decode().splitlines()[0]
    return list(json.loads(first)["meta"])


def junit_suite(path):
    suites = list(junitparser.JUnitXml.fromfile(str(path)))
    assert len(suites) == 1
    return suites[0]


def test_the_example_plan_passes_on_the_simulated_board(tmp_path):
    junit, report = tmp_path / "run.xml", tmp_path / "run.json"
    r = vordaq("test", EXAMPLE_PLAN, "--yes", "--label", "SN-0042", "--junit", str(junit),
               "--report", str(report))
    assert r.returncode == 0, r.stderr
    out = r.stdout.decode()
    checked = int(re.fullmatch(r"(\d+) limits checked, 0 failed", out.splitlines()[-1]).group(1))
    assert out.count(" PASS\n") == checked and "FAIL" not in out
    assert "label: SN-0042\n" in out and "step 3 of 3: function" in out
    with open(EXAMPLE_PLAN, "rb") as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()

    # The JUnit XML, read back with a JUnit parser.
    suite = junit_suite(junit)
    assert suite.name == "Board acceptance"
    cases = list(suite)
    assert [c.name for c in cases] == (
        [f"references / channel {c}" for c in range(3)]
        + [f"test signals / channel {c}" for c in range(3, 16)] + ["function"])
    assert all(c.is_passed for c in cases)
    assert (suite.tests, suite.failures, suite.errors) == (17, 0, 0)
    properties = {p.name: p.value for p in suite.properties()}
    assert properties["label"] == "SN-0042"
    assert properties["plan"] == EXAMPLE_PLAN and properties["plan_sha256"] == sha256
    assert properties["product_id"] == "8040" and properties["complete"] == "true"
    assert set(read_meta_keys()) <= set(properties)

    # The JSON report: read's meta keys, the plan's identity, every limit.
    doc = json.loads(report.read_text())
    assert (doc["passed"], doc["complete"], doc["incomplete"]) == (True, True, None)
    assert doc["label"] == "SN-0042"
    assert doc["plan"] == {"path": EXAMPLE_PLAN, "sha256": sha256}
    assert list(doc["meta"]) == read_meta_keys()
    assert (doc["meta"]["interval_s"], doc["meta"]["count"]) == (0.001, 1000)
    assert doc["limits_checked"] == checked and doc["limits_failed"] == 0
    assert [s["name"] for s in doc["steps"]] == ["references", "test signals", "function"]
    divisor = [x for x in doc["steps"][2]["limits"] if x["name"] == "divisor"][0]
    assert 299 <= divisor["value"] <= 301 and divisor["passed"]
    mean = doc["steps"][0]["channels"][1]["limits"]
    assert [x["name"] for x in mean] == ["count", "mean_v", "noise_lsb", "pp_lsb", "effective_bits"]
    assert abs(mean[1]["value"] - 2.5) < 0.002


def test_a_plan_that_fails_on_one_channel_exits_3(tmp_path):
    plan = write_plan(tmp_path, REFERENCE_PLAN)
    junit, report = tmp_path / "run.xml", tmp_path / "run.json"
    r = vordaq("test", plan, "--junit", str(junit), "--report", str(report))
    assert r.returncode == 3, r.stderr
    out = r.stdout.decode()
    failed = [line for line in out.splitlines() if line.endswith(" FAIL")]
    assert len(failed) == 1 and re.match(r"  channel 1 +mean_v +2\.\d{6} V +\[2\.6, 2\.7\]", failed[0])
    assert out.endswith("\n4 limits checked, 1 failed\n")

    suite = junit_suite(junit)
    assert (suite.tests, suite.failures, suite.errors) == (3, 1, 0)
    bad = [c for c in suite if not c.is_passed]
    assert [c.name for c in bad] == ["references / channel 1"]
    failure = bad[0].result[0]
    assert isinstance(failure, junitparser.Failure)
    assert re.fullmatch(r"mean_v = 2\.\d+ V, outside \[2\.6, 2\.7\]", failure.message)

    doc = json.loads(report.read_text())
    assert (doc["passed"], doc["complete"], doc["limits_failed"]) == (False, True, 1)
    assert [c["passed"] for c in doc["steps"][0]["channels"]] == [True, False, True]


def test_an_invalid_plan_names_its_file_line_and_column(tmp_path):
    plan = write_plan(tmp_path, REFERENCE_PLAN.replace("noise_lsb = [0, 4]", "noise = [0, 4]"))
    report = tmp_path / "run.json"
    r = vordaq("test", plan, "--report", str(report))
    assert r.returncode == 2
    assert r.stdout == b""
    assert r.stderr.decode().startswith(f"vordaq test: {plan}:9:1: unknown statistic 'noise'")
    assert not report.exists()


def test_the_exit_status_of_a_failed_limit_is_documented():
    assert re.search(r"^  3    test: a limit of the plan was not met", vordaq("--help").stdout.decode(),
                     re.M)
    if os.environ.get("VORDAQ_CLI_MAN"):
        assert "test: a limit of the plan was not met" in man_text()


PROMPT_PLAN = """title = "Prompts"
[[step]]
name = "first"
prompt = "Connect the inputs to ground."
pyx_elm = true
[[step]]
name = "second"
prompt = "Disconnect them."
pyx_elm = true
"""


def test_a_prompt_waits_for_a_line_and_standard_input_at_its_end_is_an_error(tmp_path):
    plan = write_plan(tmp_path, PROMPT_PLAN)
    answered = subprocess.run([CLI, "test", plan], input=b"\n\n", env=sim_env(),
                              capture_output=True, timeout=60)
    assert answered.returncode == 0, answered.stderr
    assert answered.stderr.decode().splitlines() == [
        "vordaq test: step 'first': Connect the inputs to ground. (Enter to go on)",
        "vordaq test: step 'second': Disconnect them. (Enter to go on)"]

    report = tmp_path / "run.json"
    for stdin in (subprocess.DEVNULL, None):
        # at its end at once, or after the first prompt's line
        r = subprocess.run([CLI, "test", plan, "--report", str(report)], env=sim_env(),
                           capture_output=True, timeout=60,
                           **({"stdin": stdin} if stdin is not None else {"input": b"\n"}))
        assert r.returncode == 1
        step = "first" if stdin is not None else "second"
        assert r.stderr.decode().splitlines()[-1] == (
            f"vordaq test: step '{step}': standard input ended before the prompt was answered "
            "(--yes answers every prompt)")
        doc = json.loads(report.read_text())
        assert doc["complete"] is False and len(doc["steps"]) == (0 if step == "first" else 1)


def wait_for_file(path, process):
    """Until path exists; the program must still be running."""
    deadline = time.monotonic() + 60
    while not os.path.exists(path):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.01)


@pytest.mark.parametrize("during", ["before", "snapshots"])
def test_sigint_mid_plan_writes_the_reports_of_the_steps_done_marked_incomplete(tmp_path, during):
    marker = tmp_path / "started"
    # The first step is quick; the second is stopped once the marker shows it
    # has started: while its before command sleeps (it gets the signal too),
    # or while its snapshots, 10 a second for hours, are being taken.
    before = f"touch '{marker}' && exec sleep 600" if during == "before" else f"touch '{marker}'"
    plan = write_plan(tmp_path, f"""title = "Stopped"
count = 100000
rate_hz = 10
[[step]]
name = "function"
pyx_elm = true
divisor = [299, 301]
[[step]]
name = "slow"
before = "{before}"
[step.limits]
mean_v = [-5, 5]
""")
    junit, report = tmp_path / "run.xml", tmp_path / "run.json"
    p = subprocess.Popen([CLI, "test", plan, "--junit", str(junit), "--report", str(report)],
                         env=sim_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for_file(marker, p)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == -signal.SIGINT, err  # it dies of the signal, as read does
    text = out.decode()
    assert "step 1 of 2: function" in text and "step 2 of 2" not in text
    assert text.endswith("run incomplete: stopped by SIGINT in the step 'slow'; 1 of 2 steps done\n"
                         "4 limits checked, 0 failed\n")

    suite = junit_suite(junit)
    assert (suite.tests, suite.failures, suite.errors) == (2, 0, 1)
    stopped = [c for c in suite if c.name == "slow"][0]
    assert isinstance(stopped.result[0], junitparser.Error)
    assert "stopped by SIGINT" in stopped.result[0].message
    assert {p.name: p.value for p in suite.properties()}["complete"] == "false"

    doc = json.loads(report.read_text())
    assert (doc["complete"], doc["passed"]) == (False, False)
    assert [s["name"] for s in doc["steps"]] == ["function"]


def test_an_incompatible_board_is_refused_unless_allowed(tmp_path):
    plan = write_plan(tmp_path, 'title = "F"\n[[step]]\nname = "f"\npyx_elm = true\n')
    settings = {"VORDAQ_SIM_BOARDS": "3:8045:cal:Other board"}
    refused = vordaq("test", plan, **settings)
    assert refused.returncode == 1 and refused.stdout == b""
    assert "has product ID 8045" in refused.stderr.decode()
    allowed = vordaq("test", plan, "--allow-incompatible", **settings)
    assert allowed.returncode == 0, allowed.stderr


# ---- untrusted text is echoed escaped ----


@pytest.mark.parametrize("args", [
    ["\x1b]0;TITLE\x07\x1b[2J"],
    ["read", "--format", "\x1b]0;TITLE\x07\x1b[2J"],
    ["read", "--duration=\x1b]0;TITLE\x07\x1b[2J"],
    ["read", "-o", "/nonexistent/\x1b]0;TITLE\x07\x1b[2J"],
    ["status", "\x1b]0;TITLE\x07\x1b[2J"],
], ids=["command", "format", "duration", "output", "extra"])
def test_control_bytes_are_echoed_escaped(args):
    r = vordaq(*args)
    assert r.returncode in (1, 2)
    err = r.stderr.decode()
    assert "\x1b" not in err and "\x07" not in err
    assert "\\x1b]0;TITLE\\x07\\x1b[2J" in err


def test_a_long_word_is_cut():
    r = vordaq("read", "--count", "9" * 100000)
    assert r.returncode == 2
    first = r.stderr.decode().splitlines()[0]
    assert len(first) < 400 and "..." in first


# ---- shell completion ----


COMPLETION = os.path.join(SOURCE_DIR, "cli", "completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
SIM_TWO = "0:8040:cal:Bench board;3:8141:nocal:Other board"


def bash_complete(*words, program=CLI, **settings):
    """What the bash script offers for the last of WORDS (after PROGRAM), as
    bash itself calls it: COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT."""
    script = r'''
source "$1" || exit 3
source "$2" || exit 4
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_vordaq "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
    r = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", script, "bash", BASH_COMPLETION,
         os.path.join(COMPLETION, "vordaq.bash"), program, *words],
        env=sim_env(**settings), capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return [line for line in r.stdout.decode().splitlines() if line]


def option_words(command):
    """The options of COMMAND --help, without its arguments (N, SOURCE)."""
    return [word for word in help_options(command) if word.startswith("-")]


@pytest.fixture
def bash_completion():
    if not os.path.isfile(BASH_COMPLETION):
        pytest.skip(f"bash-completion is not installed ({BASH_COMPLETION})")


@pytest.mark.parametrize("words,offered", [
    pytest.param(["re"], ["read"], id="command"),
    pytest.param([""], COMMANDS, id="every_command"),
    pytest.param(["-"], ["-h", "--help", "-V", "--version"], id="program_options"),
    pytest.param(["read", "--fo"], ["--format"], id="option"),
    pytest.param(["status", "--de"], ["--device", "--decode"], id="options_of_status"),
    pytest.param(["read", "--format", ""], ["text", "csv", "json", "influx"], id="formats"),
    pytest.param(["list", "--format", ""], ["text", "csv", "json"], id="formats_of_list"),
    pytest.param(["stats", "--format=i"], ["influx"], id="influx_of_stats"),
    pytest.param(["stats", "--ev"], ["--every"], id="every_of_stats"),
    pytest.param(["read", "--ev"], [], id="no_every_in_read"),
    pytest.param(["read", "--format=c"], ["csv"], id="format_after_equals"),
    pytest.param(["read", "--device", ""], ["0", "3"], id="devices_present"),
    pytest.param(["status", "--device="], ["0", "3"], id="devices_after_equals"),
    pytest.param(["read", "--device", "0,"], ["0,3"], id="read_device_list"),
    pytest.param(["read", "--device", "3,0,"], [], id="read_device_list_full"),
    pytest.param(["stats", "--device", "3,"], ["3,0"], id="stats_device_list"),
    # bash replaces the word after the colon, which is a word break
    pytest.param(["cal", ":N"], ["NONE:"], id="calibration_source"),
])
def test_bash_completes_commands_options_and_values(bash_completion, words, offered):
    assert sorted(bash_complete(*words, VORDAQ_SIM_BOARDS=SIM_TWO)) == sorted(offered)


def test_bash_offers_every_index_when_no_board_answers(bash_completion):
    everything = [str(i) for i in range(8)]
    assert bash_complete("on", "--device", "", program="/nonexistent/vordaq") == everything
    assert bash_complete("on", "--device", "", VORDAQ_SIM_BOARDS="") == everything


@pytest.mark.parametrize("command", COMMANDS)
def test_bash_completes_the_options_of_the_commands_help(bash_completion, command):
    assert sorted(bash_complete(command, "-")) == sorted(option_words(command))


def test_bash_completes_calibration_sources_and_files(bash_completion):
    offered = bash_complete("cal", "")
    assert ":AUTO:" in offered and ":NONE:" in offered


ZSH_COMPLETE = os.path.join(SOURCE_DIR, "tests", "cli", "zsh_complete.zsh")


@pytest.fixture(scope="module")
def completing_shell_env(tmp_path_factory):
    """The environment for zsh and fish: the client on PATH as "vordaq" (the
    scripts run the command line's own program to list the boards), the two
    simulated boards, and a home and configuration of their own."""
    home = tmp_path_factory.mktemp("shell-home")
    os.symlink(CLI, home / "vordaq")
    return sim_env(VORDAQ_SIM_BOARDS=SIM_TWO, HOME=str(home), XDG_CONFIG_HOME=str(home),
                   XDG_DATA_HOME=str(home), XDG_CACHE_HOME=str(home),
                   PATH=f"{home}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}")


def zsh_complete(line, env):
    """The candidates zsh's completion offers for LINE followed by a TAB, typed
    into an interactive zsh with compinit on a pseudo-terminal (zpty)."""
    r = subprocess.run(["zsh", "-f", ZSH_COMPLETE, COMPLETION, line], env=env,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, (line, r.stdout, r.stderr)
    return [c for c in r.stdout.decode().splitlines() if c]


def fish_complete(line, env):
    """The candidates fish offers for LINE (complete -C), the script sourced."""
    r = subprocess.run(["fish", "--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                        os.path.join(COMPLETION, "vordaq.fish"), line], env=env,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, (line, r.stdout, r.stderr)
    return [c.split("\t")[0] for c in r.stdout.decode().splitlines() if c]


COMPLETERS = {"zsh": zsh_complete, "fish": fish_complete}


@pytest.fixture(params=sorted(COMPLETERS))
def complete(request, completing_shell_env):
    if not shutil.which(request.param):
        pytest.skip(f"{request.param} is not installed")
    return lambda line: COMPLETERS[request.param](line, completing_shell_env), request.param


# zsh offers the word that follows what is typed (after "--format=", after a
# comma); fish the whole word. A dict gives each shell's candidates apart.
@pytest.mark.parametrize("line,offered", [
    pytest.param("vordaq re", ["read"], id="command"),
    pytest.param("vordaq ", COMMANDS, id="every_command"),
    pytest.param("vordaq -", ["-h", "--help", "-V", "--version"], id="program_options"),
    pytest.param("vordaq read --fo", ["--format"], id="option"),
    pytest.param("vordaq status --de", ["--device", "--decode"], id="options_of_status"),
    pytest.param("vordaq calibrate --before-", ["--before-low", "--before-high"],
                 id="options_of_calibrate"),
    pytest.param("vordaq read --format ", ["text", "csv", "json", "influx"], id="formats"),
    pytest.param("vordaq list --format ", ["text", "csv", "json"], id="formats_of_list"),
    pytest.param("vordaq read --format=c", {"zsh": ["csv"], "fish": ["--format=csv"]},
                 id="format_after_equals"),
    pytest.param("vordaq read --device ", ["0", "3"], id="devices_present"),
    pytest.param("vordaq status --device=",
                 {"zsh": ["0", "3"], "fish": ["--device=0", "--device=3"]},
                 id="devices_after_equals"),
    pytest.param("vordaq read --device 0,", {"zsh": ["3"], "fish": ["0,3"]},
                 id="read_device_list"),
    pytest.param("vordaq read --device 3,0,", [], id="read_device_list_full"),
    pytest.param("vordaq stats --device 3,", {"zsh": ["0"], "fish": ["3,0"]},
                 id="stats_device_list"),
    pytest.param("vordaq cal :N", [":NONE:"], id="calibration_source"),
])
def test_zsh_and_fish_complete_commands_options_and_values(complete, line, offered):
    run, shell = complete
    expected = offered[shell] if isinstance(offered, dict) else offered
    assert sorted(run(line)) == sorted(expected)


@pytest.mark.parametrize("command", COMMANDS)
def test_zsh_and_fish_complete_the_options_of_the_commands_help(complete, command):
    run, _ = complete
    assert sorted(run(f"vordaq {command} -")) == sorted(option_words(command))


@pytest.mark.parametrize("script,option_form", [
    ("_vordaq", lambda o: o),
    ("vordaq.fish", lambda o: f"-l {o[2:]}" if o.startswith("--") else f"-s {o[1:]}"),
])
def test_zsh_and_fish_scripts_name_every_option_and_command(script, option_form):
    with open(os.path.join(COMPLETION, script), encoding="utf-8") as f:
        text = f.read()
    for command in COMMANDS:
        assert re.search(rf"\b{command}\b", text), command
        for option in option_words(command):
            assert option_form(option) in text, (command, option)


@pytest.mark.parametrize("shell,check", [
    ("zsh", ["zsh", "-n"]),
    ("fish", ["fish", "--no-execute"]),
])
def test_zsh_and_fish_scripts_parse(shell, check):
    if not shutil.which(shell):
        pytest.skip(f"{shell} is not installed: its completion script is not checked by {shell}")
    script = "_vordaq" if shell == "zsh" else "vordaq.fish"
    r = subprocess.run([*check, os.path.join(COMPLETION, script)], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
