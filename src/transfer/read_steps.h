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
#include "events/event_record.h"

// Holds back the data-available event of the port's monitor for the length
// of one read, so the monitor does not announce bytes the reader is taking.
class DataEventHold {
public:
    DataEventHold(jint handle, int fd) : handle_(handle), fd_(fd), held_(handle && begin_read_hold(handle, fd))
    {
    }
    ~DataEventHold()
    {
        if (!held_)
            return;
        KeepErrno kept;  // the caller reports the read's errno
        end_read_hold(handle_, fd_, took_bytes_);
    }
    DataEventHold(const DataEventHold&) = delete;
    DataEventHold& operator=(const DataEventHold&) = delete;
    // The monitor announces bytes that arrive after these at once.
    void took(ssize_t bytes) { took_bytes_ = took_bytes_ || bytes > 0; }

private:
    jint handle_;
    int fd_;
    bool held_;
    bool took_bytes_ = false;
};

// Whether a read whose longest wait is `longest_wait_us` (negative: no
// limit) waits in slices, looking at its port's closing mark after each:
// only on a thread that blocks the signal a close wakes threads with, and
// only for a wait longer than a slice.
bool waits_in_slices(long long longest_wait_us);
// Waits until fd is readable or *wait has passed (null: no limit), and
// leaves in *wait the time not waited. Answers as select does, and 0 when
// the port began to close between two slices.
int wait_readable(int fd, struct timeval* wait, bool in_slices);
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
