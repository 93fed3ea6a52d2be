/* The benchmark's references: the same work as the library's operations,
   done with plain system calls, and a model of one port monitor.

   velk-bench-ref write SLAVE TOTAL CHUNK
   velk-bench-ref read SLAVE TOTAL CHUNK TIMEOUT_MS [open-state]
   velk-bench-ref rtt SLAVE COUNT WARMUP TIMEOUT_MS
   velk-bench-ref monitor SLAVE...
   velk-bench-ref latency SLAVE COUNT PAUSE_US
   velk-bench-ref request SLAVE COUNT WARMUP
   velk-bench-ref openclose SLAVE LOCKFILE MILLIS

   Results are printed as "RESULT key=value ..." or "SAMPLES v v ...".
   "monitor" prints "TIDS t t ..." once its loops run and goes on until its
   standard input closes. */
#define _GNU_SOURCE
#include "bench_common.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

enum { DATA_SLEEP_US = 20000, STAMP_TIMEOUT_MS = 100 };

static char* chunk_buffer(long chunk)
{
    char* buffer = malloc((size_t)chunk);
    if (!buffer)
        die("malloc");
    memset(buffer, 0x5a, (size_t)chunk);
    return buffer;
}

/* CPU time, wall time and instructions (all, and those in user space) of
   the calling thread from its start. */
struct meter {
    int64_t cpu, wall, instructions, user_instructions;
    int counter, user_counter;
};

static struct meter meter_start(void)
{
    struct meter m;
    m.counter = instruction_counter_open(0);
    m.user_counter = instruction_counter_open(1);
    m.instructions = instruction_counter_read(m.counter);
    m.user_instructions = instruction_counter_read(m.user_counter);
    m.cpu = thread_cpu_ns();
    m.wall = monotonic_ns();
    return m;
}

static long long counted_since(int counter, int64_t start)
{
    int64_t now = instruction_counter_read(counter);
    return now < 0 || start < 0 ? -1 : (long long)(now - start);
}

static void print_result(const struct meter* m, const char* what, long count)
{
    int64_t cpu = thread_cpu_ns() - m->cpu, wall = monotonic_ns() - m->wall;
    printf("RESULT cpu_ns=%lld wall_ns=%lld instructions=%lld user_instructions=%lld %s=%ld\n", (long long)cpu,
           (long long)wall, counted_since(m->counter, m->instructions),
           counted_since(m->user_counter, m->user_instructions), what, count);
}

static int bench_write(char** argv)
{
    int fd = open_raw_port(argv[0]);
    long total = atol(argv[1]), chunk = atol(argv[2]);
    char* buffer = chunk_buffer(chunk);
    struct meter m = meter_start();
    for (long sent = 0; sent < total; sent += chunk) {
        if (write_all(fd, buffer, (size_t)chunk) < 0)
            die("write");
    }
    print_result(&m, "bytes", total);
    return 0;
}

static void ignore_sigio(void)
{
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, NULL);
}

/* The port as the library's open leaves it: INPCK (input parity checking,
   which keeps n_tty off its block-copy path), CLOCAL, 9600 baud, no VMIN or
   VTIME, and SIGIO sent to the process (ignored) at every arrival. */
static int open_port_as_library(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios tio;
    if (fd < 0 || tcgetattr(fd, &tio) < 0)
        die(path);
    tio.c_iflag = INPCK;
    tio.c_oflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) < 0)
        die("tcsetattr");
    ignore_sigio();
    fcntl(fd, F_SETOWN, getpid());
    if (fcntl(fd, F_SETFL, O_ASYNC) < 0)
        die("fcntl");
    return fd;
}

static int bench_read(char** argv, int in_open_state)
{
    int fd = in_open_state ? open_port_as_library(argv[0]) : open_raw_port(argv[0]);
    long total = atol(argv[1]), chunk = atol(argv[2]);
    int timeout = atoi(argv[3]);
    char* buffer = chunk_buffer(chunk);
    struct meter m = meter_start();
    if (write_all(fd, "G", 1) < 0)
        die("start byte");
    long got = 0;
    while (got < total) {
        long want = total - got < chunk ? total - got : chunk;
        ssize_t n = timed_read(fd, buffer, (size_t)want, timeout);
        if (n <= 0)
            break;
        got += n;
    }
    print_result(&m, "bytes", got);
    return 0;
}

static void print_samples(const int64_t* samples, long count)
{
    printf("SAMPLES");
    for (long i = 0; i < count; ++i)
        printf(" %lld", (long long)samples[i]);
    printf("\n");
}

static int bench_round_trip(char** argv)
{
    int fd = open_raw_port(argv[0]);
    long count = atol(argv[1]), warmup = atol(argv[2]);
    int timeout = atoi(argv[3]);
    int64_t* samples = calloc((size_t)count, sizeof *samples);
    for (long i = -warmup; i < count; ++i) {
        unsigned char out = (unsigned char)i, in;
        int64_t start = monotonic_ns();
        if (write_all(fd, &out, 1) < 0 || timed_read(fd, &in, 1, timeout) != 1)
            die("round trip");
        if (i >= 0)
            samples[i] = monotonic_ns() - start;
    }
    print_samples(samples, count);
    return 0;
}

/* One monitor pass as the library makes it on a pty: a select of 1 ms on the
   port, then the modem lines and the input count (the line status register
   and the interrupt counters are not there on a pty and are skipped after
   set-up). Returns the bytes waiting. */
static int monitor_pass(int fd)
{
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(fd, &rfds);
    struct timeval tv = {0, 1000};
    if (select(fd + 1, &rfds, NULL, NULL, &tv) < 0)
        return 0;
    int mflags = 0, waiting = 0;
    ioctl(fd, TIOCMGET, &mflags);
    ioctl(fd, FIONREAD, &waiting);
    return waiting;
}

struct monitor {
    const char* path;
    pid_t tid;
    pthread_barrier_t* started;
};

static void* idle_monitor(void* arg)
{
    struct monitor* m = arg;
    int fd = open_raw_port(m->path);
    m->tid = current_tid();
    pthread_barrier_wait(m->started);
    for (;;) {
        if (monitor_pass(fd) > 0)
            usleep(DATA_SLEEP_US);
    }
    return NULL;
}

static int bench_monitor(int ports, char** paths)
{
    struct monitor* monitors = calloc((size_t)ports, sizeof *monitors);
    pthread_barrier_t started;
    pthread_barrier_init(&started, NULL, (unsigned)ports + 1);
    for (int i = 0; i < ports; ++i) {
        monitors[i] = (struct monitor){paths[i], 0, &started};
        pthread_t thread;
        if (pthread_create(&thread, NULL, idle_monitor, &monitors[i]) != 0)
            die("pthread_create");
    }
    pthread_barrier_wait(&started);
    printf("TIDS");
    for (int i = 0; i < ports; ++i)
        printf(" %d", (int)monitors[i].tid);
    printf("\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
    }
    _exit(0);
}

/* Time from the far end's write to the moment the monitor would deliver the
   data-available event; the event's handler takes the stamp and answers.
   After each event the model pauses PAUSE_US (0: none). */
static int bench_latency(char** argv)
{
    int fd = open_raw_port(argv[0]);
    long count = atol(argv[1]);
    useconds_t pause_us = (useconds_t)atol(argv[2]);
    int64_t* samples = calloc((size_t)count, sizeof *samples);
    if (write_all(fd, "G", 1) < 0)
        die("start byte");
    for (long i = 0; i < count;) {
        if (monitor_pass(fd) == 0)
            continue;
        int64_t seen = monotonic_ns();
        int64_t stamp;
        if (timed_read(fd, &stamp, sizeof stamp, STAMP_TIMEOUT_MS) == (ssize_t)sizeof stamp)
            samples[i++] = seen - stamp;
        if (write_all(fd, "A", 1) < 0)
            die("ack");
        if (pause_us)
            usleep(pause_us);
    }
    print_samples(samples, count);
    return 0;
}

/* An event-driven request and its reply, done the plain way: write the
   8-byte request, then select and read until the 32-byte reply is in. */
static int bench_request(char** argv)
{
    int fd = open_raw_port(argv[0]);
    long count = atol(argv[1]), warmup = atol(argv[2]);
    int64_t* samples = calloc((size_t)count, sizeof *samples);
    char request[8] = {0}, reply[32];
    for (long i = -warmup; i < count; ++i) {
        int64_t start = monotonic_ns();
        if (write_all(fd, request, sizeof request) < 0 ||
            timed_read(fd, reply, sizeof reply, STAMP_TIMEOUT_MS) != (ssize_t)sizeof reply)
            die("request");
        if (i >= 0)
            samples[i] = monotonic_ns() - start;
    }
    print_samples(samples, count);
    return 0;
}

/* A lock file taken and given back around an open that configures the port
   as the library does, with no scan of other lock directories. */
static int bench_open_close(char** argv)
{
    const char* path = argv[0];
    const char* lock = argv[1];
    int64_t until = monotonic_ns() + atol(argv[2]) * 1000000L;
    struct meter m = meter_start();
    long cycles = 0;
    char pid_text[16];
    snprintf(pid_text, sizeof pid_text, "%10d\n", (int)getpid());
    while (monotonic_ns() < until) {
        int lfd = open(lock, O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (lfd < 0 || write(lfd, pid_text, 11) != 11 || close(lfd) < 0)
            die(lock);
        int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios tio;
        if (fd < 0 || tcgetattr(fd, &tio) < 0)
            die(path);
        cfmakeraw(&tio);
        if (tcsetattr(fd, TCSANOW, &tio) < 0)
            die("tcsetattr");
        fcntl(fd, F_SETOWN, getpid());
        fcntl(fd, F_SETFL, O_ASYNC);
        close(fd);
        unlink(lock);
        ++cycles;
    }
    print_result(&m, "cycles", cycles);
    return 0;
}

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "";
    int args = argc - 2;
    int status = -1;
    if (!strcmp(what, "write") && args == 3)
        status = bench_write(argv + 2);
    else if (!strcmp(what, "read") && args == 4)
        status = bench_read(argv + 2, 0);
    else if (!strcmp(what, "read") && args == 5 && !strcmp(argv[6], "open-state"))
        status = bench_read(argv + 2, 1);
    else if (!strcmp(what, "rtt") && args == 4)
        status = bench_round_trip(argv + 2);
    else if (!strcmp(what, "monitor") && args >= 1)
        status = bench_monitor(args, argv + 2);
    else if (!strcmp(what, "latency") && args == 3)
        status = bench_latency(argv + 2);
    else if (!strcmp(what, "request") && args == 3)
        status = bench_request(argv + 2);
    else if (!strcmp(what, "openclose") && args == 3)
        status = bench_open_close(argv + 2);
    if (status < 0) {
        fprintf(stderr, "usage: %s write|read|rtt|monitor|latency|request|openclose ARGS (see the source)\n", argv[0]);
        return 2;
    }
    fflush(stdout);
    return status;
}
