// The waits for input of the timed reads and the event monitor.
#ifndef VELK_BASE_INPUT_WAIT_H
#define VELK_BASE_INPUT_WAIT_H

#include <sys/select.h>
#include <sys/time.h>

// Empties `set` and puts fd in it when select can hold fd.
void arm_input_set(fd_set* set, int fd);
// Waits until fd is readable or *timeout has passed (nullptr: no limit):
// select on `armed_set` (made by arm_input_set), or poll for a descriptor
// select cannot hold. Answers as select does and, as Linux select does,
// leaves in *timeout the part of it not waited.
int wait_for_input(int fd, fd_set* armed_set, struct timeval* timeout);
// Waits until the epoll set `watch` reports a descriptor or *timeout has
// passed; *start_us is the monotonic time (monotonic_microseconds) the wait
// began at. After a failure *timeout holds the part not waited, as select
// leaves it, and *start_us the time the wait ended, so that a wait made
// again (after EINTR) goes on from there; a wait that did not fail reads no
// clock. Answers as epoll_wait does.
int wait_for_watch(int watch, struct timeval* timeout, long long* start_us);

#endif
