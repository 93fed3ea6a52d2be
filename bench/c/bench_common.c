/*
 * Wraps the clocks, the instruction counter and descriptor I/O for the benchmark programs. Clock
 * readings are single 64-bit nanosecond counts, so a span is the difference of two. The counter
 * and I/O calls report failure as -1, while open_raw_port ends the process through die.
 */
#define _GNU_SOURCE
#include "bench_common.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int64_t clock_ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t monotonic_ns(void)
{
    return clock_ns(CLOCK_MONOTONIC);
}

int64_t thread_cpu_ns(void)
{
    return clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

int instruction_counter_open(int user_only)
{
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = user_only != 0;
    attr.exclude_hv = user_only != 0;
    /* Pid 0 with CPU -1 follows the calling thread on whichever CPU it runs. Counting starts at
       once because attr.disabled stays 0. */
    return (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

int64_t instruction_counter_read(int counter)
{
    uint64_t count;
    /* The -1 of a failed open is answered with -1 here, so callers can pass it on unchecked. */
    if (counter < 0 || read(counter, &count, sizeof count) != (ssize_t)sizeof count)
        return -1;
    return (int64_t)count;
}

pid_t current_tid(void)
{
    return (pid_t)syscall(SYS_gettid);
}

ssize_t timed_read(int fd, void* buffer, size_t length, int timeout_ms)
{
    int64_t deadline = monotonic_ns() + (int64_t)timeout_ms * 1000000;
    size_t got = 0;
    while (got < length) {
        int64_t left = deadline - monotonic_ns();
        if (left <= 0)
            break;
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(fd, &rset);
        /* With 2500000 ns left this is 0 s and 2500 us. A rest under 1000 ns becomes zero, so
           select only polls until the deadline passes. */
        struct timeval tv = {left / 1000000000, (left % 1000000000) / 1000};
        int ready = select(fd + 1, &rset, NULL, NULL, &tv);
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue;
        ssize_t n = read(fd, (char*)buffer + got, length - got);
        if (n < 0)
            return -1;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

int write_all(int fd, const void* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, (const char*)buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        /* After 5 of 8 bytes, the next turn writes the remaining 3. */
        done += (size_t)n;
    }
    return 0;
}

int open_raw_port(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        die(path);
    struct termios tio;
    if (tcgetattr(fd, &tio) < 0)
        die("tcgetattr");
    cfmakeraw(&tio);
    /* With VMIN and VTIME 0 a read returns at once, even with nothing, which leaves the waiting to
       select in timed_read. */
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) < 0)
        die("tcsetattr");
    return fd;
}

void die(const char* what)
{
    fprintf(stderr, "%s: %s\n", what, strerror(errno));
    exit(2);
}
