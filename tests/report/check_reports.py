#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
"""The --json report against the trace, for every scenario mcu-sim has.

    check_reports.py --diag MCU_DIAG --sim MCU_SIM --schema report.schema.json

Each case runs the shipped program twice under mcu-sim, with and without
--json, and checks that the document is strict JSON that the schema accepts
with every object closed (the shipped schema leaves them open for a later
minor version's fields: the program itself must write none it does not
describe), that it tells what the trace and stderr of the same conversation
tell (exit status, trace, frames, version, messages, the failed wait, when
and where it ran), and that every field of it is what the case's row of
report_table.EXPECTED says. A scenario mcu-sim lists, a row of the
end-to-end tables or a staging doc/hints.md names without a row there fails
the check: its document has to be looked at once and written down.

Runs go in parallel (most of the time is the MCU's silence); nothing is timed
but a hang bound.
"""
import argparse
import concurrent.futures
import copy
import datetime
import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The table beside this script is imported from the source tree, which a
# test run leaves as it found it: no __pycache__.
sys.dont_write_bytecode = True
import report_table  # noqa: E402

# Stagings beyond the scenarios and the tables: (name, mcu-sim options,
# mcu-diag arguments, needs root). Each one's truth is its row's in
# report_table.EXPECTED.
STAGINGS = [
    ("reader-on-healthy", ["--holder", "read", "--scenario", "healthy"], [], False),
    ("reader-takes-setupack", ["--holder", "read", "--scenario", "stolen-setupack"], [], False),
    ("output-stopped-from-start", ["--output-stopped", "--scenario", "silent"], [], False),
    ("holder-only-holds", ["--holder", "vmin1", "--scenario", "silent"], [], False),
    ("version-payload-0103", ["--version-payload", "0103"], [], False),
    # The MCU's late ACK is byte for byte the run's own ACK, and no echo.
    ("late-ack-twin", ["--scenario", "late-ack-then-silence", "--setupack-seq", "0x02"], [], False),
    ("no-serial-port", ["--device-node", "missing", "--sys-tty", ""], [], False),
    ("dangling-link", ["--device-node", "symlink:ttyUSB3"], [], False),
    ("regular-file", ["--device-node", "file"], [], False),
    ("hung-up-node", ["--device-node", "hung-up"], [], False),
    ("locked-port", ["--holder", "lock"], [], False),
    ("ignored-arguments", ["--scenario", "silent"], ["--port", "/dev/ttyUSB\x1b0"], False),
    ("exclusive-holder", ["--holder", "excl", "--as", "2000:2000", "--node-mode", "0666"], [], True),
    ("mode-refuses", ["--as", "2000:2000", "--node-mode", "0600"], [], True),
]

LONG = {"silent-after-link", "no-version-response", "fell-silent", "own-frames-back",
        "device-gone", "version-as-first-reply"}

# A run that outlives this has hung (the longest waits about 18 s).
HANG_S = 60

TRACE_FRAME = re.compile(rb"^(TX [^\[]+|RX|RX \(parse fail\)) \[len=(\d+)\] ((?:[0-9A-F]{2} )*)$")
TX_LABELS = {  # label -> (type, step)
    b"TX SETUP": (0x01, "handshake"),
    b"TX ACK": (0x02, "request"),
    b"TX REQ_TYPE(0x86)": (0x06, "request"),
    b"TX AUTO-ACK": (0x02, "version_wait"),
    b"TX CLOSE": (0x04, "close"),
}
MESSAGE_IDS_WITH_REPLY = ("echo", "half-duplex", "setupack-behind-frame", "answered-other-type",
                          "not-hearing", "other-host", "unknown-type")


class Failure(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failure(what)


def as_tuple(truth):
    return truth if isinstance(truth, tuple) else (truth,)


def run(cmd, env, stdout=subprocess.PIPE):
    """(status, stdout, stderr, wall-clock start, end)."""
    began = time.time()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout,
                         stderr=subprocess.PIPE, start_new_session=True, env=env)
    try:
        out, err = p.communicate(timeout=HANG_S)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise Failure(f"hung: {cmd} still running after {HANG_S} s")
    return p.returncode, out, err, began, time.time()


def closed(schema):
    """The schema with every object it describes closed: a member it does not
    describe is refused."""
    s = copy.deepcopy(schema)

    def close(node):
        if isinstance(node, dict):
            if node.get("type") == "object" and "properties" in node:
                node.setdefault("additionalProperties", False)
            for v in node.values():
                close(v)
        elif isinstance(node, list):
            for v in node:
                close(v)
    close(s)
    return s


def linked_static(path):
    """Whether an ELF executable has no program interpreter."""
    with open(path, "rb") as f:
        elf = f.read(1 << 16)
    expect(elf[:4] == b"\x7fELF" and elf[4] == 2, f"{path}: no 64-bit ELF")
    end = "<" if elf[5] == 1 else ">"
    phoff, = struct.unpack_from(end + "Q", elf, 32)
    phentsize, phnum = struct.unpack_from(end + "HH", elf, 54)
    types = [struct.unpack_from(end + "I", elf, phoff + i * phentsize)[0] for i in range(phnum)]
    return 3 not in types  # PT_INTERP


def no_constant(name):
    raise ValueError(f"not JSON: {name}")


def parse_strict(text):
    """RFC 8259 and nothing else: UTF-8, no NaN or Infinity, no duplicate keys."""
    def pairs(kv):
        keys = [k for k, _ in kv]
        if len(keys) != len(set(keys)):
            raise ValueError(f"duplicate key among {keys}")
        return dict(kv)
    s = text.decode("utf-8")  # strict: a byte that is not UTF-8 fails
    return json.loads(s, parse_constant=no_constant, object_pairs_hook=pairs)


def trace_frames(stdout):
    frames = []
    for line in stdout.split(b"\n"):
        m = TRACE_FRAME.match(line)
        if m is None:
            expect(not re.match(rb"^(TX|RX)\b", line), f"trace line not understood: {line!r}")
            continue
        hexes = m.group(3).decode().split()
        expect(int(m.group(2)) == len(hexes), f"length does not match its bytes: {line!r}")
        frames.append((m.group(1), " ".join(hexes)))
    return frames


def trace_version(stdout):
    text = hexes = None
    for line in stdout.split(b"\n"):
        if line.startswith(b"  Version string: "):
            text = line[len(b"  Version string: "):].decode("latin-1")
        elif line.startswith(b"  Version hex: "):
            hexes = line[len(b"  Version hex: "):].decode().strip()
    return text, hexes, b"[FOUND] MCU Version Response!" in stdout


def masked(stderr):
    # A holder's pid, the pty it was given and the processes on the machine
    # change from run to run.
    s = re.sub(rb"pid [0-9]+", b"pid N", stderr)
    s = re.sub(rb"/dev/pts/[0-9]+", b"/dev/pts/N", s)
    return re.sub(rb"[0-9]+ other process(es)? not checked", b"N other processes not checked", s)


def check_frames(doc, plain_out):
    frames = doc["frames"]
    traced = trace_frames(plain_out)
    # The frame read behind a wrong reply, to see what followed it, is the
    # record's alone: the trace never shows it, and it alone is not traced.
    behind = None
    for m in doc["messages"]:
        if m["id"] in MESSAGE_IDS_WITH_REPLY and m["facts"].get("next_frame") is not None:
            behind = m["facts"]["next_frame"]
    untraced = [i for i, f in enumerate(frames) if not f["traced"]]
    expect(untraced == ([] if behind is None else [behind]),
           f"frames {untraced} flagged as not traced; the one behind the reply: {behind}")
    shown = [f for f in frames if f["traced"]]
    got = [("tx" if f["dir"] == "tx" else "rx", f["hex"]) for f in shown]
    want = [("tx" if label.startswith(b"TX") else "rx", hexes) for label, hexes in traced]
    expect(got == want, f"frames differ from the trace:\n  document {got}\n  trace    {want}")
    for f, (label, _) in zip(shown, traced):
        if label in TX_LABELS:
            ft, step = TX_LABELS[label]
            expect((f["type"], f["step"]) == (ft, step),
                   f"{label.decode()} recorded as type {f['type']} in {f['step']}")
        elif label == b"RX (parse fail)":
            expect(f["step"] == "version_wait", f"a parse failure in {f['step']}")
    times = [f["t_us"] for f in frames]
    expect(times == sorted(times), f"frame times out of order: {times}")
    for f in frames:
        b = bytes.fromhex(f["hex"])
        if f["dir"] == "tx":
            expect(f["accepted"] <= len(b), f"accepted {f['accepted']} of {len(b)} bytes")
            whole = {"left": f["accepted"] == len(b), "cut": 0 < f["accepted"] < len(b),
                     "not_sent": f["accepted"] == 0, "held": True}[f["sent"]]
            expect(whole, f"sent {f['sent']} with {f['accepted']} of {len(b)} bytes accepted")
        if len(b) >= 7 and b[:2] == b"\xff\xaa" and (sum(b[2:]) & 0xFF) == 0xFF:
            expect((f["seq"], f["type"]) == (b[4], b[5]), f"seq/type do not match {f['hex']}")
    for m in doc["messages"]:
        for k in ("reply_frame", "next_frame"):
            i = m["facts"].get(k)
            if isinstance(i, int):
                expect(0 <= i < len(frames) and frames[i]["dir"] == "rx",
                       f"{m['id']}: {k} {i} is no received frame")


def check_messages(doc, stderr):
    lines = stderr.decode("latin-1").split("\n")
    trace = doc["trace"]
    ids = [m["id"] for m in doc["messages"]]
    expect(("drain-cut" in ids) == (DRAIN_CUT in trace), f"drain-cut in {ids}, trace {trace[:3]}")
    expect(("call-failed" in ids) == (not doc["port"]["opened"]), f"call-failed in {ids}")
    at = 0
    for m in doc["messages"]:
        expect(m["lines"], f"message {m['id']} has no lines")
        if m["id"] == "drain-cut":
            # The trace's own line, on stdout, where the drain ended.
            expect(m["lines"] == [DRAIN_CUT] and DRAIN_CUT in trace and m["facts"]["bytes"] > 0,
                   f"drain-cut: {m}")
            continue
        if m["severity"] == "error":
            # serial_open's line (the call, as perror words it), then ours.
            call, errno_text = m["facts"]["call"], m["facts"]["error"]
            expect(m["id"] == "call-failed" and m["lines"] == [f"{call}: {errno_text}",
                                                                f"Failed to open {doc['port']['path']}"],
                   f"error message {m}")
            expect(os.strerror(m["facts"]["errno"]) == errno_text, f"errno and text differ: {m}")
            expect(lines[:2] == m["lines"], f"stderr does not begin with {m['lines']}: {lines[:2]}")
            at = 2
            continue
        prefix = "warning: " if m["severity"] == "warning" else "hint: "
        for line in m["lines"]:
            expect(line.startswith(prefix), f"{m['id']} ({m['severity']}): {line!r}")
            try:
                at = lines.index(line, at) + 1
            except ValueError:
                raise Failure(f"{m['id']}: {line!r} not in stderr, in order:\n{stderr.decode()}")
    # A process a message names by its pid is the one its facts give (its
    # table row can only say that a pid is there: it changes from run to run).
    for m in doc["messages"]:
        if m["id"] not in ("port-locked", "holders", "another-run"):
            continue
        facts = m["facts"]
        pids = [facts["pid"]] if "pid" in facts else [h["pid"] for h in facts.get("holders", [])]
        for pid in pids:
            if isinstance(pid, int):
                expect(any(f"pid {pid}" in line for line in m["lines"]),
                       f"{m['id']}: pid {pid} of its facts is not in its lines {m['lines']}")
    # Every hint and warning on stderr is in the document.
    said = [line for m in doc["messages"] if m["severity"] != "error" and m["id"] != "drain-cut"
            for line in m["lines"]]
    printed = [line for line in lines if line.startswith(("hint: ", "warning: "))]
    expect(printed == said, f"stderr says more than the messages: {printed} vs {said}")


def check_case(args, validator, name, sim_opts, diag_args, truth, signame=None):
    start = time.monotonic()
    if args.draft and truth == ("(no row)",):
        truth = None
    if signame:
        doc = check_signalled(args, validator, sim_opts, signame)
    else:
        doc = check_documents(args, validator, sim_opts, diag_args, truth)
    key = report_table.staging_key(sim_opts, diag_args, signame)
    if args.draft:
        try:
            check_table_row(key, doc)
            return f"# {key!r}: its row holds"
        except Failure:
            return report_table.draft(key, doc)
    check_table_row(key, doc)
    return f"{doc['conclusion']['id']} ({time.monotonic() - start:.1f} s)"


def check_table_row(key, doc):
    """Every field of the document against the staging's row of the table."""
    want = report_table.EXPECTED.get(key)
    expect(want is not None, f"no row in report_table.EXPECTED for {key!r}; it would be:\n"
           + report_table.draft(key, doc))
    alternatives = want if isinstance(want, tuple) else (want,)
    got = report_table.observed(doc)
    if any(report_table.matches(got, w) for w in alternatives):
        return
    diffs = [report_table.differences(got, w) for w in alternatives]
    raise Failure("the document differs from its row:\n  " + "\n  ".join(min(diffs, key=len)))


def check_documents(args, validator, sim_opts, diag_args, truth):
    env = dict(os.environ, LC_ALL="C")
    sim = [args.sim, "--log", "/dev/null", *sim_opts, "--"]
    with concurrent.futures.ThreadPoolExecutor(2) as two:
        plain_f = two.submit(run, sim + [args.diag, *diag_args], env)
        json_f = two.submit(run, sim + [args.diag, "--json", *diag_args], env)
        plain, report = plain_f.result(), json_f.result()
    status, out, err, began, ended = report
    try:
        doc = parse_strict(out)
    except ValueError as e:
        raise Failure(f"stdout is no JSON document ({e}): {out[:200]!r}")
    expect(out.endswith(b"}\n") and out.count(b"\n") == 1, "not one line ending in a newline")
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
    expect(not errors, "schema: " + "; ".join(
        f"{'/'.join(map(str, e.absolute_path))}: {e.message[:200]}" for e in errors[:5]))

    expect(status == plain[0], f"exit status {status} with --json, {plain[0]} without")
    check_run_facts(args, doc, began, ended)
    expect(doc["exit_status"] == status, f"exit_status {doc['exit_status']}, the process {status}")
    expect((doc["result"] == "pass") == (status == 0), f"result {doc['result']}, status {status}")
    expect(doc["result"] != "interrupted" and doc["signal"] is None,
           "interrupted: a signal from outside the test?")
    expect(doc["tool"]["argv"][1:] == ["--json", *diag_args], f"argv {doc['tool']['argv']}")

    got = doc["conclusion"]["id"]
    alternatives = as_tuple(truth) if truth is not None else (got,)  # None: a draft
    expect(got in alternatives, f"concluded {got}, the truth is {' or '.join(alternatives)}")
    own = [m["lines"] for m in doc["messages"] if m["id"] == got and m["severity"] == "hint"]
    expect(doc["conclusion"]["lines"] == (own[0] if own else []),
           f"conclusion lines {doc['conclusion']['lines']} are not its message's")
    expect((got == "pass") == (doc["result"] == "pass"), f"{got} with result {doc['result']}")

    check_messages(doc, err)
    if len(alternatives) == 1:
        expect(masked(err) == masked(plain[2]),
               f"stderr differs:\n--json:\n{err.decode()}\nwithout:\n{plain[2].decode()}")
    ignored = [m["facts"]["arguments"] for m in doc["messages"] if m["id"] == "argument-ignored"]
    expect(ignored == ([diag_args] if diag_args else []), f"ignored arguments {ignored}")

    # The trace inside is stdout's own, byte for byte: the document's frames
    # against it, and it against the run without --json where one truth holds.
    inside = "".join(line + "\n" for line in doc["trace"]).encode("latin-1")
    check_frames(doc, inside)
    if len(alternatives) == 1:
        expect(inside == plain[1], f"the trace inside differs from stdout:\n{inside.decode()}\n"
                                   f"stdout:\n{plain[1].decode()}")
    check_wait(doc, inside, sim_opts)
    text, hexes, found = trace_version(plain[1])
    v = doc["mcu"]["version"]
    expect((v is not None) == found, f"version {v}, trace found it: {found}")
    if v is not None:
        expect((v["text"], v["hex"]) == (text or "", hexes or ""),
               f"version {v} vs trace {text!r} / {hexes!r}")
        expect(len(v["text"]) == len(bytes.fromhex(v["hex"])), f"version {v}: text is not the bytes")
    expect(doc["port"]["opened"] == out_opened(plain[1]), "port.opened disagrees with the trace")
    expect(doc["port"] == {"path": "/dev/ttyS7", "speed_asked": 460800,
                           "speed_in_force": 460800 if doc["port"]["opened"] else None,
                           "opened": doc["port"]["opened"]}, f"port {doc['port']}")
    return doc


# When a staging's stop signal comes: this long after the simulator logged
# this (the MCU received SETUP, or the line held the host's output).
SIGNAL_AFTER = {"close-held": ("the host's output held", 0)}
SIGNAL_DEFAULT = ("rx SETUP", 0.5)


def check_signalled(args, validator, sim_opts, signame):
    """A staging that ends with a stop signal to the process group, at the
    moment its simulator logs (doc/hints.md: "then SIGINT")."""
    scenario = sim_opts[sim_opts.index("--scenario") + 1] if "--scenario" in sim_opts else ""
    trigger, delay = SIGNAL_AFTER.get(scenario, SIGNAL_DEFAULT)
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "sim.log")
        cmd = [args.sim, "--log", log, *sim_opts, "--", args.diag, "--json"]
        began = time.time()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True,
                             env=dict(os.environ, LC_ALL="C"))
        deadline = time.monotonic() + HANG_S
        try:
            while time.monotonic() < deadline:
                if os.path.exists(log):
                    with open(log, encoding="latin-1") as f:
                        if trigger in f.read():
                            break
                time.sleep(0.005)
            else:
                raise Failure(f"{trigger!r} never logged")
            time.sleep(delay)
            out, err = stopped_output(p, signame)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.communicate()
    return interrupted_document(args, validator, sim_opts, signame, p.returncode, out, err, began)


def stopped_output(p, signame):
    """Sends the signal to p's process group; its stdout and stderr once it
    has ended, within the hang bound."""
    os.killpg(p.pid, getattr(signal, signame))
    try:
        return p.communicate(timeout=HANG_S)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise Failure(f"hung after {signame}")


def interrupted_document(args, validator, sim_opts, signame, returncode, out, err, began):
    """The document of a run a stop signal ended, begun at `began`: whole, by
    the schema, saying so, its trace its frames', its messages stderr's
    lines; then the program died by the signal (mcu-sim ends as its command
    did)."""
    signo = getattr(signal, signame)
    expect(returncode == -signo, f"ended with {returncode}, not death by {signame}")
    try:
        doc = parse_strict(out)
    except ValueError as e:
        raise Failure(f"stdout is no JSON document ({e}): {out[:200]!r}")
    check_run_facts(args, doc, began, time.time())
    inside = "".join(line + "\n" for line in doc["trace"]).encode("latin-1")
    check_frames(doc, inside)
    check_wait(doc, inside, sim_opts)
    errors = list(validator.iter_errors(doc))
    expect(not errors, "schema: " + "; ".join(e.message[:200] for e in errors[:5]))
    expect((doc["result"], doc["signal"], doc["exit_status"]) == ("interrupted", signame, 128 + signo),
           f"result {doc['result']}, signal {doc['signal']}, exit_status {doc['exit_status']}")
    check_messages(doc, err)
    return doc


def check_stopped(args, validator, signame):
    """A stop signal mid-run: the document is written whole, then the program
    dies by the signal (mcu-sim ends as its command did)."""
    # Ctrl-C reaches the whole process group; no core file from SIGQUIT.
    cmd = ["sh", "-c", 'ulimit -c 0 && exec "$@"', "sh", args.sim, "--log", "/dev/null",
           "--scenario", "silent-after-handshake", "--", args.diag, "--json"]
    began = time.time()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    # Usually after the handshake (0.1 s in), in the 15 s version wait; on a
    # busy machine perhaps before: the checks hold either way.
    time.sleep(1)
    out, err = stopped_output(p, signame)
    doc = interrupted_document(args, validator, [], signame, p.returncode, out, err, began)
    expect(doc["conclusion"] == {"id": "interrupted", "lines": []}, f"{doc['conclusion']}")
    last = doc["messages"][-1] if doc["messages"] else {}
    expect(last.get("id") == "interrupted" and last["facts"] == {"signal": signame},
           f"the last message is {last}")
    if doc["mcu"]["setupack_seq"] is not None:
        expect(doc["frames"][-1]["hex"] == "FF AA 00 07 03 04 F1", "no CLOSE after the link was up")
    return f"interrupted in {doc['step']}"


def needs_root(sim_opts):
    """Another user, a holder that needs root, character nodes, a node's
    owner, a PID namespace, a Landlock rule."""
    for a, b in zip(sim_opts, sim_opts[1:] + [""]):
        if a in ("--as", "--extra-node", "--sys-dev-char", "--node-owner", "--proc", "--landlock-deny") or (
                a == "--holder" and b in ("excl", "escapes")):
            return True
        if a == "--device-node" and b.startswith("char:"):
            return True
    return False


def landlock_available(sim):
    """Whether the kernel has Landlock: landlock_create_ruleset answers with
    its version (the system call's number is the same on every architecture)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        # landlock_create_ruleset(NULL, 0, LANDLOCK_CREATE_RULESET_VERSION)
        return libc.syscall(444, None, 0, 1) >= 1
    except OSError:
        return False


def check_stdout_refuses(args, name, scenario, open_stdout, reason):
    """stdout that takes no document (a full disk, a pipe whose reader has
    gone): stderr says so, and the exit status is the run's."""
    sim = [args.sim, "--log", "/dev/null", "--scenario", scenario, "--", args.diag]
    env = dict(os.environ, LC_ALL="C")
    want = run(sim, env)[0]
    out = open_stdout()
    try:
        status, _, err, _, _ = run(sim + ["--json"], env, stdout=out)
    finally:
        os.close(out)
    expect(status == want, f"{name}: exit status {status}, {want} without --json")
    last = err.decode("latin-1").rstrip("\n").split("\n")[-1]
    expect(last == f"warning: the report on stdout is incomplete: {reason}", f"{name}: {err!r}")
    return f"warned: {reason}"


def closed_pipe():
    r, w = os.pipe()
    os.close(r)
    return w


def check_stopped_reader(args, validator, reads):
    """A stop while stdout's reader is slow: the run's ticker interrupts the
    document's write every 100 ms, and it is resumed as long as the reader
    takes bytes: the document arrives whole. A reader that takes nothing
    after the stop is given up on after a second, with a warning."""
    r, w = os.pipe()
    # The smallest pipe, filled: the document's first write blocks.
    fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
    os.set_blocking(w, False)
    filled = 0
    try:
        while True:
            filled += os.write(w, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    cmd = [args.sim, "--log", "/dev/null", "--scenario", "silent-after-handshake", "--", args.diag,
           "--json"]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE,
                         start_new_session=True)
    os.close(w)
    got = b""
    try:
        time.sleep(1)
        os.killpg(p.pid, signal.SIGTERM)
        if reads:
            # Three ticks at least while the write waits, then a page every
            # 100 ms: the stall bound (1 s) is far.
            time.sleep(0.3)
            while True:
                chunk = os.read(r, 4096)
                if not chunk:
                    break
                got += chunk
                time.sleep(0.1)
        p.wait(timeout=HANG_S)
        if not reads:
            os.set_blocking(r, False)
            try:
                while chunk := os.read(r, 65536):
                    got += chunk
            except BlockingIOError:
                pass
        err = p.stderr.read()
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        raise Failure("hung with a slow reader")
    finally:
        os.close(r)
        p.stderr.close()
    expect(p.returncode == -signal.SIGTERM, f"ended with {p.returncode}, not death by SIGTERM")
    incomplete = b"warning: the report on stdout is incomplete: its reader stopped taking it after the stop\n"
    if not reads:
        expect(err.endswith(incomplete), f"no warning of the document given up: {err!r}")
        return "given up, warned"
    expect(incomplete not in err, f"the document was given up: {err!r}")
    try:
        doc = parse_strict(got[filled:])
    except ValueError as e:
        raise Failure(f"the document is not whole ({e}): {got[filled:][-200:]!r}")
    errors = list(validator.iter_errors(doc))
    expect(not errors, "schema: " + "; ".join(e.message[:200] for e in errors[:5]))
    expect(doc["signal"] == "SIGTERM", f"signal {doc['signal']}")
    return "whole"


def out_opened(stdout):
    return stdout.startswith(b"Opened ")


DRAIN_CUT = "[HINT] Line never quiet for 100 ms; stopped draining after 1000 ms"
MS_RFC3339 = "%Y-%m-%dT%H:%M:%S.%fZ"


def check_run_facts(args, doc, began, ended):
    """When, how long, where and what build: against this machine, the binary
    and the test's own clock."""
    started = datetime.datetime.strptime(doc["started"], MS_RFC3339)
    started = started.replace(tzinfo=datetime.timezone.utc).timestamp()
    # The run starts after mcu-sim set up the line, and ends before it exits;
    # the document's milliseconds are cut, not rounded.
    expect(began - 0.001 <= started <= ended, f"started {doc['started']} outside the run")
    expect(started + doc["duration_ms"] / 1000 <= ended + 0.001,
           f"duration {doc['duration_ms']} ms goes past the end of the run")
    last_us = max((f["t_us"] for f in doc["frames"]), default=0)
    expect(doc["duration_ms"] * 1000 >= last_us - 1000,
           f"duration {doc['duration_ms']} ms is shorter than the frames' {last_us} us")
    uname = os.uname()
    expect(doc["platform"] == {"kernel_release": uname.release, "machine": uname.machine},
           f"platform {doc['platform']}")
    build = doc["tool"]["build"]
    expect(build == {"target": uname.machine, "static": linked_static(args.diag)}, f"build {build}")


def check_wait(doc, trace, sim_opts):
    """The failed wait's facts, whatever the conclusion: there exactly when
    the trace shows a wait ending without its frame."""
    handshake = b"[TIMEOUT] No SETUPACK received within 3s\n" in trace
    version = b"[FAIL] Did not receive MCU version response\n" in trace
    w = doc["wait"]
    expect((w is not None) == (handshake or version), f"wait {w} with the trace's timeouts "
                                                        f"{handshake}, {version}")
    if w is not None:
        expect(w["step"] == ("handshake" if handshake else "version_wait"), f"wait step {w['step']}")
        # Only another reader takes input from under a read; a hung-up
        # port's end of file is none.
        if "--holder" not in sim_opts:
            expect(w["empty_reads"] == 0, f"{w['empty_reads']} empty reads and nobody else reads")
    # Once the CLOSE went, the run is in its last step.
    expect((doc["step"] == "close") == (b"TX CLOSE [len=7]" in trace),
           f"step {doc['step']}, CLOSE traced: {b'TX CLOSE' in trace}")


def check_schema_is_strict(validator, shipped):
    """The schema must refuse what is not the document's shape."""
    frame = {"dir": "tx", "step": "close", "t_us": 5, "hex": "FF AA 00 07 03 04 F1", "type": 4,
             "seq": 3, "traced": True, "sent": "left", "accepted": 7}
    good = {"format_version": [2, 0],
            "tool": {"name": "mcu-diag", "version": "1.0.0", "commit": None, "argv": ["mcu-diag"],
                     "build": {"target": "aarch64", "static": True}},
            "started": "2026-12-19T17:54:35.123Z", "duration_ms": 3012,
            "platform": {"kernel_release": "4.19.157", "machine": "aarch64"},
            "port": {"path": "/dev/ttyS7", "speed_asked": 460800, "speed_in_force": None,
                     "opened": True},
            "result": "fail", "signal": None, "exit_status": 1, "step": "close",
            "mcu": {"version": None, "setupack_seq": None, "setup_answer_us": None,
                    "request_answer_us": None},
            "frames": [frame], "wait": None,
            "conclusion": {"id": "silent", "lines": ["hint: x"]},
            "messages": [{"id": "silent", "severity": "hint", "lines": ["hint: x"], "facts": {}}],
            "trace": ["Opened /dev/ttyS7 @ 460800"]}
    expect(validator.is_valid(good), "the schema refuses a well-formed document")
    # The shipped schema takes a later minor's added fields; closed, it takes
    # none it does not describe.
    later = json.loads(json.dumps(good))
    later["format_version"] = [2, 7]
    later["added"] = {"x": 1}
    later["frames"][0]["added"] = 1
    later["messages"][0]["facts"]["added"] = 1
    expect(shipped.is_valid(later), "the shipped schema refuses a later minor's added fields")
    expect(not validator.is_valid(later), "the closed schema accepts fields it does not describe")
    bad = [
        lambda d: d.update(extra=1),
        lambda d: d.update(format_version=[3, 0]),
        lambda d: d.update(format_version=2),
        lambda d: d.update(started="2026-12-19 17:54:35"),
        lambda d: d["frames"][0].pop("traced"),
        lambda d: d["messages"][0].update(severity="error"),
        lambda d: d.update(result="ok"),
        lambda d: d["frames"][0].update(echo=False),
        lambda d: d["frames"][0].update(hex="ff aa"),
        lambda d: d["frames"][0].pop("sent"),
        lambda d: d["messages"][0].update(severity="fatal"),
        lambda d: d["messages"][0]["facts"].update(frames=1),
        lambda d: d["mcu"].update(setupack_seq=256),
        lambda d: d["port"].pop("opened"),
    ]
    for i, spoil in enumerate(bad):
        d = json.loads(json.dumps(good))
        spoil(d)
        expect(not validator.is_valid(d), f"the schema accepts spoiled document {i}")
        if i not in (0, 11):  # all but the added members: wrong whichever minor
            expect(not shipped.is_valid(d), f"the shipped schema accepts spoiled document {i}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--diag", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--schema", required=True)
    ap.add_argument("--jobs", type=int, default=12, help="cases at once (each runs two)")
    ap.add_argument("--only", help="run only the case of this name (or staging)")
    ap.add_argument("--hints", help="doc/hints.md: run each staging it names")
    ap.add_argument("--e2e-table", action="append", default=[], metavar="FILE:ARRAY",
                    help="a C++ table of end-to-end rows: run each row's staging")
    ap.add_argument("--draft", action="store_true",
                    help="print the row for report_table.EXPECTED of each case whose row is "
                         "missing or does not hold, as its document has it")
    args = ap.parse_args()
    # A stop signal ignored when this started (a background job of a script
    # ignores SIGINT and SIGQUIT) would stay ignored in the runs it starts,
    # which then outlive the signal their case sends: caught here, each is
    # at its default across exec.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    if signal.getsignal(signal.SIGQUIT) == signal.SIG_IGN:
        signal.signal(signal.SIGQUIT, lambda *_: sys.exit(128 + signal.SIGQUIT))
    try:
        import jsonschema
    except ImportError:
        sys.exit("check_reports: needs python3-jsonschema (scripts/deps installs it)")

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    shipped = jsonschema.Draft202012Validator(schema)
    validator = jsonschema.Draft202012Validator(closed(schema))
    check_schema_is_strict(validator, shipped)

    listed = subprocess.run([args.sim, "--list"], capture_output=True, check=True, text=True)
    scenarios = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    # Every scenario, the stagings above, every staging of the end-to-end
    # tables and of doc/hints.md, once each; the truth of each is its row's.
    stagings = [(s, ["--scenario", s], [], None) for s in scenarios]
    stagings += [(n, o, a, None) for n, o, a, _ in STAGINGS]
    if args.hints:
        stagings += report_table.hints_stagings(args.hints)
    for where in args.e2e_table:
        path, table = where.rsplit(":", 1)
        stagings += report_table.e2e_stagings(path, table)
    root = os.geteuid() == 0
    landlock = landlock_available(args.sim)
    cases = []
    seen = set()
    for where, sim_opts, diag_args, signame in stagings:
        key = report_table.staging_key(sim_opts, diag_args, signame)
        if key in seen:
            continue
        seen.add(key)
        if (needs_root(sim_opts) and not root) or ("--landlock-deny" in sim_opts and not landlock):
            continue
        row = report_table.EXPECTED.get(key)
        rows = row if isinstance(row, tuple) else (row,)
        # Alternatives with one conclusion are one truth (stderr and the
        # trace are still the same with and without --json).
        truth = tuple(dict.fromkeys(r["conclusion"] for r in rows if r is not None)) or ("(no row)",)
        name = f"{where} ({key})" if where.startswith(("doc/", "test_")) else where
        cases.append((name, sim_opts, diag_args, truth, signame))
    # A row whose staging nothing names any more is a row nobody checks.
    problems = [f"report_table.EXPECTED has a row for {k!r}, which no table or scenario stages"
                for k in report_table.EXPECTED if k not in seen]
    # The longest first: conclusions drawn after the version wait take 12 to
    # 18 s, the others 4 s at most.
    cases.sort(key=lambda c: not set(as_tuple(c[3])) & LONG)
    def key_of(c):
        return report_table.staging_key(c[1], c[2], c[4] if len(c) > 4 else None)
    if args.only:
        cases = [c for c in cases if args.only in (c[0], key_of(c))]
    if args.only or args.draft:
        problems = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(check_case, args, validator, *c): c for c in cases}
        if not args.only and not args.draft:
            futures.update({pool.submit(check_stopped, args, validator, sig): (sig,)
                            for sig in ("SIGINT", "SIGTERM", "SIGQUIT")})
            futures[pool.submit(check_stopped_reader, args, validator, True)] = ("slow-reader",)
            futures[pool.submit(check_stopped_reader, args, validator, False)] = ("stalled-reader",)
            futures[pool.submit(check_stdout_refuses, args, "full-disk", "healthy",
                                lambda: os.open("/dev/full", os.O_WRONLY),
                                "No space left on device")] = ("full-disk",)
            futures[pool.submit(check_stdout_refuses, args, "reader-gone", "silent", closed_pipe,
                                "Broken pipe")] = ("reader-gone",)
        for fut in concurrent.futures.as_completed(futures):
            name = futures[fut][0]
            try:
                result = fut.result()
                print(result if args.draft else f"ok   {name}: {result}", flush=True)
            except Failure as e:
                problems.append(f"{name}: {e}")
                print(f"FAIL {name}: {e}", flush=True)
    if not root:
        print("(not root: the stagings that need root were skipped)")
    for p in problems:
        print("FAIL", p, file=sys.stderr)
    print(f"{len(cases)} cases, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
