// Opening a device whose lock files this process has just taken, as a port:
// the descriptor must be the device that was locked, and no other program
// may hold it with an flock.
#include "port/port.h"

#include "settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How many opens through a name that led to another device than the one
// just locked are made before the port is refused.
constexpr int DEVICE_MOVED_TRIES = 3;

int open_port_device(const char* path)
{
    return retry_on_eintr([path] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
}

// The exclusive flock that goes with the descriptor; EBUSY where another
// program holds one.
DeviceOpening take_device_flock(int fd)
{
    if (retry_on_eintr([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        return {Status::done()};
    if (errno == EWOULDBLOCK)
        return {Status::failed(EBUSY), BusyCause::flock_held};
    return {Status::from_errno()};
}

}  // namespace

DeviceOpening open_locked_name(const char* path, int pid, device_lock* lock, Descriptor* opened)
{
    for (int attempt = 1;; ++attempt) {
        opened->reset(open_port_device(path));
        if (!*opened)
            return {Status::from_errno()};
        if (is_locked_device(opened->get(), *lock))
            return {Status::done()};
        opened->close();
        if (attempt == DEVICE_MOVED_TRIES)
            return {Status::failed(EBUSY), BusyCause::name_moved};
        if (Status relocked = relock_kernel_name(path, pid, lock); !relocked)
            return {relocked};
    }
}

DeviceOpening open_locked_device(const char* path, int pid, device_lock* lock, int* fd, driver_changes* changes)
{
    Descriptor opened(-1);
    DeviceOpening opening = open_locked_name(path, pid, lock, &opened);
    if (opening.ok())
        opening = take_device_flock(opened.get());
    if (opening.ok())
        opening.status = configure_port(opened.get(), pid);
    if (!opening.ok()) {
        opened.close();  // before the lock goes: the next owner opens the device afresh
        unlock_device(path, lock->kernel_lock, pid);
        return opening;
    }
    set_low_latency(opened.get(), changes);
    *fd = opened.release();
    return opening;
}
