// The close that waits for the calls in flight on its port. A wake signal
// (record/wake_signal.h) ends the waits already under way in the kernel, and
// dup2 points the number at the read end of a pipe whose write end is
// closed, so that every later request on it reads end of file or fails
// (writes: EBADF; terminal requests: ENOTTY) and none blocks. A thread that
// the signal cannot reach waits in slices and sees the close after one. The
// waits that would go on after an interruption ask port_closing first.
//
// The weak reference to the owner is deleted only with the record, by
// whoever frees it, outside every lock.
#include "record/port_close.h"

#include "base/clock.h"
#include "lock/lock.h"
#include "record/port_calls.h"
#include "record/port_record.h"
#include "record/wake_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The read end of a pipe without a writer, made once by the first open, so
// that a close never needs a free descriptor.
int end_of_file_fd GUARDED_BY(table_lock) = -1;

// How long nativeClose waits for the calls of other threads, and for a
// driver change under way. Calls of the library leave within milliseconds of
// the signal (or of a slice); one still in flight after this is held by a
// driver that ignores signals, or in a request that takes that long (a USB
// control transfer that stalls ends after 5 s).
constexpr long CLOSE_WAIT_MS = 2000;
constexpr useconds_t CLOSE_POLL_US = 1000;
// A thread that took the signal just before its wait began (a wait made of
// several requests, as in a driver emulated in user space) is signalled
// again after this many polls. A thread that blocks the signal is not
// signalled at all: the signals would only queue up on it.
constexpr int POLLS_PER_SIGNAL = 20;

// The record leaves the table before its number is closed: a port opened
// next may get the number at once.
void release_descriptor(open_port* port)
{
    {
        Hold hold(table_lock);
        unlist(port);
    }
    close(port->fd);
    unlock_device(port->lock_name.c_str(), port->kernel_lock, port->pid);
}

// The number is pointed at the read end of a pipe without a writer: it
// reads as end of file, select reports it readable, a write fails with
// EBADF, and no signal (SIGPIPE) is raised. The port's open file is let go
// here, unless a system call in flight still holds it.
void point_at_end_of_file(int fd)
{
    int end;
    {
        Hold hold(table_lock);
        end = end_of_file_fd;
    }
    if (end >= 0)
        dup2(end, fd);
}

bool signalled_before(const port_call_link* holders, const port_call_link* call) REQUIRES(table_lock)
{
    for (const port_call_link* other = holders; other != call; other = other->next)
        if (pthread_equal(other->thread.thread, call->thread.thread))
            return true;
    return false;
}

// Wakes each other thread with a call in flight once.
void wake_other_threads(const open_port* port) REQUIRES(table_lock)
{
    pthread_t self = pthread_self();
    for (const port_call_link* call = port->holders; call; call = call->next) {
        if (pthread_equal(call->thread.thread, self) || signalled_before(port->holders, call))
            continue;
        if (wake(call->thread) == Wake::no_signal_left)
            return;  // the calls see the close after a slice
    }
}

// The wait of a close until only the closer's own calls hold the port,
// putting the driver back as soon as no change holds it (and only then
// pointing the number at the end-of-file descriptor: the driver is put back
// while the number is still the device).
class CallsWait {
public:
    CallsWait(open_port* port, driver_undo undo) : port_(port), undo_(undo), start_(GetTickCount()) {}
    // Fails with EBUSY after the bound, with what is left handed to the last
    // call out.
    Status run();

private:
    enum class Round { calls_left, go_on, gave_up };
    Round round(int number) REQUIRES(table_lock);

    open_port* port_;
    driver_undo undo_;
    long start_;
    bool driver_back_ = false;
};

Status CallsWait::run()
{
    for (int number = 0;; ++number) {
        if (!driver_back_ && (driver_back_ = try_put_driver_back(port_, undo_).ok()))
            point_at_end_of_file(port_->fd);
        Round outcome;
        {
            Hold hold(table_lock);
            outcome = round(number);
        }
        if (outcome == Round::calls_left)
            break;
        if (outcome == Round::gave_up)
            return Status::failed(EBUSY);
        usleep(CLOSE_POLL_US);
    }
    if (!driver_back_)
        put_driver_back(port_, undo_);
    return Status::done();
}

// Past the bound, the last call out closes the port, putting the driver
// back first unless that was done.
CallsWait::Round CallsWait::round(int number)
{
    if (port_->calls == calls_of_this_thread(port_))
        return Round::calls_left;
    if (ticks_since(start_) >= CLOSE_WAIT_MS) {
        port_->close_on_leave = true;
        port_->undo_on_leave = driver_back_ ? nullptr : undo_;
        return Round::gave_up;
    }
    if (number % POLLS_PER_SIGNAL == 0)
        wake_other_threads(port_);
    return Round::go_on;
}

// The close proper, on the port that the closer's own call holds. Fails
// with EBADF, touching nothing, when another close of the port began first.
Status close_port(open_port* port, driver_undo undo)
{
    {
        Hold hold(table_lock);
        if (is_closing(port))
            return Status::failed(EBADF);
        port->closing.store(true, std::memory_order_release);
    }
    // New calls are refused from here on; a change under way ends first.
    if (!CallsWait(port, undo).run())
        return Status::done();  // the last call out closes
    release_descriptor(port);
    Hold hold(table_lock);
    port->released = true;  // the closer's own call, which leaves later, frees it
    return Status::done();
}

}  // namespace

last_call_duty duty_of_last_call(const open_port* port)
{
    if (port->close_on_leave)
        return {last_call_duty::close_and_free, port->undo_on_leave};
    // Else the close, still waiting, frees it.
    return {port->released ? last_call_duty::free : last_call_duty::nothing, nullptr};
}

void carry_out(JNIEnv* env, open_port* port, const last_call_duty& duty)
{
    if (duty.what == last_call_duty::close_and_free) {
        if (duty.undo_first)
            put_driver_back(port, duty.undo_first);
        release_descriptor(port);
    }
    if (duty.what != last_call_duty::nothing)
        free_record(env, port);
}

Status make_end_of_file_descriptor()
{
    if (end_of_file_fd >= 0)
        return Status::done();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Status::from_errno();
    close(ends[1]);
    end_of_file_fd = ends[0];
    return Status::done();
}

Status close_owned_port(JNIEnv* env, jobject owner, driver_undo undo)
{
    PortCall by_descriptor(env, owner);
    if (by_descriptor)
        return close_port(by_descriptor.record(), undo);
    PortCall latest(env, owner, 0, false, latest_open_record);
    return latest ? close_port(latest.record(), undo) : Status::failed(EBADF);
}
