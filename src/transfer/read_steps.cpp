// The steps every read of a port is made of: waits for input in slices that
// see the port's close, reads that take EINTR and EAGAIN for what they are,
// and the answer of a read that a close or a hang-up cut short.
#include "transfer/read_steps.h"

#include "base/input_wait.h"
#include "base/lost_port.h"
#include "base/trace.h"
#include "record/wake_signal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// How long a read that EIO ended waits for the kernel to finish a hang-up
// before it takes the EIO for a failure of a line that stays up.
constexpr int HANG_UP_SETTLE_MS = 20;

// A read that its port's close cut short keeps the bytes it has; with none,
// it fails as a read of a closed descriptor does.
int cut_short_by_close(int bytes)
{
    if (bytes > 0)
        return bytes;
    errno = EBADF;
    return -1;
}

}  // namespace

void PortInput::slice_passed()
{
    if (slices_ == Slices::unknown)
        slices_ = waits_in_slices_here() ? Slices::sliced : Slices::whole;
}

PortInput::Wait PortInput::wait_for_input(const Deadline& deadline)
{
    return wait_within(deadline, deadline.microseconds_left());
}

PortInput::Wait PortInput::next_pass(const Deadline& deadline)
{
    if (closing())
        return Wait::cut_short;
    long long left_us = deadline.microseconds_left();
    if (left_us == 0)
        return Wait::time_up;
    return wait_within(deadline, left_us);
}

// A pass reads the clock once: select and poll leave in the time-out what
// they did not wait, so a wait made again after a signal goes on from there.
PortInput::Wait PortInput::wait_within(const Deadline& deadline, long long left_us)
{
    for (;;) {
        bool sliced = slices_ != Slices::whole && left_us > WAKE_SLICE_US;
        struct timeval limit = {0, 0};
        struct timeval* wait = nullptr;
        if (sliced || deadline.limited()) {
            limit = microseconds_timeval(sliced ? WAKE_SLICE_US : left_us);
            wait = &limit;
        }
        int fd = fd_;
        int found = blocking_request(fd, [fd, wait] {
            fd_set ready;
            arm_input_set(&ready, fd);
            return ::wait_for_input(fd, &ready, wait);
        });
        if (found > 0)
            return Wait::readable;
        if (found < 0) {
            report("select returned -1\n");
            return Wait::cut_short;
        }
        if (!sliced || closing())
            return Wait::nothing;
        slice_passed();
        left_us = deadline.microseconds_left();
    }
}

ssize_t PortInput::read_ready(void* space, int room, const Deadline& pause_until)
{
    int fd = fd_;
    ssize_t got = blocking_request(fd, [fd, space, room] { return read(fd, space, room); });
    if (got < 0 && errno == EAGAIN)
        got = 0;
    if (got != 0)
        return got;
    if (port_is_lost(fd))
        return -1;
    long long pause_us = std::min<long long>(EMPTY_READ_PAUSE_US, pause_until.microseconds_left());
    pause_microseconds(fd, static_cast<long>(pause_us));
    return 0;
}

bool read_failure_was_hang_up(int fd)
{
    // A pty whose master closed answers reads with EIO a moment before the
    // kernel has hung it up, and only from then on does tcgetattr answer EIO
    // too; an EIO on a line that stays up (a failed transfer) is no hang-up.
    if (errno != EIO)
        return port_is_lost(fd);
    KeepErrno kept;
    for (int waited_ms = 0; waited_ms < HANG_UP_SETTLE_MS; ++waited_ms) {
        if (port_is_lost(fd))
            return true;
        pause_microseconds(fd, 1000);
    }
    return port_is_lost(fd);
}

int cut_short(int fd, int bytes)
{
    if (port_closing(fd))
        return cut_short_by_close(bytes);
    if (bytes == 0)
        return -1;
    // A close that begins while the read looks for a hang-up cuts it short too.
    return read_failure_was_hang_up(fd) || port_closing(fd) ? bytes : -1;
}
