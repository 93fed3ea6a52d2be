// A lock whose owner has died, and its removal. Two processes that found the
// same stale lock would otherwise both remove "it": the second removal takes
// away the fresh lock that the first has just created, and both hold the
// device. So every process of this library makes the second look and the
// removal one step, serialised on the lock directory's flock; a lock created
// meanwhile names a living owner and stays.
#include "lock/stale_lock.h"

#include "base/clock.h"
#include "base/syscall_guards.h"
#include "lock/lock.h"
#include "lock/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// How long a stale lock's removal waits for another process's flock of the
// lock directory, and how often it tries meanwhile. Processes of this
// library hold it for a read and an unlink; any user may take it (the
// directory is readable by all), and then the device is refused after this
// wait instead of never.
constexpr long LOCK_DIR_WAIT_MS = 2000;
constexpr useconds_t LOCK_DIR_RETRY_US = 5000;

// Takes the lock directory's flock within LOCK_DIR_WAIT_MS; EBUSY when
// another process held it all that time. A signal does not end the wait. A
// flock that fails otherwise (ENOLCK) serialises nothing and holds nothing
// up: the removal goes ahead, and the create still decides.
Status wait_for_lock_dir_flock(int dir)
{
    long start = GetTickCount();
    while (flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Status::done();
        if (ticks_since(start) >= LOCK_DIR_WAIT_MS)
            return Status::failed(EBUSY);
        usleep(LOCK_DIR_RETRY_US);
    }
    return Status::done();
}

}  // namespace

// A lock without a positive owner id is never probed: kill(0, 0) and
// kill(-1, 0) would "succeed" and say nothing about an owner.
found_lock look_at_lock(const std::string& path, int own_pid)
{
    lock_owner found = read_lock_owner(path.c_str());
    if (!found.present)
        return {LockState::absent, 0};
    if (found.pid <= 0)
        return {LockState::no_owner, 0};
    bool dead = found.pid == own_pid ? !is_own_lock(path) : kill(found.pid, 0) != 0 && errno == ESRCH;
    return {dead ? LockState::dead_owner : LockState::live_owner, found.pid};
}

LockRefusal remove_stale_lock(const std::string& path, int owner)
{
    Descriptor dir(open(LOCKDIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // its close releases the flock
    if (dir) {
        Status flocked = wait_for_lock_dir_flock(dir.get());
        if (!flocked)
            return LockAnswer {LockOutcome::lock_directory_held, path, flocked.error()};
    }
    if (read_lock_owner(path.c_str()).pid != owner)
        return std::nullopt;
    // Written as the removal is tried: whatever the lock comes to next, the
    // file was there and is meant to go.
    report_lock_outcome({LockOutcome::removing_stale_lock, path, 0});
    if (unlink(path.c_str()) == 0)
        return std::nullopt;
    return LockAnswer {LockOutcome::stale_lock_kept, path, errno};
}
