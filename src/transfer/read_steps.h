// The steps every read of a port is made of, shared by the timed reads
// (transfer/read.cpp) and the reads for protocols (transfer/line_reads.cpp):
// the wait for input within a deadline that a close can end, the read of what
// is there, and what a read that failed after it stored bytes answers; and
// the hold of the monitor's data event for the length of a read.
#ifndef VELK_TRANSFER_READ_STEPS_H
#define VELK_TRANSFER_READ_STEPS_H

#include <jni.h>
#include <sys/types.h>

#include "base/clock.h"
#include "base/syscall_guards.h"
#include "record/port_calls.h"

// Holds back the data-available event of the port's monitor for the length
// of one read, so the monitor does not announce bytes the reader is taking,
// and tells it at the end how many bytes the read took. Only the monitor
// whose handle the object's "eis" holds is held; "eis" is read (handle_of)
// only while a monitor of the port runs.
class DataEventHold {
public:
    template <typename HandleOf>
    DataEventHold(port_reads* reads, HandleOf handle_of) : reads_(holds(reads, handle_of) ? reads : nullptr)
    {
        if (reads_)
            reads_->in_progress.fetch_add(1, std::memory_order_acq_rel);
    }
    ~DataEventHold()
    {
        if (!reads_)
            return;
        // Before the hold ends: a monitor that sees no read in progress sees what it took.
        reads_->bytes_taken.fetch_add(taken_, std::memory_order_release);
        reads_->in_progress.fetch_sub(1, std::memory_order_acq_rel);
    }
    DataEventHold(const DataEventHold&) = delete;
    DataEventHold& operator=(const DataEventHold&) = delete;
    void took(ssize_t bytes)
    {
        if (bytes > 0)
            taken_ += static_cast<unsigned int>(bytes);
    }

private:
    template <typename HandleOf>
    static bool holds(const port_reads* reads, HandleOf handle_of)
    {
        jint running = reads ? reads->monitor_handle.load(std::memory_order_acquire) : 0;
        return running != 0 && handle_of() == running;
    }

    port_reads* reads_;
    unsigned int taken_ = 0;
};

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
    // non-blocking while it waits for room (record/port_calls.h). A read of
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
