// A lock file itself: "LCK.." + the device's base name in /var/lock, holding
// the owner's process id as "%10d\n", made by an exclusive create. /var/lock
// is writable by every user (1777), so whatever is found under a lock name
// may have been planted: it is read through no link and only when it is a
// regular file.
#include "lock/lock_file.h"

#include "base/syscall_guards.h"
#include "base/thread_safety.h"
#include "lock/lock.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace {

constexpr const char* own_prefix = "LCK..";
constexpr size_t lock_text_size = 11;  // "%10d\n"

// The lock files this process created and has not removed. A lock holding
// this process's own id that is not among them was left by an earlier
// process that had the same id (a container's PID 1 restarted): stale.
Mutex own_locks_lock;
std::set<std::string> own_locks GUARDED_BY(own_locks_lock);

void note_own_lock(const std::string& path)
{
    Hold hold(own_locks_lock);
    try {
        own_locks.insert(path);
    } catch (const std::bad_alloc&) {
        // Not noted: the lock then counts as held until this process ends.
    }
}

void forget_own_lock(const std::string& path)
{
    Hold hold(own_locks_lock);
    own_locks.erase(path);
}

}  // namespace

const char* base_name(const char* filename)
{
    const char* slash = std::strrchr(filename, '/');
    return slash ? slash + 1 : filename;
}

std::string lock_path(const char* filename)
{
    return std::string(LOCKDIR) + "/" + own_prefix + base_name(filename);
}

// A base name too long for a file name can never be locked: it is refused
// the way the file system would, before any check or message.
bool lock_name_fits(const char* filename)
{
    return std::strlen(own_prefix) + std::strlen(base_name(filename)) <= NAME_MAX;
}

std::string device_numbers(const struct stat& device)
{
    char text[3 * 12 + 3];
    std::snprintf(text, sizeof text, "%03d.%03d.%03d", static_cast<int>(major(device.st_dev)),
                  static_cast<int>(major(device.st_rdev)), static_cast<int>(minor(device.st_rdev)));
    return text;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int parse_lock_pid(const char* text, size_t length)
{
    char copy[lock_text_size + 1];
    size_t n = length < lock_text_size ? length : lock_text_size;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(copy, &end, 10);
    if (end == copy || errno == ERANGE || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<int>(pid);
}

// A link to /proc/self/fd/N would reopen one of this process's ports and take
// the bytes waiting there, a link to a device would open it (a tty raises
// DTR, a watchdog starts). A FIFO, a directory or a device node under the
// lock name is opened without blocking and not read.
lock_owner read_lock_owner(const char* path)
{
    Descriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {errno != ENOENT, 0};
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {true, 0};
    char text[lock_text_size];
    ssize_t got = read(fd.get(), text, sizeof text);
    return {true, got > 0 ? parse_lock_pid(text, static_cast<size_t>(got)) : 0};
}

bool lock_belongs_to(const char* path, int openpid)
{
    int pid = read_lock_owner(path).pid;
    return pid > 0 && (pid == openpid || pid == getpid() || pid == getppid());
}

bool is_own_lock(const std::string& path)
{
    Hold hold(own_locks_lock);
    return own_locks.count(path) != 0;
}

// A file left without its owner's id would block the device for every
// program, so a failed write removes it again.
Status create_lock_file(const std::string& path, int owner)
{
    Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0444));
    if (!fd)
        return Status::from_errno();
    char text[lock_text_size + 1];
    std::snprintf(text, sizeof text, "%10d\n", owner);
    ssize_t written = write(fd.get(), text, lock_text_size);
    if (written == static_cast<ssize_t>(lock_text_size)) {
        note_own_lock(path);
        return Status::done();
    }
    // A short write leaves errno as it was.
    Status failed = written < 0 ? Status::from_errno() : Status::failed(EIO);
    fd.close();
    unlink(path.c_str());
    return failed;
}

void remove_lock_if_owned(const std::string& path, int openpid)
{
    if (lock_belongs_to(path.c_str(), openpid) && unlink(path.c_str()) == 0)
        forget_own_lock(path);
}
