// The monitor's pass: a wait of at most a millisecond that input ends, then
// the detectors, which compare the port's state with the monitor's snapshots
// and call "sendEvent" for each change. An idle port is polled for as long as
// the program runs, so a pass allocates nothing, does no JNI look-up, and
// makes only the system calls its detectors need: on a pty, whose driver has
// no modem lines, an idle pass is its wait alone.
#include "base/clock.h"
#include "base/input_wait.h"
#include "base/trace.h"
#include "events/monitor.h"
#include "record/port_calls.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The longest wait of a pass.
constexpr suseconds_t PASS_US = 1000;

}  // namespace

// The pass's wait (wait_for_news): an epoll set with the port,
// edge-triggered, so that only input arriving after the last wait ends it.
// Without it (no descriptor left) the pass waits in select.
void PortMonitor::make_input_watch()
{
    input_watch_ = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event port = {};
    port.events = EPOLLIN | EPOLLET;
    port.data.fd = fd_;
    if (input_watch_ >= 0 && epoll_ctl(input_watch_, EPOLL_CTL_ADD, fd_, &port) == 0)
        return;
    report("no epoll set; the passes wait in select\n");
    close_input_watch();
}

void PortMonitor::close_input_watch()
{
    if (input_watch_ >= 0)
        close(input_watch_);
    input_watch_ = -1;
}

// The pass's wait, at most *wait: input that arrives ends it. In the epoll
// set the port is edge-triggered, so bytes that were there at the previous
// wait, announced or held back, do not end it: a port with bytes left unread
// costs a pass per millisecond, not a spinning core, and what arrives behind
// them, such as the rest of a frame or a reply to what the reader sent, ends
// the wait when it comes. Answers as select does, and leaves in *wait the
// time not waited.
int PortMonitor::wait_for_news(struct timeval* wait, long long start_us)
{
    if (input_watch_ < 0) {
        fd_set input;
        arm_input_set(&input, fd_);
        return blocking_request(fd_, [this, &input, wait] { return wait_for_input(fd_, &input, wait); });
    }
    return blocking_request(fd_, [this, wait, &start_us] { return wait_for_watch(input_watch_, wait, &start_us); });
}

// A wait that did not wait (a failed one; in select, a port readable with
// bytes left unread or nothing to read, as after a hang-up) is followed by
// the rest of its time-out: a broken port costs a pass per millisecond and
// never a spinning core.
void PortMonitor::finish_pass(int found, const struct timeval& left)
{
    bool waited = found == 0 || (found > 0 && input_watch_ >= 0);
    if (!waited)
        pause_microseconds(fd_, static_cast<long>(left.tv_sec) * 1000000 + left.tv_usec);
}

// A pass starts with its wait; an idle pass reads the clock once.
void PortMonitor::run_pass()
{
    long long start_us = monotonic_microseconds();
    struct timeval wait = {0, PASS_US};
    int found = wait_for_news(&wait, start_us);
    if (found < 0 && errno == EINTR)
        return;  // the port is closing
    if (found > 0 && !stopping() && pacing_.unread_bytes_wait(bytes_taken())) {
        long long pause_us = pacing_.unread_bytes_pause_us(bytes_taken(), monotonic_microseconds());
        pause_microseconds(fd_, static_cast<long>(pause_us));
    }
    pacing_.pass_started(start_us);
    pass_events_ = 0;
    if (found >= 0)
        detect_events(found > 0);
    finish_pass(found, wait);
}

// Once the port is hung up, every request would fail: the pass only tells
// of the hang-up, until it has been told.
void PortMonitor::detect_events(bool input_seen)
{
    if (hung_up_) {
        report_hang_up();
        return;
    }
    if (!check_line_status()) {
        if (input_was_hang_up(input_seen))
            report_hang_up();
        return;
    }
    if (has_counters_)
        check_error_counters();
    check_modem_lines();
    if (!count_waiting_bytes(input_seen)) {
        if (input_was_hang_up(input_seen))
            report_hang_up();
        return;
    }
    if (data_event_wanted() && pacing_.data_event_due())
        send_data_event();
}
