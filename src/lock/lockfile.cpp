// Device lock files in /var/lock: "LCK.." + the device's base name, holding
// the owner's process id as "%10d\n". Exclusion between processes rests on the
// exclusive create alone; the checks before it only refuse early, and a lock
// that is there already is looked at only when the create meets it, to clear
// it if its owner has died.
//
// /var/lock is writable by every user (1777), so whatever is found there, or
// in a directory any user could have made, may have been planted: a lock file
// is read through no link and only when it is a regular file, a wait for
// another process never goes on without bound, and the other programs' lock
// directories count only while no other user can write to them.
#include "base/clock.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "lock/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

// Directories where other programs keep lock files of other naming schemes.
const char* const lockdirs[] = {
    "/etc/locks",      "/usr/spool/kermit", "/usr/spool/locks", "/usr/spool/uucp",
    "/usr/spool/uucp/", "/usr/spool/uucp/LCK", "/var/lock",      "/var/lock/modem",
    "/var/spool/lock", "/var/spool/locks",  "/var/spool/uucp",  "/var/lock",
    nullptr,
};
const char* const lockprefixes[] = {"LCK..", "lk..", "LK.", nullptr};
// Asked once before the first of lockdirs below it: most systems have no
// /usr/spool, under which five of them lie.
const char* const lockdir_parents[] = {"/usr/spool", nullptr};

constexpr const char* own_prefix = "LCK..";
constexpr size_t lock_text_size = 11;  // "%10d\n"

// How long a stale lock's removal waits for another process's flock of the
// lock directory, and how often it tries meanwhile. Processes of this
// library hold it for a read and an unlink; any user may take it (the
// directory is readable by all), and then the device is refused after this
// wait instead of never.
constexpr long LOCK_DIR_WAIT_MS = 2000;
constexpr useconds_t LOCK_DIR_RETRY_US = 5000;

const char* base_name(const char* filename)
{
    const char* slash = std::strrchr(filename, '/');
    return slash ? slash + 1 : filename;
}

std::string lock_path(const char* filename)
{
    return std::string(LOCKDIR) + "/" + own_prefix + base_name(filename);
}

// The lock files this process created and has not removed. A lock holding
// this process's own id that is not among them was left by an earlier
// process that had the same id (a container's PID 1 restarted): stale.
std::mutex own_locks_lock;
std::set<std::string> own_locks;

void note_own_lock(const std::string& path)
{
    std::lock_guard<std::mutex> hold(own_locks_lock);
    try {
        own_locks.insert(path);
    } catch (const std::bad_alloc&) {
        // Not noted: the lock then counts as held until this process ends.
    }
}

void forget_own_lock(const std::string& path)
{
    std::lock_guard<std::mutex> hold(own_locks_lock);
    own_locks.erase(path);
}

bool is_own_lock(const std::string& path)
{
    std::lock_guard<std::mutex> hold(own_locks_lock);
    return own_locks.count(path) != 0;
}

// A base name too long for a file name can never be locked: refuse it the
// way the file system would, before any check or message.
bool lock_name_fits(const char* filename)
{
    if (std::strlen(own_prefix) + std::strlen(base_name(filename)) <= NAME_MAX)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "major(st_dev).major(st_rdev).minor(st_rdev)", three digits at least each.
std::string device_numbers(const struct stat& device)
{
    char text[3 * 12 + 3];
    std::snprintf(text, sizeof text, "%03d.%03d.%03d", static_cast<int>(major(device.st_dev)),
                  static_cast<int>(major(device.st_rdev)), static_cast<int>(minor(device.st_rdev)));
    return text;
}

// ---- reading a lock file ------------------------------------------------------

struct lock_owner {
    bool present;  // something is there under the name
    int pid;       // its owner; 0 when it is no valid lock
};

// The lock file at path and its owner. Only a regular file reached through
// no link is a valid lock: a link to /proc/self/fd/N would reopen one of this
// process's ports and take the bytes waiting there, a link to a device would
// open it (a tty raises DTR, a watchdog starts). A FIFO, a directory or a
// device node under the lock name is opened without blocking and not read.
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

// ---- making and removing a lock file -------------------------------------------

// Creates the lock file exclusively and writes owner's id into it. A file
// left without its owner would block the device for every program, so a
// failed write removes it again.
int create_lock_file(const std::string& path, int owner)
{
    Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0444));
    if (!fd)
        return -1;
    char text[lock_text_size + 1];
    std::snprintf(text, sizeof text, "%10d\n", owner);
    ssize_t written = write(fd.get(), text, lock_text_size);
    if (written == static_cast<ssize_t>(lock_text_size)) {
        note_own_lock(path);
        return 0;
    }
    if (written >= 0)
        errno = EIO;  // a short write leaves errno as it was
    KeepErrno kept;
    fd.close();
    unlink(path.c_str());
    return -1;
}

void remove_if_owned(const std::string& path, int openpid)
{
    if (check_lock_pid(path.c_str(), openpid) == 0 && unlink(path.c_str()) == 0)
        forget_own_lock(path);
}

// Takes the lock directory's flock within LOCK_DIR_WAIT_MS; false when
// another process held it all that time. A signal does not end the wait.
// Any other failure lets the caller go ahead unserialised, as before there
// was a flock at all.
bool take_lock_dir_flock(int dir)
{
    long start = GetTickCount();
    while (flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return true;
        if (ticks_since(start) >= LOCK_DIR_WAIT_MS)
            return false;
        usleep(LOCK_DIR_RETRY_US);
    }
    return true;
}

// Removes the lock at `path` if it still names `owner`, a process found dead.
// Two processes that found the same stale lock would otherwise both remove
// "it": the second removal takes away the fresh lock that the first has just
// created, and both hold the device. So every process of this library makes
// the second look and the removal one step, serialised on the lock
// directory's flock; a lock created meanwhile names a living owner and stays.
int remove_stale_lock(const std::string& path, int owner)
{
    Descriptor dir(open(LOCKDIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // its close releases the flock
    if (dir && !take_lock_dir_flock(dir.get())) {
        report_error((TEXT_LOCK_DIR_HELD + path + "\n").c_str());
        errno = EBUSY;
        return 1;
    }
    if (read_lock_owner(path.c_str()).pid != owner)
        return 0;
    report_error((TEXT_STALE_LOCK_REMOVED + path + "\n").c_str());
    if (unlink(path.c_str()) == 0)
        return 0;
    KeepErrno kept;
    report_error((TEXT_STALE_LOCK_KEPT + path + "\n").c_str());
    return 1;
}

enum class StaleCheck {
    lock_stays,      // a living owner's, or no valid lock: the device stays refused
    create_again,    // no lock any more, or a stale one removed
    removal_failed,  // a stale lock that could not be removed (its message is written)
};

// The lock under path, where there is one: removed when its owner has died.
// A lock without a positive owner id is left alone: kill(0, 0) and
// kill(-1, 0) would "succeed" and say nothing about an owner.
StaleCheck clear_stale_lock(const std::string& path, int own_pid)
{
    lock_owner found = read_lock_owner(path.c_str());
    if (!found.present)
        return StaleCheck::create_again;
    if (found.pid <= 0)
        return StaleCheck::lock_stays;
    bool stale = found.pid == own_pid ? !is_own_lock(path) : kill(found.pid, 0) != 0 && errno == ESRCH;
    if (!stale)
        return StaleCheck::lock_stays;
    return remove_stale_lock(path, found.pid) == 0 ? StaleCheck::create_again : StaleCheck::removal_failed;
}

// The exclusive create decides. A lock already there is looked at only when
// the create meets it: one whose owner has died is removed and the create
// made again. 0, or 1 with the message written and errno set.
int create_device_lock(const std::string& path, int own_pid)
{
    if (create_lock_file(path, own_pid) == 0)
        return 0;
    if (errno == EEXIST) {
        StaleCheck check = clear_stale_lock(path, own_pid);
        if (check == StaleCheck::removal_failed)
            return 1;
        if (check == StaleCheck::create_again && create_lock_file(path, own_pid) == 0)
            return 0;
        if (check == StaleCheck::lock_stays)
            errno = EEXIST;
    }
    KeepErrno kept;
    report_error((TEXT_LOCK_CREATE_FAILED + path + ": " + error_text(kept.value()) + "\n").c_str());
    return 1;
}

// ---- the other programs' lock directories --------------------------------------

// The uid of the user uucp, read once from /etc/passwd itself: a name
// service lookup (the network, a daemon) must never hold up an open. -1
// where there is none.
long uucp_uid()
{
    static const long uid = [] {
        long found = -1;
        FILE* passwd = std::fopen("/etc/passwd", "re");
        if (!passwd)
            return found;
        char line[1024];
        while (found < 0 && std::fgets(line, sizeof line, passwd)) {
            const char* id = std::strncmp(line, "uucp:", 5) == 0 ? std::strchr(line + 5, ':') : nullptr;
            if (id)
                found = std::strtol(id + 1, nullptr, 10);
        }
        std::fclose(passwd);
        return found;
    }();
    return uid;
}

// Another program's lock directory counts only while no other user can
// write to it: owned by root, by uucp or by this process's user, and
// writable by its owner alone. Any user may make /var/lock/modem in the
// world-writable /var/lock and fill it with locks, dead ones included, that
// no one else may remove; a directory others may write to holds whatever
// they put there.
bool trusted_lock_dir(const struct stat& dir)
{
    if (dir.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return dir.st_uid == 0 || dir.st_uid == geteuid() || static_cast<long>(dir.st_uid) == uucp_uid();
}

size_t trimmed_length(const char* dir)
{
    size_t length = std::strlen(dir);
    while (length > 1 && dir[length - 1] == '/')
        --length;
    return length;
}

// The directories one scan has asked about: none is asked twice (lockdirs
// names /usr/spool/uucp with and without a trailing slash), and none below
// one that is missing.
class AskedDirs {
public:
    bool answered(const char* dir) const
    {
        size_t length = trimmed_length(dir);
        for (int i = 0; i < count_; ++i) {
            const asked& earlier = asked_[i];
            if (std::strncmp(dir, earlier.dir, earlier.length) != 0)
                continue;
            if (length == earlier.length || (!earlier.present && dir[earlier.length] == '/'))
                return true;
        }
        return false;
    }
    // stat of dir, noted; false when it is missing.
    bool ask(const char* dir, struct stat* st)
    {
        bool present = stat(dir, st) == 0;
        if (count_ < capacity)
            asked_[count_++] = {dir, trimmed_length(dir), present};
        return present;
    }

private:
    struct asked {
        const char* dir;
        size_t length;
        bool present;
    };
    static constexpr int capacity = 16;
    asked asked_[capacity];
    int count_ = 0;
};

// The directories of lockdirs that are not /var/lock itself (by name as
// /var/lock or a leading part of it, else by inode), exist, and are trusted.
bool is_foreign_lock_dir(AskedDirs& asked, const char* dir, ino_t lockdir_inode)
{
    if (std::strncmp(LOCKDIR, dir, std::strlen(dir)) == 0)
        return false;
    struct stat st;
    for (const char* const* parent = lockdir_parents; *parent; ++parent) {
        size_t length = std::strlen(*parent);
        if (std::strncmp(dir, *parent, length) == 0 && dir[length] == '/' && !asked.answered(*parent))
            asked.ask(*parent, &st);
    }
    if (asked.answered(dir) || !asked.ask(dir, &st))
        return false;
    return st.st_ino != lockdir_inode && trusted_lock_dir(st);
}

// The node a lock is for, looked at once; numbers empty when it is missing.
class lock_target {
public:
    explicit lock_target(const char* filename) : filename_(filename) {}
    const std::string& device_numbers_once()
    {
        struct stat st;
        if (!looked_ && stat(filename_, &st) == 0)
            numbers_ = device_numbers(st);
        looked_ = true;
        return numbers_;
    }

private:
    const char* filename_;
    bool looked_ = false;
    std::string numbers_;
};

bool candidate_exists(const char* dir, const char* prefix, const std::string& name, std::string* found)
{
    if (name.empty())
        return false;
    std::string candidate = std::string(dir) + "/" + prefix + name;
    if (!exists(candidate))
        return false;
    *found = candidate;
    return true;
}

// A lock of another scheme in another program's lock directory: by the base
// name of the device's name, of its kernel name (may be empty), or by its
// device numbers.
bool find_foreign_lock(const char* port_filename, const std::string& kernel_name, ino_t lockdir_inode,
                       std::string* found)
{
    AskedDirs asked;
    lock_target target(port_filename);
    const std::string names[] = {base_name(port_filename),
                                 kernel_name.empty() ? std::string() : base_name(kernel_name.c_str())};
    for (const char* const* dir = lockdirs; *dir; ++dir) {
        if (!is_foreign_lock_dir(asked, *dir, lockdir_inode))
            continue;
        for (const char* const* prefix = lockprefixes; *prefix; ++prefix) {
            if (candidate_exists(*dir, *prefix, names[0], found)
                || candidate_exists(*dir, *prefix, target.device_numbers_once(), found)
                || candidate_exists(*dir, *prefix, names[1], found))
                return true;
        }
    }
    return false;
}

bool refuse_foreign_lock(const char* port_filename, const std::string& kernel_name, ino_t lockdir_inode)
{
    std::string foreign;
    if (!find_foreign_lock(port_filename, kernel_name, lockdir_inode, &foreign))
        return false;
    report_error((TEXT_FOREIGN_LOCK + foreign + TEXT_FOREIGN_LOCK_END).c_str());
    errno = EEXIST;
    return true;
}

// ---- before a lock is made ------------------------------------------------------

// The lock directory exists and lock files can be made in it; *inode tells
// it apart from the other programs' directories.
bool lock_dir_usable(ino_t* inode)
{
    struct stat st;
    if (stat(LOCKDIR, &st) != 0)
        return false;
    *inode = st.st_ino;
    if (check_group_uucp() == 0)
        return true;
    KeepErrno kept;
    report_error(TEXT_NO_LOCK_PERMISSION);
    return false;
}

// Every check before the lock of filename (and of its kernel name) is made.
bool may_lock(const char* filename, const std::string& kernel_name)
{
    ino_t lockdir_inode;
    return lock_dir_usable(&lockdir_inode) && !refuse_foreign_lock(filename, kernel_name, lockdir_inode);
}

bool directly_under_dev(const std::string& path)
{
    constexpr size_t dev_length = sizeof DEVICEDIR - 1;
    return path.compare(0, dev_length, DEVICEDIR) == 0 && path.find('/', dev_length) == std::string::npos;
}

// The character device the name leads to now and, for a link to a device
// directly under /dev with another base name, that device's path.
device_lock resolve_device(const char* filename)
{
    device_lock found;
    struct stat st;
    if (lstat(filename, &st) != 0)
        return found;
    std::string device;
    if (S_ISLNK(st.st_mode)) {
        char* resolved = realpath(filename, nullptr);
        if (!resolved)
            return found;
        device = resolved;
        std::free(resolved);
        if (stat(device.c_str(), &st) != 0)
            return found;
    }
    if (!S_ISCHR(st.st_mode))
        return found;
    found.has_device = true;
    found.device = st.st_rdev;
    if (!device.empty() && directly_under_dev(device)
        && std::strcmp(base_name(device.c_str()), base_name(filename)) != 0)
        found.kernel_lock = device;
    return found;
}

}  // namespace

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

// Asked of the directory, without making a file: a create, a close and an
// unlink cost a third of an open. The effective ids and capabilities decide,
// as they do for the create itself.
int check_group_uucp()
{
    if (faccessat(AT_FDCWD, LOCKDIR, W_OK | X_OK, AT_EACCESS) == 0)
        return 0;
    KeepErrno kept;
    report_error(TEXT_LOCK_DIR_TEST_FAILED);
    report_error(error_text(kept.value()));
    return 1;
}

int is_device_locked(const char* port_filename)
{
    struct stat lockdir;
    ino_t lockdir_inode = stat(LOCKDIR, &lockdir) == 0 ? lockdir.st_ino : 0;
    if (refuse_foreign_lock(port_filename, std::string(), lockdir_inode))
        return 1;
    return clear_stale_lock(lock_path(port_filename), getpid()) == StaleCheck::removal_failed ? 1 : 0;
}

int check_lock_status(const char* filename)
{
    ino_t lockdir_inode;
    if (!lock_dir_usable(&lockdir_inode))
        return 1;
    return is_device_locked(filename) != 0 ? 1 : 0;
}

int check_lock_pid(const char* file, int openpid)
{
    int pid = read_lock_owner(file).pid;
    if (pid <= 0)
        return 1;
    return pid == openpid || pid == getpid() || pid == getppid() ? 0 : 1;
}

int fhs_lock(const char* filename, [[maybe_unused]] int pid)
{
    if (!lock_name_fits(filename) || !may_lock(filename, std::string()))
        return 1;
    return create_device_lock(lock_path(filename), getpid());
}

void fhs_unlock(const char* filename, int openpid)
{
    remove_if_owned(lock_path(filename), openpid);
}

int lock_device(const char* filename, int pid, device_lock* lock)
{
    *lock = device_lock {};
    if (!lock_name_fits(filename))
        return 1;
    device_lock found = resolve_device(filename);
    if (!may_lock(filename, found.kernel_lock) || create_device_lock(lock_path(filename), pid) != 0)
        return 1;
    if (!found.kernel_lock.empty() && create_device_lock(lock_path(found.kernel_lock.c_str()), pid) != 0) {
        KeepErrno kept;
        fhs_unlock(filename, pid);
        return 1;
    }
    *lock = found;
    return 0;
}

bool is_locked_device(int fd, const device_lock& lock)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return true;
    return lock.has_device && st.st_rdev == lock.device;
}

int relock_kernel_name(const char* filename, int pid, device_lock* lock)
{
    if (!lock->kernel_lock.empty())
        fhs_unlock(lock->kernel_lock.c_str(), pid);
    *lock = resolve_device(filename);
    if (lock->kernel_lock.empty())
        return 0;
    if (may_lock(lock->kernel_lock.c_str(), std::string())
        && create_device_lock(lock_path(lock->kernel_lock.c_str()), pid) == 0)
        return 0;
    lock->kernel_lock.clear();
    return 1;
}

void unlock_device(const char* filename, const std::string& kernel_lock, int pid)
{
    fhs_unlock(filename, pid);
    if (!kernel_lock.empty())
        fhs_unlock(kernel_lock.c_str(), pid);
}

namespace {

// The device-number scheme: /var/lock/LK.<fs major>.<major>.<minor>. False
// when the device cannot be looked at.
bool uucp_lock_path(const char* filename, std::string* path)
{
    struct stat device;
    if (stat(filename, &device) != 0)
        return false;
    *path = std::string(LOCKDIR) + "/LK." + device_numbers(device);
    return true;
}

}  // namespace

int uucp_lock(const char* filename, [[maybe_unused]] int pid)
{
    if (check_lock_status(filename) != 0)
        return 1;
    struct stat lockdir;
    std::string path;
    if (stat(LOCKDIR, &lockdir) != 0 || !uucp_lock_path(filename, &path))
        return 1;
    if (exists(path)) {
        report_error(("VELK uucp_lock() " + path + " is there\n").c_str());
        errno = EEXIST;
        return 1;
    }
    if (create_lock_file(path, getpid()) != 0) {
        KeepErrno kept;
        report_error(("VELK uucp_lock() Error: creating lock file: " + path + "\n").c_str());
        return 1;
    }
    return 0;
}

void uucp_unlock(const char* filename, int openpid)
{
    std::string path;
    if (uucp_lock_path(filename, &path) && exists(path))
        remove_if_owned(path, openpid);
}

int system_does_not_lock([[maybe_unused]] const char* filename, [[maybe_unused]] int pid)
{
    return 0;
}

void system_does_not_unlock([[maybe_unused]] const char* filename, [[maybe_unused]] int openpid) {}
