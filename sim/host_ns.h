// Starting the host program with the simulated line at its fixed device path,
// in a private mount namespace so the real /dev is never touched.
#pragma once

#include <sys/types.h>

// Records the signal dispositions and mask mcu-sim was started with, before it
// sets any of its own; the command is started with these.
void save_inherited_signals();

enum class dev_node { pty, missing, directory, regular_file };

// Forks and execs argv with `device` (e.g. /dev/ttyS7) being tty_path in its
// own view of /dev, or being missing, a directory or a regular file. Returns
// the child's pid, or -1. Setup failures inside the child are reported on
// stderr and end it with status 126.
pid_t spawn_with_device(char* const argv[], const char* device, const char* tty_path,
                        dev_node node);
