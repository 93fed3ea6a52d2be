// The steps the timed reads share with the reads for protocols
// (transfer/line_reads.cpp): the wait for input that a close can end, and
// what a read that failed after it stored bytes answers. Both hold the
// monitor's data event (events/monitor_holds.h).
#ifndef VELK_TRANSFER_READ_STEPS_H
#define VELK_TRANSFER_READ_STEPS_H

#include <jni.h>
#include <sys/time.h>
#include <sys/types.h>

#include "base/syscall_guards.h"
#include "events/monitor_holds.h"
#include "record/port_calls.h"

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
// room (record/nonblocking_writes.h), and another reader may have taken the
// bytes.
ssize_t read_port(int fd, void* space, int room);
// Asked with errno as a failed read left it: true when the port is hung up
// for good, after the moment a pty's hang-up takes to show.
bool hung_up(int fd);
// What a read that failed after it stored `bytes` answers: their count when
// its port's close or a hang-up cut it short (the next read raises), else
// -1 with errno (EBADF for a close that came before any byte).
int cut_short(int fd, int bytes);

#endif
