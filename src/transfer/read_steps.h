// The steps every read of a port is made of, shared by the timed reads
// (transfer/read.cpp) and the reads for protocols (transfer/line_reads.cpp):
// the wait for input within a deadline that a close can end, the read of what
// is there, and what a read that failed after it stored bytes answers. Both
// hold the monitor's data event (events/monitor_holds.h).
#ifndef VELK_TRANSFER_READ_STEPS_H
#define VELK_TRANSFER_READ_STEPS_H

#include <jni.h>
#include <sys/types.h>

#include "base/clock.h"
#include "base/syscall_guards.h"
#include "events/monitor_holds.h"
#include "record/port_calls.h"

// The waits and reads of one read call on port fd. Where no wake signal
// reaches the thread (record/wake_signal.h) its waits go in slices that
// look at the port's closing mark after each; whether they must is asked
// only once a wait has outlasted a slice, so that a wait that input ends
// sooner, as it does for most reads, makes no request for it.
class PortInput {
public:
    explicit PortInput(int fd) : fd_(fd) {}
    PortInput(const PortInput&) = delete;
    PortInput& operator=(const PortInput&) = delete;

    enum class Wait {
        readable,
        nothing,    // the wait ran out, or the port began to close between two slices
        time_up,    // the deadline had passed before the pass
        cut_short,  // the port is closing, or the wait failed (errno as select or poll left it)
    };
    // The wait that starts a pass of a read: none once the port is closing or
    // `deadline` has passed, else a wait until the port is readable or the
    // deadline passes. A signal ends the wait only when the port is closing.
    Wait next_pass(const Deadline& deadline);
    // The wait alone, also when the deadline has passed: then it only looks.
    Wait wait_for_input(const Deadline& deadline);
    // One read of up to `room` bytes of what the driver holds, once a wait
    // found the port readable: the count, or -1 with errno. EAGAIN counts as
    // nothing read: a writer on another thread may have the open file
    // non-blocking while it waits for room (record/nonblocking_writes.h). A read of
    // nothing from a lost port answers -1 with EIO; from one that is not lost
    // (another reader took the bytes, the input was flushed) it answers 0
    // after a pause of at most EMPTY_READ_PAUSE_US, ending by `pause_until`,
    // so that the wait that follows does not spin the processor.
    ssize_t read_ready(void* space, int room, const Deadline& pause_until);
    int fd() const { return fd_; }

    static constexpr long EMPTY_READ_PAUSE_US = 1000;

private:
    bool closing() const { return port_closing(fd_); }
    // The wait, with `left_us` of the deadline already read from the clock.
    Wait wait_within(const Deadline& deadline, long long left_us);
    // A slice passed without input: from now on the waits go in slices, or whole.
    void slice_passed();

    enum class Slices { unknown, sliced, whole };
    int fd_;
    Slices slices_ = Slices::unknown;
};

// Asked with errno as a failed read left it: whether the port hung up for
// good. An EIO is given the moment a pty's hang-up takes to show, at most
// 20 ms (cut_short asks once per read); any other errno is answered at once.
bool read_failure_was_hang_up(int fd);
// What a read that failed after it stored `bytes` answers: their count when
// its port's close or a hang-up cut it short (the next read raises), else
// -1 with errno (EBADF for a close that came before any byte).
int cut_short(int fd, int bytes);

#endif
