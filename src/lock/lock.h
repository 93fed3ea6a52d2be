// Lock files of devices: taking and removing them, and the checks of a
// device's lock and its owner.
#ifndef VELK_LOCK_LOCK_H
#define VELK_LOCK_LOCK_H

#include <stddef.h>

#include "SerialImp.h"

VELK_EXPORT int fhs_lock(const char* filename, int pid);
VELK_EXPORT void fhs_unlock(const char* filename, int openpid);
VELK_EXPORT int uucp_lock(const char* filename, int pid);
VELK_EXPORT void uucp_unlock(const char* filename, int openpid);
VELK_EXPORT int system_does_not_lock(const char* filename, int pid);
VELK_EXPORT void system_does_not_unlock(const char* filename, int openpid);
int check_lock_status(const char* filename);
int is_device_locked(const char* port_filename);
int check_lock_pid(const char* file, int openpid);
int check_group_uucp();
// The owner recorded in a lock file's text ("%10d\n", possibly followed by
// more text): a positive process id, or 0 when the text holds none.
int parse_lock_pid(const char* text, size_t length);

#endif
