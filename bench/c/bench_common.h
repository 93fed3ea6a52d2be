/* Helpers shared by the benchmark's far end and its raw C references. */
#ifndef VELK_BENCH_COMMON_H
#define VELK_BENCH_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* CLOCK_MONOTONIC in nanoseconds: the clock of Java's System.nanoTime. */
int64_t monotonic_ns(void);

/* CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID) in nanoseconds. */
int64_t thread_cpu_ns(void);

/* A counter of the instructions the calling thread retires from now on, in
   user space only or in user space and the kernel: its descriptor, or -1
   where there is none. */
int instruction_counter_open(int user_only);

/* The count so far, or -1. */
int64_t instruction_counter_read(int counter);

/* The kernel id of the calling thread. */
pid_t current_tid(void);

/* Reads up to length bytes, waiting in select at most timeout_ms in all,
   as a timed serial read does. Returns the count read, or -1 on failure. */
ssize_t timed_read(int fd, void* buffer, size_t length, int timeout_ms);

/* Writes all bytes, going on after partial and interrupted writes. 0 or -1. */
int write_all(int fd, const void* buffer, size_t length);

/* Opens a pty slave read-write without making it the controlling terminal
   and puts it into raw mode. Exits the program on failure. */
int open_raw_port(const char* path);

/* Prints a message with errno's text to stderr and exits with status 2. */
__attribute__((noreturn)) void die(const char* what);

#endif
