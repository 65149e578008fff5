// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Another process holding the simulated port, as a vendor daemon does on a
// device: forked by mcu-sim (a sibling of the command, never its ancestor),
// it opens the port by its /dev/pts name, outside the command's namespace.
#pragma once

#include <sys/types.h>

#include <cstdio>

struct holder_modes {
    bool read = false;   // reads the port, taking bytes meant for the command
    bool vmin1 = false;  // sets VMIN 1 and other non-raw settings, holds without
                         // reading, and at the end logs whether they survived
    bool lock = false;   // holds flock(LOCK_EX) on the port
    bool excl = false;   // sets exclusive mode (TIOCEXCL)
    bool escapes = false;  // names itself and its path to the port with terminal
                           // escapes (needs root: a node in a /dev of its own)
};

// Parses "read,vmin1,lock,excl,escapes" (any non-empty subset). False on a bad word.
bool parse_holder_modes(const char* text, holder_modes* modes);

// Forks the holder on tty_path and returns its pid once it holds the port as
// asked (it logs its pid first), or -1 after printing why.
pid_t holder_start(const char* tty_path, const holder_modes& modes, FILE* log);

// Asks the holder to finish; it logs what it saw (bytes taken, settings
// kept or changed) before it exits. Returns once it has been reaped.
void holder_stop(pid_t pid);
