// Turns the facts gathered on a failure path into the `hint: ` lines shown
// on stderr. Pure: no I/O, the same facts always give the same lines. Every
// text is listed in README's table of hints.
#pragma once

#include <string>
#include <vector>

#include "link/receiver.h"
#include "serial/probe.h"

// Everything known when the port could not be opened or configured.
struct open_failure_facts {
    std::string path;               // as the program tried it: /dev/ttyS7
    int err = 0;                    // errno of the call that failed
    node_facts node;                // what is at path
    bool kernel_has_port = false;   // /sys/class/tty has the port's name,
    unsigned port_major = 0, port_minor = 0;  // with this device number
    std::vector<std::string> dev_serial;   // serial-looking nodes in /dev
    std::vector<std::string> kernel_only;  // serial-looking ttys with no node in /dev
    caller_facts caller;
    int selinux = -1;               // 1 enforcing, 0 permissive, -1 not enabled
    holder_facts holders;           // gathered for EBUSY only
    bool android = false;           // root is the remedy, not a group (see probe_android)
};

// Everything known when a wait for a frame ended without the frame.
struct wait_failure_facts {
    rx_stats rx;                    // the receiver's window for this wait
    bool hung_up = false;
    bool counts_known = false;      // the UART keeps counters:
    port_counts before, after;      // at the start and the end of the wait
    long queued = 0;                // bytes the driver held unread at the end
};

// The last component of a path: the port's name in /dev and /sys/class/tty.
std::string base_name(const std::string& path);

// Text from outside the program (names other processes chose, paths, what
// /sys and /proc say) as it may reach a terminal: bytes outside 0x20-0x7E,
// and the backslash that would make that ambiguous, as \xNN.
std::string escaped(const std::string& text);

// Each returns zero or more lines, each ending in a newline.
std::string explain_open_failure(const open_failure_facts& f);
std::string explain_wait_failure(const wait_failure_facts& f);
std::string explain_holders(const holder_facts& h);
