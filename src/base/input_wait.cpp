// The waits for input: select where it can hold the descriptor, else poll;
// and the wait on an epoll set.
#include "base/input_wait.h"

#include "base/clock.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>

namespace {

// poll counts whole milliseconds; rounding up keeps a wait from ending early.
int poll_milliseconds(const struct timeval* timeout)
{
    if (!timeout)
        return -1;
    long long us = static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
    return static_cast<int>((us + 999) / 1000);
}

// A wait of whole milliseconds, given *timeout (nullptr: no limit), that
// leaves in *timeout the part not waited, as select does.
template <typename Wait>
int wait_in_milliseconds(struct timeval* timeout, Wait wait)
{
    long long start = monotonic_microseconds();
    int ready = wait(poll_milliseconds(timeout));
    if (timeout) {
        long long left = static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec
            - (monotonic_microseconds() - start);
        if (left < 0)
            left = 0;
        timeout->tv_sec = left / 1000000;
        timeout->tv_usec = left % 1000000;
    }
    return ready;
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
    int ready = wait_in_milliseconds(timeout, [&port](int ms) { return poll(&port, 1, ms); });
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

int wait_for_watch(int watch, struct timeval* timeout)
{
    return wait_in_milliseconds(timeout, [watch](int ms) {
        struct epoll_event ready;
        return epoll_wait(watch, &ready, 1, ms);
    });
}
