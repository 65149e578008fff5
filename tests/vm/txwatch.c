/* SPDX-License-Identifier: Apache-2.0 */
/* Copyright 2026 The mcu-diag authors */
/* Inside the x86_64 VM: watches the MCU's port while the program runs, to
 * show whether it changes the line's settings before its last frame has left
 * the UART.   txwatch DEVICE PROCFILE LINE [stop|full]
 *
 * It holds the port open without reading it. Once the program's first three
 * frames (24 bytes) have gone out, the MCU's end (mcu-sim, scenario
 * tx-held) stops reading, and the socket behind the emulated UART fills up;
 * the watcher then writes filler, one byte at a time, until the UART's
 * transmitter stays busy: its last byte cannot leave, while its FIFO is
 * empty. The program's next frame (its CLOSE: the MCU's frames after that
 * use up its version wait without an AUTO-ACK) then goes straight into the
 * FIFO, so the driver's own buffer reads empty while the CLOSE waits there
 * until the MCU's end reads again, 150 ms after its last frame. (A second
 * frame would wait in the driver's buffer: the 16550 takes more only once
 * its FIFO is empty.) The watcher asks for the settings (TCGETS2) and the line
 * status (TIOCSERGETLSR) every 100 us and reports whether the settings
 * changed only after the transmitter was empty. Lines on stdout:
 *   transmitter held
 *   settings changed after the transmitter emptied
 *   settings changed while the transmitter was still sending
 * or a line starting "error:". Creates /tmp/txwatch.ready once it holds the
 * port.
 *
 * With "stop", once the CLOSE has gone into the FIFO (the transmit count
 * grew: the program now waits for it to leave) the watcher sends SIGINT to
 * the program and reports, before the line above, how soon after it the
 * settings changed:
 *   stop sent with the CLOSE in the FIFO
 *   settings changed within 50 ms of the stop
 * or "settings changed N ms after the stop". After a stop the program gives
 * the CLOSE and the close only their time on the wire (well under 1 ms at
 * 460800 baud); a wait deaf to the stop would take its full 100 ms.
 *
 * With "full", once the transmitter is held the watcher also fills the FIFO
 * and puts filler in the driver's own buffer, where the program's CLOSE then
 * waits behind it; 2 s after the settings changed (the MCU's end reads again
 * after 1 s) it reports, after the lines above, whether anything more left
 * the driver:
 *   FIFO full
 *   nothing the program wrote left after the run
 * or "N bytes left after the run": output the program gave up on must be
 * discarded at its close, not left queued to reach the MCU later. */
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

static void sleep_us(long us)
{
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&t, NULL);
}

/* The transmit count on line N of a serial driver's /proc file; -1 when not
 * found. */
static long tx_count(const char *procfile, int n)
{
    FILE *f = fopen(procfile, "r");
    if (f == NULL) return -1;
    char line[512];
    long tx = -1;
    while (fgets(line, sizeof line, f) != NULL) {
        char *end;
        long index = strtol(line, &end, 10);
        if (end == line || *end != ':' || index != n) continue;
        const char *p = strstr(line, " tx:");
        if (p != NULL) tx = strtol(p + 4, NULL, 10);
        break;
    }
    fclose(f);
    return tx;
}

static int transmitter_empty(int fd)
{
    unsigned int lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0) return -1;
    return (lsr & TIOCSER_TEMT) != 0;
}

static int same(const struct termios2 *a, const struct termios2 *b)
{
    return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag &&
           a->c_lflag == b->c_lflag && a->c_ispeed == b->c_ispeed &&
           a->c_ospeed == b->c_ospeed && memcmp(a->c_cc, b->c_cc, sizeof a->c_cc) == 0;
}

/* The pid of the process named mcu-diag, or -1. */
static int program_pid(void)
{
    DIR *d = opendir("/proc");
    if (d == NULL) return -1;
    int pid = -1;
    struct dirent *e;
    while (pid < 0 && (e = readdir(d)) != NULL) {
        char path[300], comm[64] = "";
        snprintf(path, sizeof path, "/proc/%s/comm", e->d_name);
        FILE *f = fopen(path, "r");
        if (f == NULL) continue;
        if (fgets(comm, sizeof comm, f) != NULL && strcmp(comm, "mcu-diag\n") == 0)
            pid = atoi(e->d_name);
        fclose(f);
    }
    closedir(d);
    return pid;
}

int main(int argc, char **argv)
{
    if (argc != 4 && !(argc == 5 && (strcmp(argv[4], "stop") == 0 || strcmp(argv[4], "full") == 0))) {
        fprintf(stderr, "usage: txwatch DEVICE PROCFILE LINE [stop|full]\n");
        return 2;
    }
    const int line = atoi(argv[3]);
    const int stop = argc == 5 && strcmp(argv[4], "stop") == 0;
    const int full = argc == 5 && strcmp(argv[4], "full") == 0;
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        printf("error: open %s\n", argv[1]);
        return 1;
    }
    int ready = open("/tmp/txwatch.ready", O_WRONLY | O_CREAT, 0644);
    if (ready >= 0) close(ready);

    /* The program's SETUP, ACK and request: 24 bytes. */
    long start = now_us();
    while (tx_count(argv[2], line) < 24) {
        if (now_us() - start > 20000000L) {
            printf("error: the program's first frames never went out\n");
            return 1;
        }
        sleep_us(5000);
    }
    sleep_us(200000); /* the MCU's end has stopped reading */
    start = now_us();

    /* Filler until a byte does not leave within 50 ms. */
    const unsigned char filler = 0x00;
    long written = 0;
    for (;;) {
        if (written > 65536) {
            printf("error: the transmitter never held (%ld bytes written)\n", written);
            return 1;
        }
        if (write(fd, &filler, 1) != 1) {
            if (now_us() - start > 20000000L) {
                printf("error: the port took no filler\n");
                return 1;
            }
            sleep_us(1000);
            continue;
        }
        written++;
        int outq = 1;
        long sent = now_us();
        int empty = 0;
        while (now_us() - sent < 50000) {
            if (ioctl(fd, TIOCOUTQ, &outq) == 0 && outq == 0 && (empty = transmitter_empty(fd)) != 0)
                break;
            sleep_us(200);
        }
        if (empty < 0) {
            printf("error: no line status\n");
            return 1;
        }
        if (!empty) break;
    }
    struct termios2 before;
    if (ioctl(fd, TCGETS2, &before) != 0) {
        printf("error: TCGETS2\n");
        return 1;
    }
    printf("transmitter held\n");
    fflush(stdout);

    long full_at = -1;
    if (full) {
        /* More filler, until some of it stays in the driver's buffer for
         * 50 ms: the FIFO (16 bytes behind the stuck shift register) is full,
         * and the driver holds what follows, the program's CLOSE too. */
        long more = 0;
        int outq = 0;
        start = now_us();
        for (;;) {
            if (more > 65536) {
                printf("error: the FIFO never filled (%ld bytes written)\n", more);
                return 1;
            }
            if (write(fd, &filler, 1) != 1) {
                if (now_us() - start > 20000000L) {
                    printf("error: the port took no filler\n");
                    return 1;
                }
                sleep_us(1000);
                continue;
            }
            more++;
            const long sent = now_us();
            while (now_us() - sent < 50000 && ioctl(fd, TIOCOUTQ, &outq) == 0 && outq > 0)
                sleep_us(200);
            if (outq > 0) break;
        }
        full_at = tx_count(argv[2], line);
        printf("FIFO full\n");
        fflush(stdout);
    }

    long stop_at = -1;
    if (stop) {
        const long held_at = tx_count(argv[2], line);
        start = now_us();
        while (tx_count(argv[2], line) <= held_at) {
            if (now_us() - start > 30000000L) {
                printf("error: the CLOSE never went into the FIFO\n");
                return 1;
            }
            sleep_us(100);
        }
        const int pid = program_pid();
        if (pid < 0 || kill(pid, SIGINT) != 0) {
            printf("error: no program to stop\n");
            return 1;
        }
        stop_at = now_us();
        printf("stop sent with the CLOSE in the FIFO\n");
    }

    start = now_us();
    while (now_us() - start < 30000000L) {
        struct termios2 now;
        if (ioctl(fd, TCGETS2, &now) != 0) {
            printf("error: TCGETS2\n");
            return 1;
        }
        if (!same(&now, &before)) {
            if (stop_at >= 0) {
                const long ms = (now_us() - stop_at) / 1000;
                if (ms < 50)
                    printf("settings changed within 50 ms of the stop\n");
                else
                    printf("settings changed %ld ms after the stop\n", ms);
            }
            /* Nothing is written after the restore: a transmitter busy now was
             * busy when the settings changed. */
            printf(transmitter_empty(fd) == 1
                       ? "settings changed after the transmitter emptied\n"
                       : "settings changed while the transmitter was still sending\n");
            if (full_at >= 0) {
                fflush(stdout);
                sleep_us(2000000L);
                const long more = tx_count(argv[2], line) - full_at;
                if (more == 0)
                    printf("nothing the program wrote left after the run\n");
                else
                    printf("%ld bytes left after the run\n", more);
            }
            return 0;
        }
        sleep_us(100);
    }
    printf("error: the settings never changed\n");
    return 1;
}
