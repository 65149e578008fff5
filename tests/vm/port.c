/* SPDX-License-Identifier: Apache-2.0 */
/* Copyright 2026 The mcu-diag authors */
/* Inside the VM: stages a hostile port state before the program runs and
 * reports the line's settings before, during and after the run, from outside
 * the program and without reading the line's data.
 *
 *   port set DEVICE STATEFILE       set the hostile state, save it, print it
 *   port watch DEVICE PROCFILE N    once the UART has sent a byte, print the
 *                                   settings then in force
 *   port after DEVICE STATEFILE     compare the settings with the saved ones
 *
 * A pseudo-terminal keeps whatever it is told; a real driver's read-back is
 * what the MCU's line runs with, so every line printed here comes from TCGETS
 * on the real UART. The state persists between opens of the port (the kernel
 * keeps it), which is what lets it be set before the program starts and read
 * again after it ends.
 *
 * watch takes the UART's transmit count from the driver's /proc file
 * (PROCFILE, line N) rather than from an open descriptor: a descriptor held
 * through the run would show up in the program's own list of other holders.
 * It creates /tmp/port.ready once it has the count to compare with. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Every open here is non-blocking: the hostile state has CLOCAL off, and on a
 * line without carrier a blocking open would wait for one for ever. */
static int open_port(const char *path, int mode)
{
    int fd = open(path, mode | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "port: %s: %s\n", path, strerror(errno));
        exit(1);
    }
    return fd;
}

static void get(int fd, struct termios *t)
{
    memset(t, 0, sizeof *t);
    if (tcgetattr(fd, t) != 0) {
        fprintf(stderr, "port: tcgetattr: %s\n", strerror(errno));
        exit(1);
    }
}

static long baud(speed_t s)
{
    static const struct { speed_t code; long baud; } known[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (size_t i = 0; i < sizeof known / sizeof known[0]; i++)
        if (known[i].code == s) return known[i].baud;
    return -1;
}

/* The settings the MCU's link depends on, stty style ("-name" when clear).
 * Flags that only matter together with another (PARODD without PARENB, ONLCR
 * without OPOST, ECHOE without ICANON) are left out: a program may leave them
 * as it found them. */
static void print_settings(const char *label, const struct termios *t)
{
    static const struct { const char *name; int field; tcflag_t bit; } flags[] = {
        {"parenb", 2, PARENB}, {"cstopb", 2, CSTOPB}, {"crtscts", 2, CRTSCTS},
        {"cread", 2, CREAD},   {"clocal", 2, CLOCAL}, {"brkint", 0, BRKINT},
        {"parmrk", 0, PARMRK}, {"istrip", 0, ISTRIP}, {"inlcr", 0, INLCR},
        {"igncr", 0, IGNCR},   {"icrnl", 0, ICRNL},   {"ixon", 0, IXON},
        {"ixoff", 0, IXOFF},   {"inpck", 0, INPCK},   {"iuclc", 0, IUCLC},
        {"opost", 1, OPOST},   {"isig", 3, ISIG},
        {"icanon", 3, ICANON}, {"echo", 3, ECHO},     {"echonl", 3, ECHONL},
    };
    const tcflag_t fields[4] = {t->c_iflag, t->c_oflag, t->c_cflag, t->c_lflag};
    const tcflag_t size = t->c_cflag & CSIZE;
    printf("%s: %ld cs%d", label, baud(cfgetospeed(t)),
           size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8);
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++)
        printf(" %s%s", fields[flags[i].field] & flags[i].bit ? "" : "-", flags[i].name);
    printf(" vmin %d vtime %d\n", t->c_cc[VMIN], t->c_cc[VTIME]);
}

static int cmd_set(const char *dev, const char *state)
{
    int fd = open_port(dev, O_RDWR);
    struct termios t;
    get(fd, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~(tcflag_t)(CSIZE | CREAD | CLOCAL);
    t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    t.c_iflag |= BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK |
                 IUCLC;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        fprintf(stderr, "port: tcsetattr: %s\n", strerror(errno));
        return 1;
    }
    get(fd, &t);  /* what the driver kept */
    print_settings("before", &t);
    /* Whether a blocking open would wait here: no CLOCAL and no carrier. */
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        fprintf(stderr, "port: TIOCMGET: %s\n", strerror(errno));
        return 1;
    }
    printf("carrier: %s\n", lines & TIOCM_CAR ? "high" : "low");
    close(fd);
    FILE *f = fopen(state, "wb");
    if (f == NULL || fwrite(&t, sizeof t, 1, f) != 1 || fclose(f) != 0) {
        fprintf(stderr, "port: %s: cannot save\n", state);
        return 1;
    }
    return 0;
}

/* The transmit count on line N of a serial driver's /proc file
 * ("7: uart:16550A port:... irq:4 tx:12 rx:0 ..."); -1 when not found. */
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

static int cmd_watch(const char *dev, const char *procfile, int n)
{
    const long start = tx_count(procfile, n);
    if (start < 0) {
        fprintf(stderr, "port: no tx count for line %d in %s\n", n, procfile);
        return 1;
    }
    int ready = open("/tmp/port.ready", O_WRONLY | O_CREAT, 0644);
    if (ready >= 0) close(ready);
    /* 15 s: well past the program's open, configure and first write, which
     * take well under a second even under emulation. */
    const struct timespec tick = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 1500; i++) {
        if (tx_count(procfile, n) > start) {
            /* The first frame has gone out: the program has configured the
             * port and is waiting for the reply. */
            int fd = open_port(dev, O_RDONLY);
            struct termios t;
            get(fd, &t);
            close(fd);
            print_settings("during", &t);
            return 0;
        }
        nanosleep(&tick, NULL);
    }
    printf("during: the UART sent nothing within 15 s\n");
    return 0;
}

static int cmd_after(const char *dev, const char *state)
{
    struct termios before, now;
    FILE *f = fopen(state, "rb");
    if (f == NULL || fread(&before, sizeof before, 1, f) != 1) {
        fprintf(stderr, "port: %s: cannot read\n", state);
        return 1;
    }
    fclose(f);
    int fd = open_port(dev, O_RDONLY);
    get(fd, &now);
    close(fd);
    if (before.c_iflag == now.c_iflag && before.c_oflag == now.c_oflag &&
        before.c_cflag == now.c_cflag && before.c_lflag == now.c_lflag &&
        before.c_line == now.c_line && memcmp(before.c_cc, now.c_cc, sizeof now.c_cc) == 0 &&
        cfgetispeed(&before) == cfgetispeed(&now) && cfgetospeed(&before) == cfgetospeed(&now)) {
        printf("after: as before\n");
        return 0;
    }
    print_settings("after", &now);
    printf("after: iflag %#o oflag %#o cflag %#o lflag %#o, before %#o %#o %#o %#o\n",
           now.c_iflag, now.c_oflag, now.c_cflag, now.c_lflag, before.c_iflag, before.c_oflag,
           before.c_cflag, before.c_lflag);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "set") == 0) return cmd_set(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "watch") == 0) return cmd_watch(argv[2], argv[3], atoi(argv[4]));
    if (argc == 4 && strcmp(argv[1], "after") == 0) return cmd_after(argv[2], argv[3]);
    fprintf(stderr, "usage: port set DEVICE STATEFILE | port watch DEVICE PROCFILE N |"
                    " port after DEVICE STATEFILE\n");
    return 2;
}
