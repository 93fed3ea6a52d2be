// A lock whose owner has died: telling it from a held one, and its removal
// under the lock directory's flock.
#ifndef VELK_LOCK_STALE_LOCK_H
#define VELK_LOCK_STALE_LOCK_H

#include "lock/lock_outcome.h"

#include <string>

enum class LockState {
    absent,      // nothing under the lock name
    live_owner,  // its owner lives (perhaps as another user), or is this process holding it
    no_owner,    // something that names no process: it stays, and the device stays refused
    dead_owner,  // stale: its owner is gone
};

struct found_lock {
    LockState state;
    int owner;  // the owner's id where one is named, else 0
};

// What is under the lock path now, for a process whose id is own_pid. Asks
// only: nothing is removed.
found_lock look_at_lock(const std::string& path, int own_pid);
// Removes the lock at path if it still names owner, a process found dead;
// empty when it is gone (or names another owner now, and the create
// decides), else the refusal: the directory's flock was held too long, or
// the removal failed.
LockRefusal remove_stale_lock(const std::string& path, int owner);

#endif
