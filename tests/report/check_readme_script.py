#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
"""README's script for scripts, run as printed, with a fake adb (fake_adb).

    check_readme_script.py --readme README.md --diag MCU_DIAG --sim MCU_SIM --scratch DIR

The script is the first ```sh block under "## For scripts"; what it prints
must be the block that follows it. It runs in DIR (emptied first), with
build-arm64/mcu-diag there a copy of MCU_DIAG, and the fake adb first in PATH.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def blocks_under(readme, heading):
    """The fenced blocks under a ## heading: (info string, text) each."""
    blocks, under, fence, text = [], False, None, []
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if fence is None and line.startswith("## "):
                under = line == "## " + heading
            if not under:
                continue
            if fence is None and line.startswith("```"):
                fence, text = line[3:], []
            elif fence is not None and line == "```":
                blocks.append((fence, "".join(text)))
                fence = None
            elif fence is not None:
                text.append(line + "\n")
    return blocks


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for a in ("--readme", "--diag", "--sim", "--scratch"):
        ap.add_argument(a, required=True)
    args = ap.parse_args()

    blocks = blocks_under(args.readme, "For scripts")
    at = next((i for i, (info, _) in enumerate(blocks) if info == "sh"), None)
    if at is None or at + 1 >= len(blocks) or blocks[at + 1][0] != "":
        sys.exit("README: no ```sh block under ## For scripts followed by its output")
    script, printed = blocks[at][1], blocks[at + 1][1]

    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(os.path.join(args.scratch, "build-arm64"))
    os.makedirs(os.path.join(args.scratch, "bin"))
    shutil.copy(args.diag, os.path.join(args.scratch, "build-arm64", "mcu-diag"))
    shutil.copy(os.path.join(HERE, "fake_adb"), os.path.join(args.scratch, "bin", "adb"))
    path = os.path.join(args.scratch, "tally.sh")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script)
    os.chmod(path, 0o755)

    env = dict(os.environ, LC_ALL="C",
               PATH=os.path.join(args.scratch, "bin") + os.pathsep + os.environ["PATH"],
               FAKE_ADB_ROOT=os.path.join(args.scratch, "devices"),
               FAKE_ADB_SIM=os.path.abspath(args.sim))
    # Each device's run waits 3 s at most, three of them: 30 s is a hang.
    p = subprocess.run([path], cwd=args.scratch, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)
    problems = []
    if p.returncode != 0 or p.stderr:
        problems.append(f"the script ended with {p.returncode}, stderr:\n{p.stderr.decode()}")
    if p.stdout.decode() != printed:
        problems.append(f"it printed:\n{p.stdout.decode()}README says:\n{printed}")

    def read(name):
        try:
            with open(os.path.join(args.scratch, "reports", name), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return "(missing)"
    if read("status") != "HEALTHY01 0\nSILENT02 1\nNOSU04 127\nOLDADB05 0\n":
        problems.append(f"reports/status: {read('status')!r}")
    if read("HEALTHY01.log") != "":
        problems.append(f"HEALTHY01's stderr: {read('HEALTHY01.log')!r}")
    if not read("SILENT02.log").startswith("hint: not one byte came"):
        problems.append(f"SILENT02's stderr: {read('SILENT02.log')!r}")
    # The devices that count as no-report are staged as meant: no document,
    # and one with the hints before it.
    if read("NOSU04.json") != "" or "su: inaccessible or not found" not in read("NOSU04.log"):
        problems.append(f"NOSU04: {read('NOSU04.json')!r}, {read('NOSU04.log')!r}")
    if not read("OLDADB05.json").startswith("hint: not one byte came") or "}\n" not in read("OLDADB05.json"):
        problems.append(f"OLDADB05's report: {read('OLDADB05.json')[:200]!r}")
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
