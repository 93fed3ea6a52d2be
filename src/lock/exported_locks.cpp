// The lock functions the library exports, as thin edges over the lock core:
// their 0 and 1 (and check_lock_pid's 0 for accepted) are made here only.
#include "lock/lock.h"

#include "lock/device_locks.h"
#include "lock/foreign_locks.h"
#include "lock/lock_file.h"
#include "lock/lock_outcome.h"
#include "lock/numbers_lock.h"
#include "lock/stale_lock.h"

#include <unistd.h>

#include <string>

namespace {

// 0 for taken, 1 for a refusal, after the outcome's text.
int zero_or_one(const LockAnswer& answer)
{
    return conclude(answer) ? 0 : 1;
}

// 0 when nothing refused.
int zero_or_one(const LockRefusal& refusal)
{
    return refusal ? zero_or_one(*refusal) : 0;
}

}  // namespace

int check_group_uucp()
{
    Status writable = lock_files_can_be_made();
    if (writable)
        return 0;
    return zero_or_one(LockAnswer {LockOutcome::creation_test_failed, std::string(), writable.error()});
}

// The question, and then the removal it asks for: a dead owner's lock of the
// device goes here, as the exclusive create would clear it.
int is_device_locked(const char* port_filename)
{
    LockRefusal refusal = foreign_lock_refusal(port_filename, std::string(), lock_dir_inode());
    if (refusal)
        return zero_or_one(refusal);
    std::string path = lock_path(port_filename);
    found_lock found = look_at_lock(path, getpid());
    if (found.state != LockState::dead_owner)
        return 0;
    return zero_or_one(remove_stale_lock(path, found.owner));
}

int check_lock_status(const char* filename)
{
    ino_t lockdir_inode;
    if (LockRefusal refusal = check_lock_directory(&lockdir_inode))
        return zero_or_one(refusal);
    return is_device_locked(filename);
}

int check_lock_pid(const char* file, int openpid)
{
    return lock_belongs_to(file, openpid) ? 0 : 1;
}

// The file records this process's id: every caller passes that same id.
int fhs_lock(const char* filename, [[maybe_unused]] int pid)
{
    LockRefusal refusal = name_refusal(filename);
    if (!refusal)
        refusal = refusal_before_lock(filename, std::string());
    return zero_or_one(refusal ? *refusal : make_device_lock(lock_path(filename), getpid()));
}

void fhs_unlock(const char* filename, int openpid)
{
    remove_lock_if_owned(lock_path(filename), openpid);
}

int uucp_lock(const char* filename, [[maybe_unused]] int pid)
{
    if (check_lock_status(filename) != 0)
        return 1;
    return zero_or_one(make_numbers_lock(filename));
}

void uucp_unlock(const char* filename, int openpid)
{
    remove_numbers_lock(filename, openpid);
}

int system_does_not_lock([[maybe_unused]] const char* filename, [[maybe_unused]] int pid)
{
    return 0;
}

void system_does_not_unlock([[maybe_unused]] const char* filename, [[maybe_unused]] int openpid) {}
