// The steps of locking a device that the lock functions are made of.
#ifndef VELK_LOCK_DEVICE_LOCKS_H
#define VELK_LOCK_DEVICE_LOCKS_H

#include "base/status.h"
#include "lock/lock_outcome.h"

#include <sys/types.h>

#include <string>

// Whether this process may create files in the lock directory.
Status lock_files_can_be_made();
// The refusal when the lock directory is missing or lock files cannot be
// made there; else empty, with *inode telling the directory apart from the
// other programs' directories.
LockRefusal check_lock_directory(ino_t* inode);
// The lock directory's inode; 0 when it is missing.
ino_t lock_dir_inode();
// The refusal of a name whose lock file could have no name.
LockRefusal name_refusal(const char* filename);
// Every check before the lock of filename (and of its kernel name, which may
// be empty) is made: the lock directory, and the other programs' locks.
LockRefusal refusal_before_lock(const char* filename, const std::string& kernel_name);
// Makes the lock file at path for own_pid, clearing a dead owner's lock the
// create meets.
LockAnswer make_device_lock(const std::string& path, int own_pid);

#endif
