// Locks of other programs, under other naming schemes and in their own lock
// directories, that refuse a device as its own lock would.
#ifndef VELK_LOCK_FOREIGN_LOCKS_H
#define VELK_LOCK_FOREIGN_LOCKS_H

#include "lock/lock_outcome.h"

#include <sys/types.h>

#include <string>

// The first lock of another program for the device, by the base name of
// port_filename, by its kernel name (may be empty) or by its device numbers,
// in the trusted lock directories other than /var/lock (lockdir_inode):
// the refusal naming that file, or empty.
LockRefusal foreign_lock_refusal(const char* port_filename, const std::string& kernel_name, ino_t lockdir_inode);

#endif
