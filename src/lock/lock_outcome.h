// What a step of locking a device came to, and the one place that writes
// each outcome's text.
#ifndef VELK_LOCK_LOCK_OUTCOME_H
#define VELK_LOCK_LOCK_OUTCOME_H

#include "base/status.h"

#include <optional>
#include <string>

enum class LockOutcome {
    taken,
    name_too_long,          // "LCK.." and the base name make no file name
    no_lock_directory,      // /var/lock cannot be looked at
    no_permission,          // lock files cannot be made in /var/lock (as a lock reports it)
    creation_test_failed,   // the same, as check_group_uucp alone reports it
    foreign_lock,           // another program's lock file (path: that file)
    held_by_live_process,   // the lock's owner lives, perhaps as another user
    held_without_owner,     // the file under the lock name names no process: never removed
    lock_directory_held,    // a dead owner's lock stays: the directory's flock was held too long
    removing_stale_lock,    // a dead owner's lock is about to be removed (a warning, no refusal)
    stale_lock_kept,        // a dead owner's lock that could not be removed
    create_failed,          // the exclusive create failed otherwise (no space, no descriptor, ...)
    no_device,              // uucp_lock: the device cannot be looked at
    numbers_lock_exists,    // uucp_lock: the device-number lock is there
    numbers_lock_not_made,  // uucp_lock: its create failed
};

// An outcome with the lock file it is about and, for a refusal, the errno
// value that says why.
struct LockAnswer {
    LockOutcome outcome;
    std::string path;  // empty where no text names a file
    int error;

    static LockAnswer done() { return {LockOutcome::taken, std::string(), 0}; }
    bool taken() const { return outcome == LockOutcome::taken; }
};

// A check before the lock is made: empty when it lets the lock go ahead.
using LockRefusal = std::optional<LockAnswer>;

// Writes the outcome's text to standard error (some have none); errno is kept.
void report_lock_outcome(const LockAnswer& answer);
// Reports the outcome and answers it as a Status. A refusal's errno is also
// left in errno, where the callers of the lock functions look for it.
Status conclude(const LockAnswer& answer);

#endif
