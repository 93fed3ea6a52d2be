// Opening a device as a port: under the lock files this process has taken,
// into the raw line state of a fresh port. The Java methods open and
// nativeClose are port/open_close.cpp, the registry of descriptors prepared
// by name port/preopened.h, the record of an open port record/port_calls.h.
#ifndef VELK_PORT_PORT_H
#define VELK_PORT_PORT_H

#include "base/status.h"
#include "base/syscall_guards.h"
#include "lock/lock.h"
#include "record/driver_changes.h"

// What made a device busy (EBUSY) where its errno's text would not say it;
// each cause has a text of its own for Java.
enum class BusyCause {
    none,
    // Another program holds the device with an exclusive flock, as programs
    // that lock with flock instead of a lock file do.
    flock_held,
    // Every open through the name met another device than the one just
    // locked: its links kept changing.
    name_moved,
};

// How opening a locked device went: done, or failed with the errno in
// `status` and, for a busy device, the cause.
struct [[nodiscard]] DeviceOpening {
    Status status;
    BusyCause busy_cause = BusyCause::none;

    bool ok() const { return status.ok(); }
};

// Puts a fresh port into its raw state: 9600 baud, 8 data bits, no parity,
// no flow control, reads that return at once, blocking, SIGIO to `owner`.
// Fails with EBADF for a negative fd, else with the failing call's errno.
Status configure_port(int fd, int owner);
// Sets SIGIO to SIG_IGN while it is at its default action, which would end the
// process: done by Initialize and before the library turns O_ASYNC on, so
// that no order of calls lets a port's SIGIO kill the JVM.
void make_sigio_harmless();
// Opens the device whose lock files this process has just taken
// (lock_device) into *opened: read-write, no controlling terminal,
// non-blocking, closed on exec, retried on EINTR; and makes sure the
// descriptor is the locked device: where the name led elsewhere by the open,
// the kernel-name lock follows it (relock_kernel_name) and the open is made
// again, a few times. The locks in *lock stay for the caller to remove.
DeviceOpening open_locked_name(const char* path, int pid, device_lock* lock, Descriptor* opened);
// Opens and configures a device whose lock files this process has just
// taken, and takes an exclusive flock on the open file, which goes with the
// descriptor; sets the driver's low-latency flag where it acts on it, noted
// in *changes. On failure the device is closed and the locks removed again.
DeviceOpening open_locked_device(const char* path, int pid, device_lock* lock, int* fd, driver_changes* changes);

#endif
