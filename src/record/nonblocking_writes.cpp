// The writers that wait for room in slices, and the O_NONBLOCK flag of their
// port's open file, which the first of them sets and the last clears.
#include "record/nonblocking_writes.h"

#include "base/syscall_guards.h"
#include "record/port_calls.h"
#include "record/port_record.h"

#include <fcntl.h>

namespace {

// Fails, touching nothing, when fcntl refuses.
Status join_writers(open_port* port) REQUIRES(port->nonblocking_lock)
{
    if (port->nonblocking_writers == 0) {
        int flags = fcntl(port->fd, F_GETFL);
        if (flags < 0 || fcntl(port->fd, F_SETFL, flags | O_NONBLOCK) < 0)
            return Status::from_errno();
    }
    ++port->nonblocking_writers;
    return Status::done();
}

// The last writer makes the open file blocking again, unless the port is
// closing: the number may be the end-of-file descriptor by then.
void leave_writers(open_port* port) REQUIRES(port->nonblocking_lock)
{
    if (--port->nonblocking_writers > 0 || is_closing(port))
        return;
    int flags = fcntl(port->fd, F_GETFL);
    if (flags >= 0)
        fcntl(port->fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

NonBlockingWrites::NonBlockingWrites(const PortCall& call, bool wanted) : port_(wanted ? call.record() : nullptr)
{
    if (!port_)
        return;
    Hold hold(port_->nonblocking_lock);
    if (!join_writers(port_))
        port_ = nullptr;
}

NonBlockingWrites::~NonBlockingWrites()
{
    if (!port_)
        return;
    KeepErrno kept;
    Hold hold(port_->nonblocking_lock);
    leave_writers(port_);
}
