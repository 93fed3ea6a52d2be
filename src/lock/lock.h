// Lock files of devices, as the rest of the library and other programs see
// them: the exported lock functions, and the locks open() takes for a name.
#ifndef VELK_LOCK_LOCK_H
#define VELK_LOCK_LOCK_H

#include <sys/types.h>

#include <string>

#include "base/export.h"
#include "base/status.h"

#define LOCKDIR "/var/lock"

// The exported lock functions answer 0 for done (or accepted, or not
// locked) and 1 for refused, with errno saying why.
VELK_EXPORT int fhs_lock(const char* filename, int pid);
VELK_EXPORT void fhs_unlock(const char* filename, int openpid);
VELK_EXPORT int uucp_lock(const char* filename, int pid);
VELK_EXPORT void uucp_unlock(const char* filename, int openpid);
VELK_EXPORT int system_does_not_lock(const char* filename, int pid);
VELK_EXPORT void system_does_not_unlock(const char* filename, int openpid);
int check_lock_status(const char* filename);
// 1 when another program's lock is found or a dead owner's lock cannot be
// removed; a dead owner's lock that can be is removed.
int is_device_locked(const char* port_filename);
// 0 when the lock at file belongs to this process, its parent or openpid.
int check_lock_pid(const char* file, int openpid);
// 0 when this process may create files in the lock directory.
int check_group_uucp();

// What lock_device took for a name, and the device the name led to then.
struct device_lock {
    // The device's own path when the name was a symbolic link to a character
    // device directly under /dev with another base name (a stable name such
    // as /dev/serial/by-id/..., a link to /dev/ttyUSB0); else empty.
    std::string kernel_lock;
    bool has_device = false;  // the name led to a character device
    dev_t device = 0;         // its device number (st_rdev)
};
// Locks a device for opening: under the name given and, when that name is a
// link to a device directly under /dev, under the device's own name too, so
// programs using either name see the device locked. pid is this process's
// id. On failure nothing is locked, the refusal's text is written, and errno
// holds the failure's errno as well.
Status lock_device(const char* filename, int pid, device_lock* lock);
// Whether descriptor fd, opened through the name after lock_device, is the
// device the locks were taken for: a name whose links were changed in
// between (by whoever may write to a directory on its way) leads elsewhere.
// A descriptor on no character device counts as the locked one: it is no
// port, and the caller's own checks refuse it.
bool is_locked_device(int fd, const device_lock& lock);
// After an open through the name met another device than the locked one:
// the kernel-name lock goes and is taken anew for the device the name leads
// to now; the lock under the name itself stays. On failure no kernel-name
// lock is left, and errno holds the failure's errno as well.
Status relock_kernel_name(const char* filename, int pid, device_lock* lock);
// Removes the locks lock_device took.
void unlock_device(const char* filename, const std::string& kernel_lock, int pid);

#endif
