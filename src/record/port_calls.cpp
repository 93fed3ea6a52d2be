// The table of open ports and the calls in flight on them: a call joins the
// record of its descriptor, its owner test passed, and leaves it again; a
// callback window lets it out while Java code runs. Blocking system calls on
// a descriptor hold the open file, not the number: closing the number
// neither wakes them nor keeps the next open from getting it, and a call that
// then goes on (a read's next select and read, a monitor's next request) acts
// on whatever device the number belongs to by then. So the record keeps its
// calls in flight, and the close (record/port_close.cpp) waits for them.
#include "record/port_calls.h"

#include "base/linked_list.h"
#include "base/syscall_guards.h"
#include "bridge/port_object.h"
#include "record/port_record.h"

#include <cerrno>
#include <climits>
#include <new>

Mutex table_lock;

namespace {

open_port* open_ports GUARDED_BY(table_lock) = nullptr;
unsigned long next_serial GUARDED_BY(table_lock) = 0;

// The calls of this thread, innermost first (a monitor's callback may read
// the port, a drain's event may close it).
thread_local port_call_link* innermost_call = nullptr;

// The open (not closing) record of descriptor fd, if its serial is below
// `below`.
open_port* open_record_of(int fd, unsigned long below) REQUIRES(table_lock)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->fd == fd && !is_closing(port))
            return port->serial < below ? port : nullptr;
    return nullptr;
}

open_port* find_serial(unsigned long serial) REQUIRES(table_lock)
{
    for (open_port* port = open_ports; port; port = port->next)
        if (port->serial == serial)
            return port;
    return nullptr;
}

void join(port_call_link* call, open_port* port) REQUIRES(table_lock)
{
    ++port->calls;
    call->port = port;
    call->serial = port->serial;
    call->fd = port->fd;
    list_push_front(port->holders, call);
}

// What the call must do with the port once it has left.
last_call_duty leave(port_call_link* call) REQUIRES(table_lock)
{
    open_port* port = call->port;
    call->port = nullptr;
    list_unlink(port->holders, call);
    if (--port->calls > 0 || !is_closing(port))
        return {last_call_duty::nothing, nullptr};
    return duty_of_last_call(port);
}

// Leaves the call's port; the last out of a closing port does what the
// close left to it.
void leave_port(JNIEnv* env, port_call_link* call)
{
    open_port* port = call->port;
    last_call_duty duty;
    {
        Hold hold(table_lock);
        duty = leave(call);
    }
    carry_out(env, port, duty);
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

Status fail_registration(JNIEnv* env, open_port* port, int error)
{
    free_record(env, port);
    return Status::failed(error);
}

}  // namespace

open_port* first_listed_port()
{
    return open_ports;
}

void unlist(open_port* port)
{
    open_port** at = &open_ports;
    while (*at && *at != port)
        at = &(*at)->next;
    if (*at)
        *at = port->next;
}

// Whatever its descriptor: the owner test of a close takes them from the
// latest down.
open_port* latest_open_record(int, unsigned long below)
{
    open_port* latest = nullptr;
    for (open_port* port = open_ports; port; port = port->next)
        if (!is_closing(port) && port->serial < below && (!latest || port->serial > latest->serial))
            latest = port;
    return latest;
}

int calls_of_this_thread(const open_port* port)
{
    int own = 0;
    for (const port_call_link* call = innermost_call; call; call = call->outer)
        if (call->port == port)
            ++own;
    return own;
}

void free_record(JNIEnv* env, open_port* port)
{
    if (port->owner)
        env->DeleteWeakGlobalRef(port->owner);
    delete port;
}

PortCall::PortCall(JNIEnv* env, jobject jobj) : PortCall(env, jobj, 0, true, open_record_of) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd) : PortCall(env, jobj, fd, false, open_record_of) {}

PortCall::PortCall(JNIEnv* env, jobject jobj, int fd, bool fd_from_object, candidate_finder candidate)
    : link_{fd, nullptr, 0, false, {}, nullptr, nullptr, nullptr}, env_(env), object_(env, jobj)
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
    link_.thread = calling_thread();
    int fd = link_.fd;
    for (unsigned long below = ULONG_MAX;;) {
        open_port* port;
        {
            Hold hold(table_lock);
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

MonitorShare* PortCall::monitor() const
{
    return link_.port ? &link_.port->monitor : nullptr;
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
    Hold hold(table_lock);
    open_port* port = find_serial(call_->serial);
    if (port && !is_closing(port))
        join(call_, port);
    else
        call_->closed_while_out = true;
}

MonitorShare* monitor_of_this_threads_call(int fd)
{
    const port_call_link* call = this_threads_call(fd);
    return call && call->port ? &call->port->monitor : nullptr;
}

bool port_closing(int fd)
{
    const port_call_link* call = this_threads_call(fd);
    if (!call)
        return false;
    return call->closed_while_out || (call->port && is_closing(call->port));
}

Status register_open_port(JNIEnv* env, jobject owner, const port_facts& facts)
{
    open_port* port;
    try {
        port = new open_port(facts);
    } catch (const std::bad_alloc&) {
        return Status::failed(ENOMEM);
    }
    port->owner = env->NewWeakGlobalRef(owner);
    if (!port->owner) {
        env->ExceptionClear();
        return fail_registration(env, port, ENOMEM);
    }
    Status made = Status::done();
    {
        Hold hold(table_lock);
        made = make_end_of_file_descriptor();
        if (made) {
            port->serial = ++next_serial;
            port->next = open_ports;
            open_ports = port;
        }
    }
    return made ? made : fail_registration(env, port, made.error());
}
