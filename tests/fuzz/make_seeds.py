#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
"""Writes the seed corpora under tests/fuzz/corpus/ from the link's known frames.

Run it again after changing a seed; the files it writes are committed.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def h(s):
    return bytes.fromhex(s)


def frame(seq, ft, payload=b""):
    total = len(payload) + 7
    body = bytes([total >> 8, total & 0xFF, seq, ft]) + payload
    return b"\xff\xaa" + body + bytes([0xFF - sum(body) % 256])


SETUP = h("FF AA 00 07 01 01 F6")
ACK = h("FF AA 00 07 01 02 F5")
CLOSE = h("FF AA 00 07 03 04 F1")
REQUEST = h("FF AA 00 0A 02 06 01 86 02 64")
SETUPACK = h("FF AA 00 07 21 03 D4")
VERSION = h("FF AA 00 0D 05 06 01 02 31 2E 32 00 53")
KNOWN = [SETUP, ACK, CLOSE, REQUEST, SETUPACK, VERSION]
assert all(f == frame(f[4], f[5], f[6:-1]) for f in KNOWN)

JUNK_THEN_FRAME = h("00 13 AA 55 FF 01 AA") + SETUPACK
STRAY_SYNC = h("FF AA 01 00") + SETUP  # plausible length 256 holds the scan
# A frame carried as the payload of one whose checksum is wrong.
NESTED = bytearray(frame(0x07, 0x06, SETUP))
NESTED[-1] ^= 0x01
NESTED = bytes(NESTED)
LONGEST = frame(0x40, 0x08, bytes(range(256)) * 7 + bytes(2041 - 1792))
assert len(LONGEST) == 2048
TOO_LONG = frame(0x41, 0x08, bytes(2042))  # parses, but no receiver takes it
CONVERSATION = SETUP + SETUPACK + ACK + REQUEST + VERSION + CLOSE

parse = {
    "setup": SETUP, "ack": ACK, "close": CLOSE, "request": REQUEST,
    "setupack": SETUPACK, "version": VERSION, "junk_then_frame": JUNK_THEN_FRAME,
    "stray_sync": STRAY_SYNC, "nested_in_bad": NESTED, "longest": LONGEST,
    "too_long": TOO_LONG, "short": SETUP[:6],
}


# Receiver input: head byte (bit 7 frame mode, low bits k - 1), k chunk sizes
# (b + 1 bytes each), then the stream or, in frame mode, its recipe.
def raw(sizes, stream):
    return bytes([len(sizes) - 1]) + bytes(s - 1 for s in sizes) + stream


def recipe(sizes, parts):
    return bytes([0x80 | (len(sizes) - 1)]) + bytes(s - 1 for s in sizes) + b"".join(parts)


def part(junk, seq, ft, payload, scaled=False):
    plen = len(payload)
    c = len(junk)
    if scaled:
        c |= 0x08 | ((plen % 8) << 4)
        plen //= 8
    return bytes([c]) + junk + bytes([plen, seq, ft]) + payload


receiver = {
    "conversation_by_3": raw([3], CONVERSATION),
    "conversation_by_1": raw([1], CONVERSATION),
    "conversation_mixed": raw([1, 7, 256], CONVERSATION),
    "junk_then_frame": raw([2], JUNK_THEN_FRAME),
    "stray_sync": raw([5], STRAY_SYNC + bytes(250) + SETUP),
    "nested_in_bad": raw([4], NESTED + ACK),
    "longest": raw([256], LONGEST + CLOSE),
    "too_long": raw([256], TOO_LONG + ACK),
    # A mark announcing more bytes than fit behind it holds the scan until the
    # buffer overflows; the frame behind it is never returned.
    "unreachable_hold": raw([256], h("00 FF AA 08 00") + SETUPACK + bytes(2100)),
    "overflow": raw([256], bytes(range(256)) * 8 + h("01 02") + VERSION + SETUP),
    "frames": recipe([4], [part(b"\x01\x02", 1, 1, b""), part(b"", 2, 6, h("01 86 02")),
                           part(b"\xaa", 5, 6, h("01 02 31 2E 32 00"))]),
    "frames_large": recipe([200, 17], [part(b"", 9, 8, bytes(1500), scaled=True),
                                       part(b"\x33", 3, 4, b"")]),
    # The longest frame a receiver takes, filling its buffer exactly.
    "frames_longest": recipe([256], [part(b"", 0x40, 8, bytes(range(256)) * 7 + bytes(249),
                                          scaled=True)]),
}

# Sync-image watch input: records of a head byte (0x40: a quiet poll first;
# 0x80: an empty poll that ended early first; low 6 bits: bytes read) and
# the bytes. Heartbeats as a 460800 receiver reads them from slower senders.
def poll(data, quiet=True, early=False):
    assert len(data) < 64
    return bytes([(0x40 if quiet else 0) | (0x80 if early else 0) | len(data)]) + data


AT_230400 = h("FE 98 E6 00 86 80 00 60 80 00 06 E6 FE")
AT_115200 = h("F8 80 78 F8 00 78 00 00 00 00 00 00 78 78 F8")
AT_57600 = h("80 00 80 80 80 00 80 00 00 00 00 00 00 00 80 00 80 80 80")
AT_9600 = bytes(19)

sync_image = {
    "at_230400": poll(AT_230400) * 3,
    "at_115200_trickled": (poll(AT_115200[:1]) + b"".join(poll(AT_115200[i:i + 1], False)
                                                          for i in range(1, len(AT_115200)))) * 2,
    "at_57600": poll(AT_57600) * 3,
    "at_9600": poll(AT_9600) * 3,
    "back_to_back": poll(AT_115200) + poll(AT_115200, False, True),
    "junk_first": poll(h("13 FF 55")) + poll(AT_230400) + poll(h("24 47 50") + AT_230400),
}

# The JSON writer's: the whole input is one string, key and hex value, and
# also a program of calls (fuzz_json.cpp): 0 { 1 } 2 [ 3 ] 4 key 5 string
# 6 hex (each with a two-byte little-endian length), 7 int64 8 uint64 (eight
# bytes each), 9 boolean, 10 null.
def call(op, data=b""):
    return bytes([op]) + (len(data).to_bytes(2, "little") + data if op in (4, 5, 6) else data)


json_seeds = {
    "every_byte": bytes(range(256)),
    "version_text": b"1.2\x00",
    "escapes": b'a"b\\c\n\t\r\x1b[2J\x7f\xc3\xa9\xff',
    "document": call(0) + call(4, b"version") + call(0) + call(4, b"text") + call(5, b"1.2")
    + call(4, b"hex") + call(6, b"\x01\x02\x31\x2e\x32\x00") + call(1) + call(4, b"frames")
    + call(2) + call(7, (-1).to_bytes(8, "little", signed=True)) + call(8, b"\xff" * 8) + call(9)
    + call(10) + call(3) + call(1),
    "out_of_place": call(4, b"k") + call(0) + call(5, b"v") + call(3) + call(0) + call(2) * 40,
}

for target, seeds in (("fuzz_parse_frame", parse), ("fuzz_receiver", receiver),
                      ("fuzz_sync_image", sync_image), ("fuzz_json", json_seeds)):
    d = os.path.join(HERE, "corpus", target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
