# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
"""What the --json report of every staging must hold, field by field.

check_reports.py runs every staging it finds (each scenario mcu-sim lists,
each row of the end-to-end tables, each staging doc/hints.md names) and
compares the document with the row of EXPECTED below that has its staging as
its key: the conclusion, the step the run ended in, the SETUPACK's seq, the
answer times as present or null, the version, every frame (its step,
direction, type, seq, and what became of it), and every message with all its
facts. A staging without a row fails the check: its document has to be
looked at once and written down (`check_reports.py --draft` prints what a
staging's document holds today, in the table's form; read it against the
run before taking it).
"""
import re
import shlex

# A time in microseconds: present (an integer), its value the run's own.
T = "T"
# A fact that differs from machine to machine (what the host's kernel has).
ANY = "*"
# Facts that differ from run to run are masked before the comparison: a
# process id as "PID", a pseudo-terminal (/dev/pts/N, device 136:N) as N, a
# time in microseconds as T, and counts that depend on how the machine keeps
# pace (reads that found input gone, processes this user may not see) as "N"
# when they are not 0.

# A frame, in `frames` below: its step (D drain, H handshake, R request,
# V version wait, C close), > sent or < received, its type and seq in hex;
# a sent frame that did not leave whole ends in !held, !cut or !not_sent and
# the number of its bytes the driver took, a received frame that is the echo
# of a sent one in ~, and a frame the trace does not show (read behind a
# wrong reply, for the conclusion alone) in #.
STEP_LETTERS = {"drain": "D", "handshake": "H", "request": "R", "version_wait": "V", "close": "C"}

# Frames of a whole conversation, and parts of it.
LINK_UP = "H>01.01 H<03.21 R>02.21 R>06.02"
WHOLE = LINK_UP + " R<02.02 V<06.05 V>02.05 C>04.03"
SETUP_ONLY = "H>01.01"


def R(conclusion, step, frames, messages=(), seq=None, setup=None, request=None, version=None,
      wait=None):
    """One case's document: its conclusion's id, the step it ended in, its
    frames, its messages as (id, facts) in order, and the failed wait's facts."""
    return {"conclusion": conclusion, "step": step, "setupack_seq": seq, "setup_answer_us": setup,
            "request_answer_us": request, "version": version, "frames": frames,
            "messages": [list(m) for m in messages], "wait": wait}


def staging_key(sim_opts, diag_args=(), signame=None):
    key = shlex.join(sim_opts)
    if diag_args:
        key += " -- " + shlex.join(diag_args)
    if signame:
        key += " then " + signame
    return key


def frame_token(f):
    t = f"{STEP_LETTERS.get(f['step'], '?')}{'>' if f['dir'] == 'tx' else '<'}{f['type']:02X}.{f['seq']:02X}"
    if f["dir"] == "tx" and f["sent"] != "left":
        t += f"!{f['sent']}{f['accepted']}"
    if f["dir"] == "rx" and f.get("echo"):
        t += "~"
    if not f.get("traced", True):
        t += "#"
    return t


PTS = re.compile(r"/dev/pts/[0-9]+")


PTY_MAJOR = 136


def masked_facts(value, key=None):
    if isinstance(value, dict):
        out = {k: masked_facts(v, k) for k, v in value.items()}
        if out.get("major") == PTY_MAJOR and "minor" in out:
            out["minor"] = "N"
        return out
    if isinstance(value, list):
        return [masked_facts(v) for v in value]
    if isinstance(value, bool):
        return value
    if key == "pid" and isinstance(value, int) and value > 0:
        return "PID"
    if key in ("unchecked", "empty_reads") and isinstance(value, int) and value > 0:
        return "N"
    if key is not None and key.endswith("_us") and isinstance(value, int):
        return T
    if isinstance(value, str):
        return PTS.sub("/dev/pts/N", value)
    return value


def observed(doc):
    """The document in the table's form."""
    mcu = doc["mcu"]
    present = lambda v: None if v is None else T
    return R(doc["conclusion"]["id"], doc["step"],
             " ".join(frame_token(f) for f in doc["frames"]),
             [(m["id"], masked_facts(m["facts"])) for m in doc["messages"]],
             seq=mcu["setupack_seq"], setup=present(mcu["setup_answer_us"]),
             request=present(mcu["request_answer_us"]),
             version=None if mcu["version"] is None else mcu["version"]["text"],
             wait=masked_facts(doc.get("wait")))


def matches(got, want):
    if want == ANY:
        return True
    if isinstance(want, dict):
        return isinstance(got, dict) and got.keys() == want.keys() and all(
            matches(got[k], want[k]) for k in want)
    if isinstance(want, (list, tuple)):
        return isinstance(got, (list, tuple)) and len(got) == len(want) and all(
            matches(g, w) for g, w in zip(got, want))
    return got == want


def differences(got, want, at=""):
    """Where got and want differ, one line each."""
    if matches(got, want):
        return []
    if isinstance(want, dict) and isinstance(got, dict):
        out = [f"{at}/{k}: missing" for k in want if k not in got]
        out += [f"{at}/{k}: not expected ({got[k]!r})" for k in got if k not in want]
        for k in want:
            if k in got:
                out += differences(got[k], want[k], f"{at}/{k}")
        return out
    if isinstance(want, (list, tuple)) and isinstance(got, (list, tuple)) and len(got) == len(want):
        out = []
        for i, (g, w) in enumerate(zip(got, want)):
            out += differences(g, w, f"{at}/{i}")
        return out
    return [f"{at}: {got!r}, expected {want!r}"]


def draft(key, doc):
    """The row the table would need for this document."""
    row = observed(doc)
    args = [repr(row["conclusion"]), repr(row["step"]), repr(row["frames"])]
    if row["messages"]:
        args.append("[" + ",\n      ".join(f"({m[0]!r}, {m[1]!r})" for m in row["messages"]) + "]")
    for k, name in (("setupack_seq", "seq"), ("setup_answer_us", "setup"),
                    ("request_answer_us", "request"), ("version", "version"), ("wait", "wait")):
        if row[k] is not None:
            v = f"0x{row[k]:02X}" if k == "setupack_seq" else repr(row[k])
            args.append(f"{name}={v}")
    return f"    {key!r}:\n        R({', '.join(args)}),"


# --- where the stagings are written ---------------------------------------

def hints_stagings(path):
    """(where, sim options, program arguments, signal) for each staging the
    "staged by (mcu-sim)" column names, read as tests/test_staging.cpp reads
    it; stdout to /dev/full is no report's (the report is stdout)."""
    out = []
    col = None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.startswith("|"):
                col = None
                continue
            cells = [c.strip() for c in line.strip()[1:].split("|")]
            if cells and cells[-1] == "":
                cells.pop()
            if col is None:
                col = next((i for i, c in enumerate(cells) if c.startswith("staged by")), 1000)
                continue
            if col >= len(cells) or not cells[0].startswith(("`hint: ", "`warning: ")):
                continue
            how = cells[col]
            if how.startswith("not staged"):
                continue
            signame = "SIGINT" if "then SIGINT" in how else "SIGTERM" if "then SIGTERM" in how else None
            last = None
            for span in re.findall(r"`([^`]*)`", how):
                words = ["" if w == '""' else w for w in span.split()]
                if span == "/dev/full":
                    continue
                if span.startswith("mcu-diag "):
                    sim, args = ["--scenario", "healthy"], words[1:]
                elif span.startswith("--"):
                    sim, args = words, []
                elif last and last[0] == "--scenario" and "*" not in span:
                    sim, args = ["--scenario", span], []
                else:
                    continue
                last = sim
                out.append((f"doc/hints.md:{n}", sim, args, signame))
    return out


CPP_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"|(,)')
CPP_ROW = re.compile(r'\{"([a-z0-9_]+)",\s*\{((?:\s*"(?:[^"\\]|\\.)*"\s*,?)*)\s*\}')


def cpp_strings(text):
    """The strings of a C++ initializer list, adjacent literals joined."""
    out, cur = [], None
    for m in CPP_STRING.finditer(text):
        if m.group(2):
            if cur is not None:
                out.append(cur)
            cur = None
        else:
            s = m.group(1).encode("latin-1").decode("unicode_escape")
            cur = s if cur is None else cur + s
    if cur is not None:
        out.append(cur)
    return out


def e2e_stagings(path, table):
    """(where, sim options, [], None) for each row of the C++ table `table`:
    its name, then the simulator's arguments."""
    with open(path, encoding="utf-8") as f:
        src = f.read()
    start = src.index(table + "[] = {")
    body = src[start:src.index("\n};", start)]
    return [(f"{path.rsplit('/', 1)[-1]}:{m.group(1)}", cpp_strings(m.group(2)), [], None)
            for m in CPP_ROW.finditer(body)]


# --- the table --------------------------------------------------------------

# Keyed by the staging: mcu-sim's options, then (after --) the program's
# arguments, then the stop signal sent during the run. Where a row is a
# tuple, the run races another process (or asks the host's kernel) and
# either document is the truth.
EXPECTED = {
    '--android --as 2000:2000:3003 --node-owner 0:1001 --node-mode 0660':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 1001, 'group': 'radio', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': 'shell', 'groups': [{'gid': 2000, 'name': 'shell'}, {'gid': 3003, 'name': 'inet'}]}, 'selinux': None}})]),
    '--as 1:1 --node-owner 0:20 --node-mode 0660':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 20, 'group': 'dialout', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 1, 'user': 'daemon', 'groups': [{'gid': 1, 'name': 'daemon'}]}, 'selinux': None}})]),
    '--as 1:1:20 --node-owner 0:1001 --node-mode 0660':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 1001, 'group': None, 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 1, 'user': 'daemon', 'groups': [{'gid': 1, 'name': 'daemon'}, {'gid': 20, 'name': 'dialout'}]}, 'selinux': None}})]),
    "--as 2000:2000 --landlock-deny --selinux 0 --node-owner 0:0 --node-mode 0666 --sys-tty ''":
        R('policy-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('policy-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': False}})]),
    '--as 2000:2000 --node-mode 0600':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    '--as 2000:2000 --node-mode 0666 --scenario silent':
        R('silent', 'handshake', 'H>01.01', [('silent', {}),
           ('unless-reader', {}),
           ('holders', {'holders': [], 'unchecked': 'N', 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--as 2000:2000 --node-owner 0:0 --node-mode 0600':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    "--as 2000:2000 --node-owner 0:0 --node-mode 0600 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    "--as 2000:2000 --node-owner 0:0 --node-mode 0622 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8594, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    "--as 2000:2000 --node-owner 0:0 --node-mode 0644 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8612, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    '--as 2000:2000 --node-owner 0:1001 --node-mode 0660':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 1001, 'group': None, 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    '--as 2000:2000 --node-owner 0:20 --node-mode 0660':
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 20, 'group': 'dialout', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    "--as 2000:2000 --node-owner 0:20 --node-mode 0660 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 20, 'group': 'dialout', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    '--as 2000:2000:1001 --node-owner 0:1001 --node-mode 0660':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    "--as 2000:2000:20 --node-owner 0:20 --node-mode 0600 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 20, 'group': 'dialout', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}, {'gid': 20, 'name': 'dialout'}]}, 'selinux': None}})]),
    "--as 2000:2000:3003 --node-owner 0:1001 --node-mode 0660 --sys-tty ''":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 1001, 'group': None, 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}, {'gid': 3003, 'name': None}]}, 'selinux': None}})]),
    "--as 2000:2000:3003 --node-owner 0:1001 --node-mode 0660 --sys-tty '' --android":
        R('permission-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('permission-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 1001, 'group': 'radio', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': 'shell', 'groups': [{'gid': 2000, 'name': 'shell'}, {'gid': 3003, 'name': 'inet'}]}, 'selinux': None}})]),
    "--device-node char:120:7 --sys-tty ''":
        R('stale-node', 'open', '', [('call-failed', {'call': 'open', 'errno': 6, 'error': 'No such device or address'}),
           ('stale-node', {'open': {'errno': 6, 'error': 'No such device or address', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 120, 'minor': 7}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node char:120:7 --sys-tty '' --sys-dev-char 120:7/type=4":
        R('driver-refused', 'open', '', [('call-failed', {'call': 'open', 'errno': 6, 'error': 'No such device or address'}),
           ('driver-refused', {'open': {'errno': 6, 'error': 'No such device or address', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 120, 'minor': 7}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node char:136:0 --sys-tty '' --sys-dev-char 136:0/type=0":
        R('no-uart', 'open', '', [('call-failed', {'call': 'open', 'errno': 5, 'error': 'Input/output error'}),
           ('no-uart', {'open': {'errno': 5, 'error': 'Input/output error', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node char:1:3':
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'tcgetattr', 'errno': 25, 'error': 'Inappropriate ioctl for device'}),
           ('not-a-terminal', {'open': {'errno': 25, 'error': 'Inappropriate ioctl for device', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 1, 'minor': 3}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node char:1:3 --sys-tty ''":
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'tcgetattr', 'errno': 25, 'error': 'Inappropriate ioctl for device'}),
           ('not-a-terminal', {'open': {'errno': 25, 'error': 'Inappropriate ioctl for device', 'node': {'exists': True, 'symlink_target': None, 'mode': 8624, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 1, 'minor': 3}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node directory':
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'open', 'errno': 21, 'error': 'Is a directory'}),
           ('not-a-terminal', {'open': {'errno': 21, 'error': 'Is a directory', 'node': {'exists': True, 'symlink_target': None, 'mode': 16877, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node directory --sys-tty ''":
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'open', 'errno': 21, 'error': 'Is a directory'}),
           ('not-a-terminal', {'open': {'errno': 21, 'error': 'Is a directory', 'node': {'exists': True, 'symlink_target': None, 'mode': 16877, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node file':
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'tcgetattr', 'errno': 25, 'error': 'Inappropriate ioctl for device'}),
           ('not-a-terminal', {'open': {'errno': 25, 'error': 'Inappropriate ioctl for device', 'node': {'exists': True, 'symlink_target': None, 'mode': 33188, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node file --sys-tty ''":
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'tcgetattr', 'errno': 25, 'error': 'Inappropriate ioctl for device'}),
           ('not-a-terminal', {'open': {'errno': 25, 'error': 'Inappropriate ioctl for device', 'node': {'exists': True, 'symlink_target': None, 'mode': 33188, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node hung-up':
        R('open-io-error', 'open', '', [('call-failed', {'call': 'open', 'errno': 5, 'error': 'Input/output error'}),
           ('open-io-error', {'open': {'errno': 5, 'error': 'Input/output error', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node hung-up --sys-tty ''":
        R('open-io-error', 'open', '', [('call-failed', {'call': 'open', 'errno': 5, 'error': 'Input/output error'}),
           ('open-io-error', {'open': {'errno': 5, 'error': 'Input/output error', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node missing': (
        R('port-not-in-kernel', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': ANY, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
        R('port-missing', 'open', '', [('port-missing', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': ANY, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})])),
    '--device-node missing --extra-node ttyS0=4:64': (
        R('port-not-in-kernel', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': ANY, 'serial_nodes': ['ttyS0'], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
        R('port-missing', 'open', '', [('port-missing', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': ANY, 'serial_nodes': ['ttyS0'], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})])),
    '--device-node missing --extra-node ttyS0=4:64 --sys-tty ttyS0/dev=4:64,ttyS0/type=4,ttyS1/dev=4:65,ttyS1/type=4,ttyS2/dev=4:66,ttyS2/type=0,ttyS7/dev=4:71,ttyS7/type=4':
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': True, 'serial_nodes': ['ttyS0'], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node missing --sys-tty ''":
        R('port-not-in-kernel', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node missing --sys-tty ttyS1/dev=4:65,ttyS1/type=4':
        R('port-not-in-kernel', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-not-in-kernel', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node missing --sys-tty ttyS7/dev=4:71':
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': True, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node missing --sys-tty ttyS7/dev=4:71,ttyS7/type=4':
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': False, 'symlink_target': None, 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': True, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node symlink:null':
        R('not-a-terminal', 'open', '', [('call-failed', {'call': 'tcgetattr', 'errno': 25, 'error': 'Inappropriate ioctl for device'}),
           ('not-a-terminal', {'open': {'errno': 25, 'error': 'Inappropriate ioctl for device', 'node': {'exists': True, 'symlink_target': 'null', 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 1, 'minor': 3}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node symlink:ttyS7':
        R('open-failed', 'open', '', [('call-failed', {'call': 'open', 'errno': 40, 'error': 'Too many levels of symbolic links'}),
           ('open-failed', {'open': {'errno': 40, 'error': 'Too many levels of symbolic links', 'node': {'exists': True, 'symlink_target': 'ttyS7', 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node symlink:ttyS7 --sys-tty ''":
        R('open-failed', 'open', '', [('call-failed', {'call': 'open', 'errno': 40, 'error': 'Too many levels of symbolic links'}),
           ('open-failed', {'open': {'errno': 40, 'error': 'Too many levels of symbolic links', 'node': {'exists': True, 'symlink_target': 'ttyS7', 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--device-node symlink:ttyUSB3':
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': True, 'symlink_target': 'ttyUSB3', 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': ANY, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node symlink:ttyUSB3 --extra-node ttyUSB0=188:0 --extra-node ttyS0=4:64 --extra-node ttyS10=4:74 --sys-tty ''":
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': True, 'symlink_target': 'ttyUSB3', 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': ['ttyS0', 'ttyS10', 'ttyUSB0'], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    "--device-node symlink:ttyUSB3 --sys-tty ''":
        R('port-missing', 'open', '', [('call-failed', {'call': 'open', 'errno': 2, 'error': 'No such file or directory'}),
           ('port-missing', {'open': {'errno': 2, 'error': 'No such file or directory', 'node': {'exists': True, 'symlink_target': 'ttyUSB3', 'mode': 0, 'uid': 0, 'owner': None, 'gid': 0, 'group': None, 'major': 0, 'minor': 0}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': None}})]),
    '--holder escapes --scenario silent':
        R('reader-holds-port', 'handshake', 'H>01.01', [('reader-holds-port', {'holders': [{'pid': 'PID', 'name': '\x1b[2J\x1b]0;pwn\x07', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/\x1b[1mttyS7', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None}),
           ('nothing-came', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': '\x1b[2J\x1b]0;pwn\x07', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/\x1b[1mttyS7', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--holder excl --as 2000:2000 --node-mode 0666':
        R('port-exclusive', 'open', '', [('call-failed', {'call': 'open', 'errno': 16, 'error': 'Device or resource busy'}),
           ('port-exclusive', {'open': {'errno': 16, 'error': 'Device or resource busy', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}, 'holders': [], 'unchecked': 'N', 'hidepid': None})]),
    '--holder excl --node-mode 0666 --proc hidepid=2,gid=3009 --as 2000:2000:1004':
        R('port-exclusive', 'open', '', [('call-failed', {'call': 'open', 'errno': 16, 'error': 'Device or resource busy'}),
           ('port-exclusive', {'open': {'errno': 16, 'error': 'Device or resource busy', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}, {'gid': 1004, 'name': None}]}, 'selinux': None}, 'holders': [], 'unchecked': 0, 'hidepid': 'invisible'})]),
    '--holder excl --node-mode 0666 --proc hidepid=2,gid=3009 --as 2000:2000:1004 --android':
        R('port-exclusive', 'open', '', [('call-failed', {'call': 'open', 'errno': 16, 'error': 'Device or resource busy'}),
           ('port-exclusive', {'open': {'errno': 16, 'error': 'Device or resource busy', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': 'shell', 'groups': [{'gid': 2000, 'name': 'shell'}, {'gid': 1004, 'name': 'input'}]}, 'selinux': None}, 'holders': [], 'unchecked': 0, 'hidepid': 'invisible'})]),
    '--holder excl --node-mode 0666 --proc hidepid=2,gid=3009 --as 2000:2000:1004,3009':
        R('port-exclusive', 'open', '', [('call-failed', {'call': 'open', 'errno': 16, 'error': 'Device or resource busy'}),
           ('port-exclusive', {'open': {'errno': 16, 'error': 'Device or resource busy', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}, {'gid': 1004, 'name': None}, {'gid': 3009, 'name': None}]}, 'selinux': None}, 'holders': [], 'unchecked': 0, 'hidepid': 'invisible'})]),
    '--holder lock':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', [('port-locked', {'pid': 'PID', 'name': 'mcu-sim'})], seq=0x21, setup=T, request=T, version='1.2?'),
    '--holder read --scenario healthy': (
        R('reader-took-bytes', 'handshake', 'H>01.01', [('reader-took-bytes', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 'N', 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
        R('reader-holds-port', 'handshake', 'H>01.01', [('reader-holds-port', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None}),
           ('nothing-came', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None})),
    '--holder read --scenario silent':
        R('reader-holds-port', 'handshake', 'H>01.01', [('reader-holds-port', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None}),
           ('nothing-came', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--holder read --scenario stolen-setupack':
        R('reader-holds-port', 'handshake', 'H>01.01', [('reader-holds-port', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None}),
           ('nothing-came', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--holder vmin1 --scenario silent':
        R('reader-holds-port', 'handshake', 'H>01.01', [('reader-holds-port', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None}),
           ('nothing-came', {}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--landlock-deny --as 2000:2000 --node-mode 0666':
        R('policy-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('policy-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': None}})]),
    '--landlock-deny --selinux 0 --as 2000:2000 --node-mode 0666':
        R('policy-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('policy-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': False}})]),
    '--landlock-deny --selinux 1 --as 2000:2000 --node-mode 0666':
        R('policy-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('policy-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8630, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 2000, 'user': None, 'groups': [{'gid': 2000, 'name': None}]}, 'selinux': True}})]),
    "--landlock-deny --selinux 1 --node-owner 0:0 --node-mode 0600 --sys-tty ''":
        R('policy-denied', 'open', '', [('call-failed', {'call': 'open', 'errno': 13, 'error': 'Permission denied'}),
           ('policy-denied', {'open': {'errno': 13, 'error': 'Permission denied', 'node': {'exists': True, 'symlink_target': None, 'mode': 8576, 'uid': 0, 'owner': 'root', 'gid': 0, 'group': 'root', 'major': 136, 'minor': 'N'}, 'kernel_has_port': False, 'serial_nodes': [], 'caller': {'uid': 0, 'user': 'root', 'groups': [{'gid': 0, 'name': 'root'}]}, 'selinux': True}})]),
    '--output-stopped':
        R('output-stopped', 'handshake', 'H>01.01!held0', [('output-stopped', {'frames_held': 1})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--output-stopped --scenario silent':
        R('output-stopped', 'handshake', 'H>01.01!held0', [('output-stopped', {'frames_held': 1})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--proc hidepid=2,gid=3009 --scenario silent':
        R('silent', 'handshake', 'H>01.01', [('silent', {})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario ack-before-setupack':
        R('setupack-behind-frame', 'handshake', 'H>01.01 H<02.01 H<03.21#', [('setupack-behind-frame', {'reply_frame': 1, 'next_frame': 2, 'reply_after_us': T})], setup=T),
    # The request's ACK on time, then nothing: as when it comes late.
    '--scenario ack-then-silence':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 C>04.03', [('no-version-response', {'frames': 0, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario bad-checksum':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario bad-lengths':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario bare-version':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version=''),
    '--scenario bit-error':
        R('bit-errors', 'handshake', 'H>01.01', [('bit-errors', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 7, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 1, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 23 03 D4', 'uart': None}),
    '--scenario boot-text-115200':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 95, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '78 00 80 78 80 00 78 F8 78 F8 78 F8 78 80 80 80', 'uart': None}),
    '--scenario close-held':
        R('silent-after-link', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03!cut3', [('silent-after-link', {}),
           ('close-cut', {'length': 7, 'accepted': 3, 'left': False})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario close-held then SIGINT':
        R('interrupted', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03!cut3', [('close-cut', {'length': 7, 'accepted': 3, 'left': False}),
           ('interrupted', {'signal': 'SIGINT'})], seq=0x21, setup=T),
    '--scenario floating-rx':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 50, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '00 00 1C 10 1F 00 FE 00 00 3E C0 00 00 00 00 80', 'uart': None}),
    '--scenario half-duplex-echo':
        R('half-duplex', 'handshake', 'H>01.01 H<01.01~ H<03.21#', [('half-duplex', {'reply_frame': 1, 'next_frame': 2, 'reply_after_us': T})], setup=T),
    '--scenario healthy':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario healthy -- --bogus':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', [('argument-ignored', {'arguments': ['--bogus']})], seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario healthy --version-payload 0103':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 9, 'bytes_held': 0, 'frame_bytes': 9, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 09 05 06 01 03 E7', 'uart': None}),
    "--scenario healthy --version-seq 0x44 --version 'fw 3.14'":
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.44 V>02.44 C>04.03', seq=0x21, setup=T, request=T, version='fw 3.14?'),
    '--scenario heartbeat-after-first-reply':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<08.10 V>02.10 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 7, 'bytes_held': 0, 'frame_bytes': 7, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 10 08 E0', 'uart': None}),
    '--scenario heartbeat-before-setupack':
        R('setupack-behind-frame', 'handshake', 'H>01.01 H<08.10 H<03.21#', [('setupack-behind-frame', {'reply_frame': 1, 'next_frame': 2, 'reply_after_us': T})], setup=T),
    # The MCU's own frames behind a held frame prove nothing left.
    '--scenario heartbeat-behind-held-setup':
        R('output-stopped', 'handshake', 'H>01.01!held0 H<08.10', [('output-stopped', {'frames_held': 1})], setup=T),
    '--scenario heartbeat-not-setupack':
        R('not-hearing', 'handshake', 'H>01.01 H<08.10', [('not-hearing', {'reply_frame': 1, 'next_frame': None, 'reply_after_us': T})], setup=T),
    '--scenario heartbeats-115200':
        R('mcu-speed', 'handshake', 'H>01.01', [('mcu-speed', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 47, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'F8 80 78 F8 00 78 00 00 00 00 00 00 78 78 F8 F8', 'uart': None}),
    '--scenario heartbeats-230400':
        R('mcu-speed', 'handshake', 'H>01.01', [('mcu-speed', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 39, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FE 98 E6 00 86 80 00 60 80 00 06 E6 FE FE 98 E6', 'uart': None}),
    # 57600's image ends in a break, which only a UART's counters tell from
    # a 00: on a pty no speed is named.
    '--scenario heartbeats-57600':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 58, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '80 00 80 80 80 00 80 00 00 00 00 00 00 00 80 00', 'uart': None}),
    '--scenario heartbeats-921600':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 10, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '08 A4 00 08 AC 00 FF 08 A4 00', 'uart': None}),
    '--scenario heartbeats-9600':
        R('mcu-much-slower', 'handshake', 'H>01.01', [('mcu-much-slower', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 58, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00', 'uart': None}),
    # The 0x08 frame in the first reply's read concludes as in a read of its own.
    '--scenario held-frame':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<08.10 V>02.10 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 7, 'frame_bytes': 7, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 10 08 E0', 'uart': None}),
    '--scenario held-junk':
        R('fell-silent', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 C>04.03', [('fell-silent', {}),
           ('wait-bytes', {})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 4, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '13 37 00 42', 'uart': None}),
    '--scenario high-bytes':
        R('pass', 'close', 'H>01.01 H<03.90 R>02.90 R>06.02 R<C1.FE V<06.A5 V>02.A5 C>04.03', seq=0x90, setup=T, request=T, version='A???? ~?'),
    '--scenario junk':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario late-ack-then-silence':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 V<02.02 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 7, 'bytes_held': 0, 'frame_bytes': 7, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 02 02 F4', 'uart': None}),
    # The MCU's late ACK is byte for byte the run's own ACK, and no echo.
    '--scenario late-ack-then-silence --setupack-seq 0x02':
        R('no-version-response', 'close', 'H>01.01 H<03.02 R>02.02 R>06.02 V<02.02 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x02, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 7, 'bytes_held': 0, 'frame_bytes': 7, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 02 02 F4', 'uart': None}),
    '--scenario late-first-reply':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 V<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario line-hung-up':
        R('line-hung-up', 'handshake', 'H>01.01', [('line-hung-up', {'speed_now': 0})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario line-reconfigured':
        R('settings-changed', 'handshake', 'H>01.01', [('settings-changed', {'speed_now': 115200})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario looped':
        R('echo', 'handshake', 'H>01.01 H<01.01~', [('echo', {'reply_frame': 1, 'next_frame': None, 'reply_after_us': T})], setup=T),
    # Runs of five 00s and more: as FF AA sent at 38400 or less reads here.
    '--scenario low-stretches':
        R('mcu-much-slower', 'handshake', 'H>01.01', [('mcu-much-slower', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 52, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00', 'uart': None}),
    '--scenario many-types':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<08.10 V>02.10 V<05.11 V>02.11 V<07.12 V<09.13 V<0A.14 C>04.03', [('no-version-response', {'frames': 5, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 35, 'bytes_held': 0, 'frame_bytes': 35, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 5, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 10 08 E0 FF AA 00 07 11 05 E2 FF AA', 'uart': None}),
    '--scenario nested':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario noisy':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', [('drain-cut', {'bytes': 50})], seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario not-version':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.12 V>02.12 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario one-write':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario other-types':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<08.10 V>02.10 V<05.11 V>02.11 V<07.12 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    # The request got out before the output stopped: the MCU is not heard
    # from again, which is its silence, not the port's output.
    '--scenario output-stopped-after-request':
        R('silent-after-link', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03!held0', [('silent-after-link', {}),
           ('close-not-sent', {'length': 7, 'accepted': 0, 'left': False})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario output-stopped-after-request then SIGINT':
        R('interrupted', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03!not_sent0', [('interrupted', {'signal': 'SIGINT'})], seq=0x21, setup=T),
    '--scenario overflow':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario reset-loop':
        R('line-low', 'handshake', 'H>01.01', [('line-low', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 4, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '00 00 00 00', 'uart': None}),
    '--scenario silent':
        R('silent', 'handshake', 'H>01.01', [('silent', {})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    "--scenario silent -- --port '/dev/ttyUSB\x1b0'":
        R('silent', 'handshake', 'H>01.01', [('argument-ignored', {'arguments': ['--port', '/dev/ttyUSB\x1b0']}),
           ('silent', {})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario silent --node-mode 0666 --proc hidepid=2,gid=3009 --as 2000:2000 --android':
        R('silent', 'handshake', 'H>01.01', [('silent', {}),
           ('unless-reader', {}),
           ('holders', {'holders': [], 'unchecked': 0, 'hidepid': 'invisible'})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario silent then SIGTERM':
        R('interrupted', 'handshake', 'H>01.01', [('interrupted', {'signal': 'SIGTERM'})]),
    '--scenario silent-after-handshake':
        R('silent-after-link', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03', [('silent-after-link', {})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario silent-after-handshake then SIGINT':
        R('interrupted', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03', [('interrupted', {'signal': 'SIGINT'})], seq=0x21, setup=T),
    '--scenario slow-version':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario split':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario stale':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario status-behind-held-request':
        R('output-stopped', 'close', 'H>01.01 H<03.21 R>02.21!held0 R>06.02!held0 R<05.40 V<05.41 V>02.41!held0 V<05.42 V>02.42!held0 V<05.43 V>02.43!held0 V<05.44 V>02.44!held0 V<05.45 V>02.45!held0 C>04.03!held0', [('output-stopped', {'frames_held': 7}),
           ('close-not-sent', {'length': 7, 'accepted': 0, 'left': False})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 35, 'bytes_held': 0, 'frame_bytes': 35, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 5, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 41 05 B2 FF AA 00 07 42 05 B1 FF AA', 'uart': None}),
    # Without --holder read nobody takes the SETUPACK the MCU sends late.
    '--scenario stolen-setupack':
        R('silent-after-link', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03', [('silent-after-link', {})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario stray-sync':
        R('false-frame-start', 'handshake', 'H>01.01', [('false-frame-start', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 11, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 01 00 FF AA 00 07 21 03 D4', 'uart': None}),
    '--scenario stray-sync-after-setupack':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 V<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario stray-sync-resolved':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    # Text at another speed: no image of a whole header, no speed.
    '--scenario text-115200':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 126, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '80 00 78 F8 78 F8 78 F8 78 80 F8 78 F8 78 80 78', 'uart': None}),
    '--scenario text-153600':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 64, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'E0 00 1C FC 1C FC 1C E0 FC 1C 00 E0 E0 E0 E0 1C', 'uart': None}),
    '--scenario text-250000':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 50, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FE 98 E6 D8 80 26 00 18 F8 66 38 06 9E 60 9E C6', 'uart': None}),
    '--scenario text-74880':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 76, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'E0 00 E0 00 E0 E0 E0 E0 E0 00 E0 00 00 E0 E0 00', 'uart': None}),
    '--scenario text-line':
        R('foreign-text', 'handshake', 'H>01.01', [('foreign-text', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 67, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '24 47 50 47 47 41 2C 31 32 33 35 31 39 2C 34 38', 'uart': None}),
    '--scenario text-ok-115200':
        R('no-frames', 'handshake', 'H>01.01', [('no-frames', {}),
           ('wait-bytes', {})], wait={'step': 'handshake', 'bytes_in': 27, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'F8 80 78 78 78 F8 00 80 78 F8 80 78 78 78 F8 00', 'uart': None}),
    '--scenario tx-held':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<07.31 V<07.32 V<07.33 V<07.34 V<07.35 C>04.03', [('no-version-response', {'frames': 5, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 35, 'bytes_held': 0, 'frame_bytes': 35, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 5, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 31 07 C0 FF AA 00 07 32 07 BF FF AA', 'uart': None}),
    '--scenario tx-stuck':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<07.31 V<07.32 V<07.33 V<07.34 V<07.35 C>04.03', [('no-version-response', {'frames': 5, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 35, 'bytes_held': 0, 'frame_bytes': 35, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 5, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 07 31 07 C0 FF AA 00 07 32 07 BF FF AA', 'uart': None}),
    # The MCU's end closes as soon as its SETUPACK is out: the request is
    # written before the hang-up or fails on it, as the machine keeps pace.
    '--scenario vanish-after-setupack': (
        R('device-gone', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 C>04.03!not_sent0', [('device-gone', {})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': True, 'first_bytes': '', 'uart': None}),
        R('device-gone', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02!not_sent0 C>04.03!not_sent0', [('device-gone', {})], seq=0x21, setup=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': True, 'first_bytes': '', 'uart': None})),
    '--scenario vanish-before-setupack':
        R('device-gone', 'handshake', 'H>01.01', [('device-gone', {})], wait={'step': 'handshake', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': True, 'first_bytes': '', 'uart': None}),
    '--scenario vanish-in-version-wait':
        R('device-gone', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<08.10 V>02.10 C>04.03!not_sent0', [('device-gone', {})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 7, 'bytes_held': 0, 'frame_bytes': 7, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': True, 'first_bytes': 'FF AA 00 07 10 08 E0', 'uart': None}),
    '--scenario version-first':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<06.05 V<06.06 V>02.06 C>04.03', seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario version-first-then-silence':
        R('version-as-first-reply', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<06.05 C>04.03', [('version-as-first-reply', {'frames': 0, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 0, 'bytes_held': 0, 'frame_bytes': 0, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 0, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': '', 'uart': None}),
    '--scenario version-then-output-stopped':
        R('pass', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05!held0 C>04.03!held0', [('output-held', {'frames_held': 1}),
           ('close-not-sent', {'length': 7, 'accepted': 0, 'left': False})], seq=0x21, setup=T, request=T, version='1.2?'),
    '--scenario wrong-type':
        R('answered-other-type', 'handshake', 'H>01.01 H<06.21', [('answered-other-type', {'reply_frame': 1, 'next_frame': None, 'reply_after_us': T})], setup=T),
    '--scenario wrong-type --holder lock':
        R('answered-other-type', 'handshake', 'H>01.01 H<06.21', [('port-locked', {'pid': 'PID', 'name': 'mcu-sim'}),
           ('answered-other-type', {'reply_frame': 1, 'next_frame': None, 'reply_after_us': T}),
           ('holders', {'holders': [{'pid': 'PID', 'name': 'mcu-sim', 'uid': 0, 'user': 'root', 'access': 'read_write', 'path': '/dev/pts/N', 'parent': False, 'inherited': False}], 'unchecked': 0, 'hidepid': None})], setup=T),
    '--version-payload 0103':
        R('no-version-response', 'close', 'H>01.01 H<03.21 R>02.21 R>06.02 R<02.02 V<06.05 V>02.05 C>04.03', [('no-version-response', {'frames': 1, 'echoes': 0})], seq=0x21, setup=T, request=T, wait={'step': 'version_wait', 'bytes_in': 9, 'bytes_held': 0, 'frame_bytes': 9, 'bytes_cut': 0, 'bad_checksum': 0, 'frame_starts': 1, 'empty_reads': 0, 'read_errno': 0, 'hung_up': False, 'first_bytes': 'FF AA 00 09 05 06 01 03 E7', 'uart': None}),
}
