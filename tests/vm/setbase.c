/* SPDX-License-Identifier: Apache-2.0 */
/* Copyright 2026 The mcu-diag authors */
/* Raises the base clock of an 8250/16550 port inside the VM, as root, so that
 * higher speeds can be set with termios afterwards:  setbase DEVICE BAUD_BASE
 * The emulated 16550 comes up with a 115200 base clock, under which a request
 * for 460800 baud silently falls back to 9600. */
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: setbase DEVICE BAUD_BASE\n");
        return 2;
    }
    char *end;
    long base = strtol(argv[2], &end, 10);
    if (*end != '\0' || base <= 0) {
        fprintf(stderr, "setbase: bad baud base '%s'\n", argv[2]);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct serial_struct ss;
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        perror("TIOCGSERIAL");
        return 1;
    }
    ss.baud_base = (int)base;
    if (ioctl(fd, TIOCSSERIAL, &ss) != 0) {
        perror("TIOCSSERIAL");
        return 1;
    }
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || ss.baud_base != base) {
        fprintf(stderr, "setbase: %s kept baud base %d\n", argv[1], ss.baud_base);
        return 1;
    }
    close(fd);
    return 0;
}
