/* SPDX-License-Identifier: Apache-2.0 */
/* Copyright 2026 The mcu-diag authors */
/* Inside the VM: a daemon that holds the MCU's port open and reads it, as a
 * vendor daemon does on a device.   holder DEVICE
 * It configures the port for blocking reads (raw, VMIN 1), then reads until
 * killed. A program that opens the port later and sets VMIN 0 makes these
 * reads return 0 at once; like a simple daemon, it reads on regardless. On
 * SIGTERM it prints how many bytes it took. It creates /tmp/holder.ready once
 * it is about to block in its first read. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop;
static void on_term(int sig) { (void)sig; stop = 1; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: holder DEVICE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    struct sigaction sa = {0};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, NULL);  /* no SA_RESTART: the read returns */
    int ready = open("/tmp/holder.ready", O_WRONLY | O_CREAT, 0644);
    if (ready >= 0) close(ready);
    long taken = 0;
    unsigned char buf[256];
    while (!stop) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) taken += n;
    }
    printf("holder took %ld bytes\n", taken);
    return 0;
}
