// The waits for input: select where it can hold the descriptor, else poll;
// and the wait on an epoll set.
#include "base/input_wait.h"

#include "base/clock.h"
#include "base/syscall_guards.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>

namespace {

// poll counts whole milliseconds; rounding up keeps a wait from ending early.
int poll_milliseconds(const struct timeval* timeout)
{
    if (!timeout)
        return -1;
    return static_cast<int>((timeval_microseconds(*timeout) + 999) / 1000);
}

// What is left of *timeout once waited_us have passed, as select leaves it.
void leave_time_not_waited(struct timeval* timeout, long long waited_us)
{
    long long left = timeval_microseconds(*timeout) - waited_us;
    *timeout = microseconds_timeval(left > 0 ? left : 0);
}

// For a descriptor at or above FD_SETSIZE, which select cannot be given. A
// negative one is no open descriptor either, but poll would skip it and wait
// out the whole time, or for ever without a limit: answer as select does.
int poll_for_input(int fd, struct timeval* timeout)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd port = {fd, POLLIN, 0};
    long long start = monotonic_microseconds();
    int ready = poll(&port, 1, poll_milliseconds(timeout));
    if (timeout)
        leave_time_not_waited(timeout, monotonic_microseconds() - start);
    if (ready > 0 && (port.revents & POLLNVAL)) {
        errno = EBADF;  // as select answers for a descriptor that is not open
        return -1;
    }
    return ready;
}

}  // namespace

void arm_input_set(fd_set* set, int fd)
{
    FD_ZERO(set);
    if (fd >= 0 && fd < FD_SETSIZE)
        FD_SET(fd, set);
}

int wait_for_input(int fd, fd_set* armed_set, struct timeval* timeout)
{
    if (fd >= 0 && fd < FD_SETSIZE)
        return select(fd + 1, armed_set, nullptr, nullptr, timeout);
    return poll_for_input(fd, timeout);
}

int wait_for_watch(int watch, struct timeval* timeout, long long* start_us)
{
    struct epoll_event ready;
    int found = epoll_wait(watch, &ready, 1, poll_milliseconds(timeout));
    if (found < 0) {
        KeepErrno kept;
        long long now = monotonic_microseconds();
        leave_time_not_waited(timeout, now - *start_us);
        *start_us = now;
    }
    return found;
}
