// A lock file itself: its name, its "%10d\n" text, its exclusive create and
// removal, the reading of its owner, and the locks this process made.
#ifndef VELK_LOCK_LOCK_FILE_H
#define VELK_LOCK_LOCK_FILE_H

#include "base/status.h"

#include <stddef.h>
#include <sys/stat.h>

#include <string>

// The part of a device path after its last "/"; all of it without one.
const char* base_name(const char* filename);
// "/var/lock/LCK.." and the base name of filename.
std::string lock_path(const char* filename);
// Whether "LCK.." and the base name make a file name (at most NAME_MAX).
bool lock_name_fits(const char* filename);
// "major(st_dev).major(st_rdev).minor(st_rdev)", three digits at least each:
// the name of a device in the device-number lock scheme.
std::string device_numbers(const struct stat& device);
// Whether something is there under path (stat, links followed).
bool path_exists(const std::string& path);

// The owner recorded in a lock file's text ("%10d\n", possibly followed by
// more text): a positive process id, or 0 when the text holds none.
int parse_lock_pid(const char* text, size_t length);

struct lock_owner {
    bool present;  // something is there under the name
    int pid;       // its owner; 0 when it is no valid lock
};
// The lock file at path and its owner. Only a regular file reached through
// no link is a valid lock; nothing else under the name is read.
lock_owner read_lock_owner(const char* path);
// Whether the lock at path names this process, its parent or openpid.
bool lock_belongs_to(const char* path, int openpid);
// Whether this process made the lock file at path and has not removed it.
bool is_own_lock(const std::string& path);

// Creates the lock file at path exclusively, holding owner's id; on a failed
// write the file goes again.
Status create_lock_file(const std::string& path, int owner);
// Removes the lock at path if lock_belongs_to accepts it for openpid.
void remove_lock_if_owned(const std::string& path, int openpid);

#endif
