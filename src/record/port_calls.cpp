// The table of open ports, the calls in flight on them, and the close that
// waits for those calls. Blocking system calls on a descriptor hold the open
// file, not the number: closing the number neither wakes them nor keeps the
// next open from getting it, and a call that then goes on (a read's next
// select and read, a monitor's next request) acts on whatever device the
// number belongs to by then. So the number stays this port's until its calls
// have left.
//
// How a close ends the calls in flight: dup2 points the number at the read
// end of a pipe whose write end is closed, so every later request on it reads
// end of file or fails (writes: EBADF; terminal requests: ENOTTY) and none
// blocks; a signal whose handler does nothing, installed without SA_RESTART,
// ends the waits already under way in the kernel: select and poll, a write
// held by flow control or a peer that reads nothing, tcdrain on a line that
// does not drain, a break, a pause. dup2 alone would leave those blocked, on
// the old file, for as long as the line stays stuck. A thread that blocks the
// signal is left to its own time limit. The waits that would go on after an
// interruption ask port_closing first.
#include "record/port_calls.h"

#include "base/clock.h"
#include "base/linked_list.h"
#include "base/syscall_guards.h"
#include "bridge/port_object.h"
#include "lock/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

struct open_port {
    jweak owner = nullptr;              // the object that opened the port
    unsigned long serial = 0;           // never reused: tells a record from a later one at its address
    int fd = 0;
    std::string lock_name;
    std::string kernel_lock;
    int pid = 0;
    std::atomic<bool> closing {false};  // read without the table's lock by the calls in flight
    int calls = 0;                      // PortCall objects holding the port
    bool close_on_leave = false;        // the close gave up waiting: the last call out closes
    bool released = false;              // closed and unlocked: the last call out frees the record
    port_call_link* holders = nullptr;
    event_info_struct* monitor = nullptr;
    port_reads reads;
    // Guards changes and changes_closed: one driver change at a time, and
    // none after the close put the driver back. Taken without the table's
    // lock, and held across the driver requests of one change.
    std::mutex changes_lock;
    driver_changes changes;
    bool changes_closed = false;
    open_port* next = nullptr;
};

namespace {

// Guards the table: open_ports, next_serial, the end-of-file descriptor,
// every record's members but changes (and closing, written under it and
// read without it) and the holder links (next, prev) of every call. Held for
// bookkeeping only, never across a system call that can block; a close
// signals the threads of its calls under it (a thread cannot leave its call,
// and end, meanwhile), reading their signal masks from /proc.
std::mutex table_lock;
open_port* open_ports = nullptr;
unsigned long next_serial = 0;
// The read end of a pipe without a writer, made once by the first open, so
// that a close never needs a free descriptor.
int end_of_file_fd = -1;

// The calls of this thread, innermost first (a monitor's callback may read
// the port, a drain's event may close it).
thread_local port_call_link* innermost_call = nullptr;
thread_local pid_t own_tid = 0;

// How long nativeClose waits for the calls of other threads. Calls of the
// library leave within milliseconds of the signal; one still in flight after
// this is held by a driver that ignores signals, or by a thread that blocks
// the wake signal in a request without a time limit.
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

void ignore_wake_signal(int) {}

// The real-time signals a close may wake threads with, highest first. The
// JDK uses SIGRTMAX - 2 for its own interrupts; profilers and other
// libraries take others. One whose action is still the default is nobody's.
constexpr int WAKE_SIGNAL_OFFSETS[] = {3, 4, 5, 6, 7, 8, 9, 10};

// Installs the no-op handler on the first candidate whose action is still
// SIG_DFL, without SA_RESTART so that the interrupted call returns EINTR; a
// handler another library installed meanwhile is put back at once. 0 when
// every candidate is taken: closes then rely on the end-of-file descriptor
// and their bound.
int choose_wake_signal()
{
    for (int offset : WAKE_SIGNAL_OFFSETS) {
        int signal = SIGRTMAX - offset;
        if (signal <= SIGRTMIN)
            break;
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = ignore_wake_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(signal, &action, &old) != 0)
            continue;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            return signal;
        sigaction(signal, &old, nullptr);
    }
    return 0;
}

std::atomic<int> chosen_wake_signal {0};

int wake_signal()
{
    static const int number = [] {
        int signal = choose_wake_signal();
        chosen_wake_signal.store(signal, std::memory_order_release);
        return signal;
    }();
    return number;
}

// The signal a close would wake this thread with: the chosen one, or the
// first candidate while none is chosen yet.
int expected_wake_signal()
{
    int chosen = chosen_wake_signal.load(std::memory_order_acquire);
    return chosen ? chosen : SIGRTMAX - WAKE_SIGNAL_OFFSETS[0];
}

// Whether thread tid of this process blocks signal, from its SigBlk mask in
// /proc; false when that cannot be read.
bool thread_blocks(pid_t tid, int signal)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    Descriptor status(open(path, O_RDONLY | O_CLOEXEC));
    if (!status)
        return false;
    char text[4096];
    ssize_t got = read(status.get(), text, sizeof text - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* line = std::strstr(text, "\nSigBlk:");
    if (!line)
        return false;
    unsigned long long mask = std::strtoull(line + 8, nullptr, 16);
    return (mask >> (signal - 1)) & 1ULL;
}

open_port* find_listed(int fd)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->fd == fd)
            return port;
    return nullptr;
}

open_port* find_serial(unsigned long serial)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->serial == serial)
            return port;
    return nullptr;
}

// The record that owner opened: the one of the descriptor in its "fd", else
// the latest it opened (an "fd" never stored). Under the table's lock.
open_port* find_owned(JNIEnv* env, jobject owner, int fd)
{
    open_port* latest = nullptr;
    for (open_port* port = open_ports; port; port = port->next) {
        if (!env->IsSameObject(port->owner, owner))
            continue;
        if (port->fd == fd)
            return port;
        if (!latest || port->serial > latest->serial)
            latest = port;
    }
    return latest;
}

void unlist(open_port* port)
{
    open_port** at = &open_ports;
    while (*at != port)
        at = &(*at)->next;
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

void release_descriptor(open_port* port)
{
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
        std::lock_guard<std::mutex> hold(table_lock);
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

// Signals each other thread with a call in flight once, unless it blocks
// the signal (it would only queue there, and come as a stray EINTR later).
// Under the table's lock.
void wake_other_threads(open_port* port)
{
    int signal = wake_signal();
    if (!signal)
        return;
    pthread_t self = pthread_self();
    for (const port_call_link* call = port->holders; call; call = call->next) {
        if (pthread_equal(call->thread, self))
            continue;
        bool signalled_before = false;
        for (const port_call_link* other = port->holders; other != call; other = other->next)
            signalled_before = signalled_before || pthread_equal(other->thread, call->thread);
        if (!signalled_before && !thread_blocks(call->tid, signal))
            pthread_kill(call->thread, signal);
    }
}

// Waits until only this thread's own calls hold the port. False, with the
// close handed to the last call, after the bound.
bool wait_for_calls(open_port* port)
{
    long start = GetTickCount();
    for (int round = 0;; ++round) {
        {
            std::lock_guard<std::mutex> hold(table_lock);
            if (port->calls == calls_of_this_thread(port))
                return true;
            if (ticks_since(start) >= CLOSE_WAIT_MS) {
                port->close_on_leave = true;
                return false;
            }
            if (round % POLLS_PER_SIGNAL == 0)
                wake_other_threads(port);
        }
        usleep(CLOSE_POLL_US);
    }
}

void put_driver_back(open_port* port, driver_undo undo)
{
    std::lock_guard<std::mutex> hold(port->changes_lock);
    undo(port->fd, &port->changes);
    port->changes_closed = true;
}

void leave_port(port_call_link* call)
{
    open_port* port = call->port;
    LastOut last;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        last = leave(call);
    }
    if (last == LastOut::close_and_free)
        release_descriptor(port);
    if (last != LastOut::nothing)
        delete port;
}

port_call_link* this_threads_call(int fd)
{
    for (port_call_link* call = innermost_call; call; call = call->outer)
        if (call->fd == fd)
            return call;
    return nullptr;
}

}  // namespace

PortCall::PortCall(JNIEnv* env, jobject jobj) : PortCall(env, jobj, 0, true) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd) : PortCall(env, jobj, fd, false) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd, bool fd_from_object)
    : link_{fd, nullptr, 0, false, pthread_self(), 0, nullptr, nullptr, nullptr}, env_(env), jobj_(jobj),
      object_(env, jobj)
{
    if (fd_from_object)
        link_.fd = object_.int_field(PortField::fd);
    if (link_.fd > 0)
        enter(env, jobj);
    if (!link_.port) {
        errno = EBADF;
        return;
    }
    link_.outer = innermost_call;
    innermost_call = &link_;
}

void PortCall::enter(JNIEnv* env, jobject jobj)
{
    link_.tid = this_thread_id();
    std::lock_guard<std::mutex> hold(table_lock);
    open_port* port = find_listed(link_.fd);
    if (port && !shared_closing(port) && env->IsSameObject(port->owner, jobj))
        join(&link_, port);
}

PortCall::~PortCall()
{
    if (!link_.port && !link_.serial)
        return;  // refused
    KeepErrno kept;  // callers report the errno of their last request
    innermost_call = link_.outer;
    if (link_.port)
        leave_port(&link_);  // else its port closed while it was out for a callback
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
    std::lock_guard<std::mutex> hold(table_lock);
    if (!link_.port)
        return;
    link_.port->monitor = eis;
    link_.port->reads.monitor_handle.store(handle, std::memory_order_release);
}

void PortCall::detach_monitor(event_info_struct* eis)
{
    std::lock_guard<std::mutex> hold(table_lock);
    if (!link_.port || link_.port->monitor != eis)
        return;  // a later monitor of the port may have taken its place
    link_.port->monitor = nullptr;
    link_.port->reads.monitor_handle.store(0, std::memory_order_release);
}

CallbackWindow::CallbackWindow(int fd) : call_(this_threads_call(fd))
{
    if (!call_ || !call_->port) {
        call_ = nullptr;
        return;
    }
    leave_port(call_);
}

CallbackWindow::~CallbackWindow()
{
    if (!call_)
        return;
    KeepErrno kept;
    std::lock_guard<std::mutex> hold(table_lock);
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
    if (port_->changes_closed) {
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
    std::lock_guard<std::mutex> hold(table_lock);
    if (!make_end_of_file_fd()) {
        KeepErrno kept;
        env->DeleteWeakGlobalRef(port->owner);
        delete port;
        return false;
    }
    port->serial = ++next_serial;
    port->next = open_ports;
    open_ports = port;
    return true;
}

bool close_owned_port(JNIEnv* env, jobject owner, driver_undo undo)
{
    open_port* port;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        port = find_owned(env, owner, port_fd_field(env, owner));
        if (!port)
            return false;
        unlist(port);
        port->closing.store(true, std::memory_order_release);
        env->DeleteWeakGlobalRef(port->owner);
        port->owner = nullptr;
    }
    // New calls are refused from here on, and a change under way ends
    // first: the driver is put back while the number is still the device.
    put_driver_back(port, undo);
    point_at_end_of_file(port->fd);
    if (!wait_for_calls(port))
        return true;  // the last call out closes
    release_descriptor(port);
    bool last_out;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        last_out = port->calls == 0;
        port->released = true;  // this thread's own calls, which leave later, free it
    }
    if (last_out)
        delete port;
    return true;
}

MonitorRequest ask_monitor_to_end(JNIEnv* env, jobject owner, void (*ask)(event_info_struct* monitor))
{
    int fd = port_fd_field(env, owner);
    if (fd <= 0)
        return MonitorRequest::no_port;
    std::lock_guard<std::mutex> hold(table_lock);
    open_port* port = find_listed(fd);
    if (!port || shared_closing(port) || !env->IsSameObject(port->owner, owner))
        return MonitorRequest::no_port;
    if (!port->monitor)
        return MonitorRequest::not_started;
    ask(port->monitor);
    return MonitorRequest::asked;
}

void undo_driver_changes_of_open_ports(driver_undo undo)
{
    std::lock_guard<std::mutex> hold(table_lock);
    for (open_port* port = open_ports; port; port = port->next)
        put_driver_back(port, undo);
}

bool wake_signal_blocked_here()
{
    sigset_t mask;
    return pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, expected_wake_signal()) == 1;
}
