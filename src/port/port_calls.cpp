// The table of ports with native calls in flight, and the close that waits
// for them. Blocking system calls on a descriptor hold the open file, not the
// number: closing the number neither wakes them nor keeps the next open from
// getting it, and a call that then goes on (a read's next select and read, a
// monitor's next request) acts on whatever device the number belongs to by
// then. So the number stays this port's until its calls have left.
//
// How a close ends the calls in flight: dup2 points the number at the read
// end of a pipe whose write end is closed, so every later request on it reads
// end of file or fails (writes: EBADF; terminal requests: ENOTTY) and none
// blocks; a signal whose handler does nothing, installed without SA_RESTART,
// ends the waits already under way in the kernel: select and poll, a write
// held by flow control or a peer that reads nothing, tcdrain on a line that
// does not drain, a break, a pause. dup2 alone would leave those blocked, on
// the old file, for as long as the line stays stuck. The loops that would
// repeat an interrupted request ask port_closing first.
#include "port/port_calls.h"

#include "SerialImp.h"
#include "linked_list.h"
#include "lock/lock.h"
#include "port/port.h"
#include "syscall_guards.h"
#include "transfer/transfer.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>

struct port_calls {
    int fd = 0;
    int calls = 0;                      // PortCall objects holding the port
    std::atomic<bool> closing {false};  // read without the lock by the calls in flight
    bool listed = true;                 // in the table: the number is still this port's
    bool close_on_leave = false;        // the close gave up waiting: the last call out closes
    std::string path;                   // lock file to remove then, with pid
    int pid = 0;
    port_call_link* holders = nullptr;
    port_calls* next = nullptr;
};

namespace {

// Guards the table of ports with calls in flight: ports_in_flight,
// spare_entry, every entry's members and the holder links (next, prev) of
// every call. An entry's `closing` is written under it and read without it
// by the calls in flight. Held for bookkeeping only, never across a system
// call that can block.
std::mutex in_flight_lock;
port_calls* ports_in_flight = nullptr;
// An entry kept for the next port whose first call comes, so that a call on
// a port with no other call in flight allocates nothing.
port_calls* spare_entry = nullptr;

// The calls of this thread, innermost first (a monitor's callback may read
// the port, a drain's event may close it).
thread_local port_call_link* innermost_call = nullptr;

// How long nativeClose waits for the calls of other threads. Calls of the
// library leave within milliseconds of the signal; one still in flight after
// this is held by a Java callback or a driver that ignores signals.
constexpr long CLOSE_WAIT_MS = 2000;
constexpr useconds_t CLOSE_POLL_US = 1000;
// A thread that was between its check and its system call when signalled
// is signalled again after this many polls.
constexpr int POLLS_PER_SIGNAL = 20;

bool shared_closing(const port_calls* port)
{
    return port->closing.load(std::memory_order_acquire);
}

void ignore_wake_signal(int) {}

// A real-time signal that the JVM and its class library leave alone (the
// JDK's own channels use SIGRTMAX - 2 the same way). Installed before the
// first one is sent, and then kept.
int wake_signal()
{
    static const int number = [] {
        int signal = SIGRTMAX - 3;
        struct sigaction action {};
        action.sa_handler = ignore_wake_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
        sigaction(signal, &action, nullptr);
        return signal;
    }();
    return number;
}

port_calls* find_listed(int fd)
{
    for (port_calls* port = ports_in_flight; port; port = port->next)
        if (port->fd == fd)
            return port;
    return nullptr;
}

port_calls* find_or_list(int fd)
{
    if (port_calls* port = find_listed(fd))
        return port;
    port_calls* port = spare_entry ? spare_entry : new (std::nothrow) port_calls;
    if (!port)
        return nullptr;
    spare_entry = nullptr;
    port->fd = fd;
    port->listed = true;
    port->next = ports_in_flight;
    ports_in_flight = port;
    return port;
}

void unlist(port_calls* port)
{
    port_calls** at = &ports_in_flight;
    while (*at != port)
        at = &(*at)->next;
    *at = port->next;
    port->listed = false;
}

int calls_of_this_thread(const port_calls* port)
{
    int own = 0;
    for (const port_call_link* call = innermost_call; call; call = call->outer)
        if (call->port == port)
            ++own;
    return own;
}

void signal_other_threads(const port_calls* port)
{
    pthread_t self = pthread_self();
    for (const port_call_link* call = port->holders; call; call = call->next)
        if (!pthread_equal(call->thread, self))
            pthread_kill(call->thread, wake_signal());
}

// Under the lock.
bool enter(port_call_link* call)
{
    port_calls* port = find_or_list(call->fd);
    if (!port || shared_closing(port))
        return false;
    ++port->calls;
    call->port = port;
    list_push_front(port->holders, call);
    return true;
}

// Under the lock. Answers the port when this call must close it now.
port_calls* leave(port_call_link* call)
{
    port_calls* port = call->port;
    list_unlink(port->holders, call);
    if (--port->calls > 0)
        return nullptr;
    if (!shared_closing(port)) {
        unlist(port);
        if (spare_entry)
            delete port;
        else
            spare_entry = port;
    } else if (port->close_on_leave) {
        unlist(port);
        return port;
    } else if (!port->listed) {
        delete port;  // closed while this thread's own call was in flight
    }
    return nullptr;  // else the close, still waiting, finishes
}

// The number is pointed at the read end of a pipe without a writer: it
// reads as end of file, select reports it readable, a write fails with
// EBADF, and no signal (SIGPIPE) is raised. The port's open file is let go
// here, unless a system call in flight still holds it.
bool point_at_end_of_file(int fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    close(ends[1]);
    bool pointed = dup2(ends[0], fd) == fd;
    close(ends[0]);
    return pointed;
}

void release_descriptor(int fd, const char* path, int pid)
{
    close(fd);
    fhs_unlock(path, pid);
}

// Waits until only this thread's own calls hold the port, then takes it out
// of the table. False, with the close handed to the last call, after the bound.
bool wait_for_calls(port_calls* port, const char* path, int pid)
{
    long start = GetTickCount();
    for (int round = 0;; ++round) {
        {
            std::lock_guard<std::mutex> hold(in_flight_lock);
            if (port->calls == calls_of_this_thread(port)) {
                unlist(port);
                if (port->calls == 0)
                    delete port;
                return true;
            }
            if (ticks_since(start) >= CLOSE_WAIT_MS) {
                port->close_on_leave = true;
                port->path = path;
                port->pid = pid;
                return false;
            }
            if (round % POLLS_PER_SIGNAL == 0)
                signal_other_threads(port);
        }
        usleep(CLOSE_POLL_US);
    }
}

}  // namespace

// The object's closed mark is read once the call is counted: a close marks
// the object before it marks the port closing, so a call that enters after
// the close has taken the port out of the table sees the mark, and a call
// that saw no mark is waited for.
PortCall::PortCall(JNIEnv* env, jobject jobj) : PortCall(env, jobj, get_java_var(env, jobj, "fd", "I")) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd) : link_{fd, nullptr, pthread_self(), nullptr, nullptr, nullptr}
{
    bool entered = false;
    if (fd > 0) {
        std::lock_guard<std::mutex> hold(in_flight_lock);
        entered = enter(&link_);
    }
    if (!entered) {
        errno = EBADF;
        return;
    }
    link_.outer = innermost_call;
    innermost_call = &link_;
    if (port_object_closed(env, jobj))
        release();
}

PortCall::~PortCall()
{
    KeepErrno kept;  // callers report the errno of their last request
    release();
}

void PortCall::release()
{
    if (!link_.port)
        return;
    innermost_call = link_.outer;
    port_calls* to_close;
    {
        std::lock_guard<std::mutex> hold(in_flight_lock);
        to_close = leave(&link_);
    }
    link_.port = nullptr;
    errno = EBADF;
    if (to_close) {
        release_descriptor(to_close->fd, to_close->path.c_str(), to_close->pid);
        delete to_close;
    }
}

bool port_closing(int fd)
{
    for (const port_call_link* call = innermost_call; call; call = call->outer)
        if (call->fd == fd)
            return shared_closing(call->port);
    return false;
}

void close_port(int fd, const char* path, int pid)
{
    port_calls* port;
    {
        std::lock_guard<std::mutex> hold(in_flight_lock);
        port = find_or_list(fd);  // null only when memory ran out: closed at once
        if (port && shared_closing(port))
            return;  // its close is under way on another thread
        if (port)
            port->closing.store(true, std::memory_order_release);
    }
    // Without the pipe (no descriptor left), the close still waits for the
    // calls; only a call made meanwhile could reach the number.
    point_at_end_of_file(fd);
    if (!port || wait_for_calls(port, path, pid))
        release_descriptor(fd, path, pid);
}
