// The steps the timed reads share with the reads for protocols
// (transfer/line_reads.cpp): the hold of the monitor's data event, the wait
// for input that a close can end, and what a read that failed after it
// stored bytes answers.
#ifndef VELK_TRANSFER_READ_STEPS_H
#define VELK_TRANSFER_READ_STEPS_H

#include <jni.h>
#include <sys/time.h>
#include <sys/types.h>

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

// Whether a read's waits for input go in slices, looking at the port's
// closing mark after each (record/wake_signal.h: no wake signal reaches the
// thread). Asked only once a wait has outlasted a slice: a wait that input
// ends sooner, as it does for most reads, makes no request for it.
class SlicedWaits {
public:
    // The next wait: a slice, unless it is shorter or the question, once
    // asked, said the thread's waits can be whole.
    bool next(const struct timeval* wait) const;
    // A slice passed without input.
    void slice_passed();

private:
    enum class Answer { unknown, sliced, whole };
    Answer answer_ = Answer::unknown;
};

// Waits until fd is readable or *wait has passed (null: no limit), and
// leaves in *wait the time not waited. Answers as select does, and 0 when
// the port began to close between two slices.
int wait_readable(int fd, struct timeval* wait, SlicedWaits& slices);
// One read of up to `room` bytes from port fd, made again after EINTR
// unless the port is closing. EAGAIN counts as nothing read: a writer on
// another thread may have the open file non-blocking while it waits for
// room (record/port_calls.h), and another reader may have taken the bytes.
ssize_t read_port(int fd, void* space, int room);
// Asked with errno as a failed read left it: true when the port is hung up
// for good, after the moment a pty's hang-up takes to show.
bool hung_up(int fd);
// What a read that failed after it stored `bytes` answers: their count when
// its port's close or a hang-up cut it short (the next read raises), else
// -1 with errno (EBADF for a close that came before any byte).
int cut_short(int fd, int bytes);

#endif
