// The lock core: the checks before a device's lock, its exclusive create and
// what the create meets, and the locks open() takes under a name and its
// device's kernel name. Exclusion between processes rests on the exclusive
// create alone; the checks before it only refuse early, and a lock that is
// there already is looked at only when the create meets it, to clear it if
// its owner has died.
#include "lock/device_locks.h"

#include "lock/device_resolution.h"
#include "lock/foreign_locks.h"
#include "lock/lock.h"
#include "lock/lock_file.h"
#include "lock/stale_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

LockAnswer answer_of_create(const Status& created, const std::string& path)
{
    if (created)
        return LockAnswer::done();
    return {LockOutcome::create_failed, path, created.error()};
}

// The checks, then the lock of filename.
LockAnswer checked_lock(const char* filename, const std::string& kernel_name, int pid)
{
    LockRefusal refusal = refusal_before_lock(filename, kernel_name);
    return refusal ? *refusal : make_device_lock(lock_path(filename), pid);
}

// The lock of filename, then the one of its kernel name; when the second is
// refused, the first goes again.
LockAnswer lock_name_and_kernel_name(const char* filename, const std::string& kernel_name, int pid)
{
    LockAnswer answer = checked_lock(filename, kernel_name, pid);
    if (!answer.taken() || kernel_name.empty())
        return answer;
    answer = make_device_lock(lock_path(kernel_name.c_str()), pid);
    if (!answer.taken())
        remove_lock_if_owned(lock_path(filename), pid);
    return answer;
}

}  // namespace

// Asked of the directory, without making a file: a create, a close and an
// unlink cost a third of an open. The effective ids and capabilities decide,
// as they do for the create itself.
Status lock_files_can_be_made()
{
    return Status::of_call(faccessat(AT_FDCWD, LOCKDIR, W_OK | X_OK, AT_EACCESS));
}

LockRefusal check_lock_directory(ino_t* inode)
{
    struct stat st;
    if (stat(LOCKDIR, &st) != 0)
        return LockAnswer {LockOutcome::no_lock_directory, std::string(), errno};
    *inode = st.st_ino;
    Status writable = lock_files_can_be_made();
    if (!writable)
        return LockAnswer {LockOutcome::no_permission, std::string(), writable.error()};
    return std::nullopt;
}

ino_t lock_dir_inode()
{
    struct stat lockdir;
    return stat(LOCKDIR, &lockdir) == 0 ? lockdir.st_ino : 0;
}

LockRefusal name_refusal(const char* filename)
{
    if (lock_name_fits(filename))
        return std::nullopt;
    return LockAnswer {LockOutcome::name_too_long, std::string(), ENAMETOOLONG};
}

LockRefusal refusal_before_lock(const char* filename, const std::string& kernel_name)
{
    ino_t lockdir_inode;
    LockRefusal refusal = check_lock_directory(&lockdir_inode);
    return refusal ? refusal : foreign_lock_refusal(filename, kernel_name, lockdir_inode);
}

// A lock that stays refuses with the create's own EEXIST.
LockAnswer make_device_lock(const std::string& path, int own_pid)
{
    Status created = create_lock_file(path, own_pid);
    if (created || created.error() != EEXIST)
        return answer_of_create(created, path);
    found_lock found = look_at_lock(path, own_pid);
    switch (found.state) {
    case LockState::live_owner:
        return {LockOutcome::held_by_live_process, path, EEXIST};
    case LockState::no_owner:
        return {LockOutcome::held_without_owner, path, EEXIST};
    case LockState::dead_owner:
        if (LockRefusal kept = remove_stale_lock(path, found.owner))
            return *kept;
        break;
    case LockState::absent:
        break;
    }
    return answer_of_create(create_lock_file(path, own_pid), path);
}

Status lock_device(const char* filename, int pid, device_lock* lock)
{
    *lock = device_lock {};
    if (LockRefusal refusal = name_refusal(filename))
        return conclude(*refusal);
    device_lock found = resolve_device(filename);
    Status locked = conclude(lock_name_and_kernel_name(filename, found.kernel_lock, pid));
    if (locked)
        *lock = std::move(found);
    return locked;
}

Status relock_kernel_name(const char* filename, int pid, device_lock* lock)
{
    if (!lock->kernel_lock.empty())
        remove_lock_if_owned(lock_path(lock->kernel_lock.c_str()), pid);
    *lock = resolve_device(filename);
    if (lock->kernel_lock.empty())
        return Status::done();
    LockAnswer answer = checked_lock(lock->kernel_lock.c_str(), std::string(), pid);
    if (!answer.taken())
        lock->kernel_lock.clear();
    return conclude(answer);
}

void unlock_device(const char* filename, const std::string& kernel_lock, int pid)
{
    remove_lock_if_owned(lock_path(filename), pid);
    if (!kernel_lock.empty())
        remove_lock_if_owned(lock_path(kernel_lock.c_str()), pid);
}
