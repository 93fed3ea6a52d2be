// Lock files of devices: taking and removing them, and the checks of a
// device's lock and its owner.
#ifndef VELK_LOCK_LOCK_H
#define VELK_LOCK_LOCK_H

#include <stddef.h>

#include <string>

#include "base/export.h"

#define LOCKDIR "/var/lock"

VELK_EXPORT int fhs_lock(const char* filename, int pid);
VELK_EXPORT void fhs_unlock(const char* filename, int openpid);
VELK_EXPORT int uucp_lock(const char* filename, int pid);
VELK_EXPORT void uucp_unlock(const char* filename, int openpid);
VELK_EXPORT int system_does_not_lock(const char* filename, int pid);
VELK_EXPORT void system_does_not_unlock(const char* filename, int openpid);
int check_lock_status(const char* filename);
int is_device_locked(const char* port_filename);
int check_lock_pid(const char* file, int openpid);
// Tests that this process may create files in the lock directory; 0 when
// it may.
int check_group_uucp();
// The owner recorded in a lock file's text ("%10d\n", possibly followed by
// more text): a positive process id, or 0 when the text holds none.
int parse_lock_pid(const char* text, size_t length);
// The device's own path when filename is a symbolic link to a character
// device directly under /dev with another base name (a stable name such as
// /dev/serial/by-id/..., a link to /dev/ttyUSB0); else empty.
std::string kernel_device_name(const char* filename);
// Locks a device for opening: fhs_lock under the name given and, when that
// name is a link to a device directly under /dev, under the device's own
// name too (*kernel_lock gets it; empty when there is none), so programs
// using either name see the device locked. 0, or 1 with nothing locked.
int lock_device(const char* filename, int pid, std::string* kernel_lock);
// Removes the locks lock_device took.
void unlock_device(const char* filename, const std::string& kernel_lock, int pid);

#endif
