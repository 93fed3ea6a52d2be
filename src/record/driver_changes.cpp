// The lock of what the library changed in a port's driver: a change holds it
// across its driver requests, the close and the exit hook take it to put the
// driver back, and after that no change is let in.
#include "record/driver_changes.h"

#include "base/syscall_guards.h"
#include "record/port_calls.h"
#include "record/port_record.h"

#include <cerrno>

namespace {

// Puts the driver back unless that was done (by the close or the exit
// hook), and refuses later changes.
void put_back_held(open_port* port, driver_undo undo) REQUIRES(port->changes_lock)
{
    if (!port->changes_closed)
        undo(port->fd, &port->changes);
    port->changes_closed = true;
}

// The changes a call may make now: none once the driver was put back or the
// port began to close (a close that waits for this lock puts the driver back
// next).
driver_changes* changes_open_to_calls(open_port* port) REQUIRES(port->changes_lock)
{
    if (port->changes_closed || is_closing(port))
        return nullptr;
    return &port->changes;
}

void lock_changes(open_port* port) ACQUIRE(port->changes_lock)
{
    port->changes_lock.lock();
}

void unlock_changes(open_port* port) RELEASE(port->changes_lock)
{
    port->changes_lock.unlock();
}

}  // namespace

DriverChangesHold::DriverChangesHold(const PortCall& call) : port_(call.record()), changes_(nullptr)
{
    if (!port_) {
        errno = EBADF;
        return;
    }
    lock_changes(port_);
    changes_ = changes_open_to_calls(port_);
    if (changes_)
        return;
    // Nothing to change: the lock goes at once, so that whatever the caller
    // does next (raise its exception) is not done under it.
    unlock_changes(port_);
    port_ = nullptr;
    errno = EBADF;
}

DriverChangesHold::~DriverChangesHold()
{
    if (port_)
        unlock_changes(port_);
}

Status try_put_driver_back(open_port* port, driver_undo undo)
{
    if (!port->changes_lock.try_lock())
        return Status::failed(EBUSY);
    put_back_held(port, undo);
    port->changes_lock.unlock();
    return Status::done();
}

// Once no call is left: a change has ended, and the exit hook holds the lock
// for a bounded time only.
void put_driver_back(open_port* port, driver_undo undo)
{
    Hold hold(port->changes_lock);
    put_back_held(port, undo);
}

void undo_driver_changes_of_open_ports(driver_undo undo, std::chrono::steady_clock::time_point give_up)
{
    if (!table_lock.try_lock_until(give_up))
        return;
    for (open_port* port = first_listed_port(); port; port = port->next) {
        if (!port->changes_lock.try_lock_until(give_up))
            continue;
        put_back_held(port, undo);
        port->changes_lock.unlock();
    }
    table_lock.unlock();
}
