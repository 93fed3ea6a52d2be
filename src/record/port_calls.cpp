// The table of open ports, the calls in flight on them, and the close that
// waits for those calls. Blocking system calls on a descriptor hold the open
// file, not the number: closing the number neither wakes them nor keeps the
// next open from getting it, and a call that then goes on (a read's next
// select and read, a monitor's next request) acts on whatever device the
// number belongs to by then. So the number stays this port's until its calls
// have left.
//
// How a close ends the calls in flight: a signal whose handler does nothing
// (record/wake_signal.h) ends the waits already under way in the kernel, and
// dup2 points the number at the read end of a pipe whose write end is
// closed, so that every later request on it reads end of file or fails
// (writes: EBADF; terminal requests: ENOTTY) and none blocks. A thread that
// the signal cannot reach waits in slices and sees the close after one. The
// waits that would go on after an interruption ask port_closing first.
//
// No JNI call is made while the table's lock (or a record's changes lock) is
// held: the owner test runs after the lock is let go, on a record that the
// call's own entry (its place among the calls in flight) keeps alive, and the
// weak reference to the owner is deleted only with the record, by whoever
// frees it, outside every lock.
#include "record/port_calls.h"

#include "base/clock.h"
#include "base/linked_list.h"
#include "base/syscall_guards.h"
#include "bridge/port_object.h"
#include "lock/lock.h"
#include "record/wake_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <string>

struct open_port {
    jweak owner = nullptr;              // the object that opened the port; deleted with the record
    unsigned long serial = 0;           // never reused: tells a record from a later one at its address
    int fd = 0;
    std::string lock_name;
    std::string kernel_lock;
    int pid = 0;
    std::atomic<bool> closing {false};  // read without the table's lock by the calls in flight
    int calls = 0;                      // calls holding the port, a PortCall or its owner test
    bool close_on_leave = false;        // the close gave up waiting: the last call out closes
    bool undo_on_leave = false;         // ... and, a change holding the driver, puts it back first
    driver_undo undo = nullptr;         // the close's, for the last call out
    bool released = false;              // closed and unlocked: the last call out frees the record
    port_call_link* holders = nullptr;
    event_info_struct* monitor = nullptr;
    port_reads reads;
    // Guards changes and changes_closed: one driver change at a time, and
    // none after the driver was put back. Taken without the table's lock, and
    // held across the driver requests of one change; the exit hook takes it
    // under the table's lock, with a bound.
    std::timed_mutex changes_lock;
    driver_changes changes;
    bool changes_closed = false;
    // Writers waiting in slices on a non-blocking open file (NonBlockingWrites).
    std::mutex nonblocking_lock;
    int nonblocking_writers = 0;
    open_port* next = nullptr;
};

namespace {

// Guards the table: open_ports, next_serial, the end-of-file descriptor,
// every record's members but changes, the non-blocking writers and closing
// (written under it and read without it), and the holder links (next, prev)
// of every call. Held for bookkeeping only, never across a JNI call or a
// system call that can block; a close signals the threads of its calls under
// it (a thread cannot leave its call, and end, meanwhile), reading their
// signal masks from /proc. A record stays listed until its number is closed,
// so that the exit hook reaches a closing port whose driver is not yet back.
std::timed_mutex table_lock;
using table_guard = std::lock_guard<std::timed_mutex>;
open_port* open_ports = nullptr;
unsigned long next_serial = 0;
// The read end of a pipe without a writer, made once by the first open, so
// that a close never needs a free descriptor.
int end_of_file_fd = -1;

// The calls of this thread, innermost first (a monitor's callback may read
// the port, a drain's event may close it).
thread_local port_call_link* innermost_call = nullptr;
thread_local pid_t own_tid = 0;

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

pid_t this_thread_id()
{
    if (own_tid == 0)
        own_tid = static_cast<pid_t>(syscall(SYS_gettid));
    return own_tid;
}

bool shared_closing(const open_port* port)
{
    return port->closing.load(std::memory_order_acquire);
}

// The open (not closing) record of descriptor fd, if its serial is below
// `below`. Under the table's lock.
open_port* open_record_of(int fd, unsigned long below)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->fd == fd && !shared_closing(port))
            return port->serial < below ? port : nullptr;
    return nullptr;
}

// The open record of the highest serial below `below`, whatever its
// descriptor: the owner test takes them from the latest down. Under the
// table's lock.
open_port* latest_open_record(int, unsigned long below)
{
    open_port* latest = nullptr;
    for (open_port* port = open_ports; port; port = port->next)
        if (!shared_closing(port) && port->serial < below && (!latest || port->serial > latest->serial))
            latest = port;
    return latest;
}

open_port* find_serial(unsigned long serial)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->serial == serial)
            return port;
    return nullptr;
}

void unlist(open_port* port)
{
    open_port** at = &open_ports;
    while (*at && *at != port)
        at = &(*at)->next;
    if (*at)
        *at = port->next;
}

int calls_of_this_thread(const open_port* port)
{
    int own = 0;
    for (const port_call_link* call = innermost_call; call; call = call->outer)
        if (call->port == port)
            ++own;
    return own;
}

// Under the lock.
void join(port_call_link* call, open_port* port)
{
    ++port->calls;
    call->port = port;
    call->serial = port->serial;
    call->fd = port->fd;
    list_push_front(port->holders, call);
}

enum class LastOut { nothing, close_and_free, free };

// Under the lock. What the call must do with the port once it has left.
LastOut leave(port_call_link* call)
{
    open_port* port = call->port;
    call->port = nullptr;
    list_unlink(port->holders, call);
    if (--port->calls > 0 || !shared_closing(port))
        return LastOut::nothing;
    if (port->close_on_leave)
        return LastOut::close_and_free;
    return port->released ? LastOut::free : LastOut::nothing;  // else the close, still waiting, frees it
}

// Puts the driver back unless that was done (by the close or the exit
// hook), and refuses later changes. The caller holds changes_lock.
void put_back_held(open_port* port, driver_undo undo)
{
    if (!port->changes_closed)
        undo(port->fd, &port->changes);
    port->changes_closed = true;
}

// False, touching nothing, while a change holds the driver.
bool try_put_driver_back(open_port* port, driver_undo undo)
{
    std::unique_lock<std::timed_mutex> hold(port->changes_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return false;
    put_back_held(port, undo);
    return true;
}

// Once no call is left: a change has ended, and the exit hook holds the lock
// for a bounded time only.
void put_driver_back(open_port* port, driver_undo undo)
{
    std::lock_guard<std::timed_mutex> hold(port->changes_lock);
    put_back_held(port, undo);
}

// The record leaves the table before its number is closed: a port opened
// next may get the number at once.
void release_descriptor(open_port* port)
{
    {
        table_guard hold(table_lock);
        unlist(port);
    }
    close(port->fd);
    unlock_device(port->lock_name.c_str(), port->kernel_lock, port->pid);
}

// By the last of the close and its calls, with that thread's environment.
void free_record(JNIEnv* env, open_port* port)
{
    env->DeleteWeakGlobalRef(port->owner);
    delete port;
}

// The number is pointed at the read end of a pipe without a writer: it
// reads as end of file, select reports it readable, a write fails with
// EBADF, and no signal (SIGPIPE) is raised. The port's open file is let go
// here, unless a system call in flight still holds it.
void point_at_end_of_file(int fd)
{
    int end;
    {
        table_guard hold(table_lock);
        end = end_of_file_fd;
    }
    if (end >= 0)
        dup2(end, fd);
}

bool make_end_of_file_fd()
{
    if (end_of_file_fd >= 0)
        return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    close(ends[1]);
    end_of_file_fd = ends[0];
    return true;
}

bool signalled_before(const open_port* port, const port_call_link* call)
{
    for (const port_call_link* other = port->holders; other != call; other = other->next)
        if (pthread_equal(other->thread, call->thread))
            return true;
    return false;
}

// Signals each other thread with a call in flight once, unless it blocks
// the signal (it would only queue there, and come as a stray EINTR later).
// The signal is looked at before each sending: one whose action is no longer
// the library's would end the process. Under the table's lock.
void wake_other_threads(open_port* port)
{
    pthread_t self = pthread_self();
    for (const port_call_link* call = port->holders; call; call = call->next) {
        if (pthread_equal(call->thread, self) || signalled_before(port, call))
            continue;
        int signal = wake_signal_to_send();
        if (!signal)
            return;  // none left: the calls see the close after a slice
        if (!thread_blocks(call->tid, signal))
            pthread_kill(call->thread, signal);
    }
}

// Waits until only this thread's own calls hold the port, putting the driver
// back as soon as no change holds it (and only then pointing the number at
// the end-of-file descriptor: the driver is put back while the number is
// still the device). False after the bound, with what is left handed to the
// last call out.
bool wait_for_calls(open_port* port, driver_undo undo)
{
    long start = GetTickCount();
    bool driver_back = false;
    for (int round = 0;; ++round) {
        if (!driver_back && (driver_back = try_put_driver_back(port, undo)))
            point_at_end_of_file(port->fd);
        {
            table_guard hold(table_lock);
            if (port->calls == calls_of_this_thread(port))
                break;
            if (ticks_since(start) >= CLOSE_WAIT_MS) {
                port->close_on_leave = true;
                port->undo_on_leave = !driver_back;
                return false;
            }
            if (round % POLLS_PER_SIGNAL == 0)
                wake_other_threads(port);
        }
        usleep(CLOSE_POLL_US);
    }
    if (!driver_back)
        put_driver_back(port, undo);
    return true;
}

// Leaves the call's port; the last out of a closing port frees it, and
// first closes it when the close had given up on it.
void leave_port(JNIEnv* env, port_call_link* call)
{
    open_port* port = call->port;
    LastOut last;
    {
        table_guard hold(table_lock);
        last = leave(call);
    }
    if (last == LastOut::close_and_free) {
        if (port->undo_on_leave)
            put_driver_back(port, port->undo);
        release_descriptor(port);
    }
    if (last != LastOut::nothing)
        free_record(env, port);
}

// Out of line: a caller in this file that makes a PortCall would otherwise
// see its own call stored in the thread's list, which GCC's dangling-pointer
// check takes for a leak (the destructor takes it out again).
[[gnu::noinline]] void make_innermost(port_call_link* call)
{
    call->outer = innermost_call;
    innermost_call = call;
}

port_call_link* this_threads_call(int fd)
{
    for (port_call_link* call = innermost_call; call; call = call->outer)
        if (call->fd == fd)
            return call;
    return nullptr;
}

// The close proper, on the port that `call` (the closer's own) holds. False
// when another close of the port began first.
bool close_port(open_port* port, driver_undo undo)
{
    {
        table_guard hold(table_lock);
        if (shared_closing(port))
            return false;
        port->closing.store(true, std::memory_order_release);
        port->undo = undo;
    }
    // New calls are refused from here on; a change under way ends first.
    if (!wait_for_calls(port, undo))
        return true;  // the last call out closes
    release_descriptor(port);
    table_guard hold(table_lock);
    port->released = true;  // the closer's own call, which leaves later, frees it
    return true;
}

}  // namespace

PortCall::PortCall(JNIEnv* env, jobject jobj) : PortCall(env, jobj, 0, true, open_record_of) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd) : PortCall(env, jobj, fd, false, open_record_of) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd, bool fd_from_object, candidate_finder candidate)
    : link_{fd, nullptr, 0, false, pthread_self(), 0, nullptr, nullptr, nullptr}, env_(env), jobj_(jobj),
      object_(env, jobj)
{
    if (fd_from_object)
        link_.fd = object_.descriptor();
    if (link_.fd > 0 || candidate != open_record_of)  // no open record has a number below 1
        enter(env, jobj, candidate);
    if (!link_.port) {
        errno = EBADF;
        return;
    }
    make_innermost(&link_);
}


// The entry holds the record while IsSameObject runs without the table's
// lock: a close meanwhile waits for it (it leaves within microseconds), and
// the record outlives it. An entry that is not the owner's leaves again.
void PortCall::enter(JNIEnv* env, jobject jobj, candidate_finder candidate)
{
    link_.tid = this_thread_id();
    int fd = link_.fd;
    for (unsigned long below = ULONG_MAX;;) {
        open_port* port;
        {
            table_guard hold(table_lock);
            port = candidate(fd, below);
            if (!port)
                return;
            join(&link_, port);
        }
        if (env->IsSameObject(port->owner, jobj))
            return;
        below = link_.serial;
        leave_port(env, &link_);
        link_.serial = 0;
        link_.fd = fd;
    }
}

PortCall::~PortCall()
{
    if (!link_.port && !link_.serial)
        return;  // refused
    KeepErrno kept;  // callers report the errno of their last request
    innermost_call = link_.outer;
    if (link_.port)
        leave_port(env_, &link_);  // else its port closed while it was out for a callback
}

int PortCall::timeout()
{
    if (!timeout_read_) {
        timeout_ = object_.int_field(PortField::timeout);
        timeout_read_ = true;
    }
    return timeout_;
}

jint PortCall::monitor_handle()
{
    if (!handle_read_) {
        handle_ = object_.int_field(PortField::eis);
        handle_read_ = true;
    }
    return handle_;
}

port_reads* PortCall::reads() const
{
    return link_.port ? &link_.port->reads : nullptr;
}

void PortCall::attach_monitor(event_info_struct* eis, jint handle)
{
    table_guard hold(table_lock);
    if (!link_.port)
        return;
    link_.port->monitor = eis;
    link_.port->reads.monitor_handle.store(handle, std::memory_order_release);
}

void PortCall::detach_monitor(event_info_struct* eis)
{
    table_guard hold(table_lock);
    if (!link_.port || link_.port->monitor != eis)
        return;  // a later monitor of the port may have taken its place
    link_.port->monitor = nullptr;
    link_.port->reads.monitor_handle.store(0, std::memory_order_release);
}

CallbackWindow::CallbackWindow(JNIEnv* env, int fd) : env_(env), call_(this_threads_call(fd))
{
    if (!call_ || !call_->port) {
        call_ = nullptr;
        return;
    }
    leave_port(env_, call_);
}

CallbackWindow::~CallbackWindow()
{
    if (!call_)
        return;
    KeepErrno kept;
    table_guard hold(table_lock);
    open_port* port = find_serial(call_->serial);
    if (port && !shared_closing(port))
        join(call_, port);
    else
        call_->lost = true;
}

DriverChangesHold::DriverChangesHold(const PortCall& call) : port_(call.record()), changes_(nullptr)
{
    if (!port_) {
        errno = EBADF;
        return;
    }
    port_->changes_lock.lock();
    // A close that waits for this lock puts the driver back next.
    if (port_->changes_closed || shared_closing(port_)) {
        errno = EBADF;
        return;
    }
    changes_ = &port_->changes;
}

DriverChangesHold::~DriverChangesHold()
{
    if (port_)
        port_->changes_lock.unlock();
}

NonBlockingWrites::NonBlockingWrites(const PortCall& call, bool wanted) : port_(wanted ? call.record() : nullptr)
{
    if (!port_)
        return;
    std::lock_guard<std::mutex> hold(port_->nonblocking_lock);
    if (port_->nonblocking_writers == 0) {
        int flags = fcntl(port_->fd, F_GETFL);
        if (flags < 0 || fcntl(port_->fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            port_ = nullptr;
            return;
        }
    }
    ++port_->nonblocking_writers;
}

// The last writer makes the open file blocking again, unless the port is
// closing: the number may be the end-of-file descriptor by then.
NonBlockingWrites::~NonBlockingWrites()
{
    if (!port_)
        return;
    KeepErrno kept;
    std::lock_guard<std::mutex> hold(port_->nonblocking_lock);
    if (--port_->nonblocking_writers > 0 || shared_closing(port_))
        return;
    int flags = fcntl(port_->fd, F_GETFL);
    if (flags >= 0)
        fcntl(port_->fd, F_SETFL, flags & ~O_NONBLOCK);
}

port_reads* reads_of_this_threads_call(int fd)
{
    const port_call_link* call = this_threads_call(fd);
    return call && call->port ? &call->port->reads : nullptr;
}

bool port_closing(int fd)
{
    const port_call_link* call = this_threads_call(fd);
    if (!call)
        return false;
    return call->lost || (call->port && shared_closing(call->port));
}

bool register_open_port(JNIEnv* env, jobject owner, const port_facts& facts)
{
    open_port* port = new (std::nothrow) open_port;
    if (!port) {
        errno = ENOMEM;
        return false;
    }
    port->fd = facts.fd;
    port->pid = facts.pid;
    port->changes = facts.changes;
    try {
        port->lock_name = facts.lock_name;
        port->kernel_lock = facts.kernel_lock;
    } catch (const std::bad_alloc&) {
        delete port;
        errno = ENOMEM;
        return false;
    }
    port->owner = env->NewWeakGlobalRef(owner);
    if (!port->owner) {
        env->ExceptionClear();
        delete port;
        errno = ENOMEM;
        return false;
    }
    {
        table_guard hold(table_lock);
        if (make_end_of_file_fd()) {
            port->serial = ++next_serial;
            port->next = open_ports;
            open_ports = port;
            return true;
        }
    }
    KeepErrno kept;
    free_record(env, port);
    return false;
}

bool close_owned_port(JNIEnv* env, jobject owner, driver_undo undo)
{
    PortCall by_descriptor(env, owner);
    if (by_descriptor)
        return close_port(by_descriptor.record(), undo);
    PortCall latest(env, owner, 0, false, latest_open_record);
    return latest && close_port(latest.record(), undo);
}

MonitorRequest ask_monitor_to_end(JNIEnv* env, jobject owner, void (*ask)(event_info_struct* monitor))
{
    PortCall call(env, owner);
    if (!call)
        return MonitorRequest::no_port;
    table_guard hold(table_lock);
    event_info_struct* monitor = call.record()->monitor;
    if (!monitor)
        return MonitorRequest::not_started;
    ask(monitor);
    return MonitorRequest::asked;
}

void undo_driver_changes_of_open_ports(driver_undo undo, std::chrono::steady_clock::time_point give_up)
{
    std::unique_lock<std::timed_mutex> hold(table_lock, give_up);
    if (!hold.owns_lock())
        return;
    for (open_port* port = open_ports; port; port = port->next) {
        std::unique_lock<std::timed_mutex> changes(port->changes_lock, give_up);
        if (changes.owns_lock())
            put_back_held(port, undo);
    }
}
