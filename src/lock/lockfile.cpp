// Device lock files in /var/lock: "LCK.." + the device's base name, holding
// the owner's process id as "%10d\n". Exclusion between processes rests on the
// exclusive create alone; the checks before it only refuse early and clear
// locks whose owner has died.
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

constexpr const char* own_prefix = "LCK..";
constexpr size_t lock_text_size = 11;  // "%10d\n"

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

// The owner's id from a lock file; 0 when it cannot be read or holds none.
// O_NONBLOCK: a FIFO planted under a lock name must not hang the caller.
int read_lock_pid(const char* path)
{
    Descriptor fd(open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return 0;
    char text[lock_text_size];
    ssize_t got = read(fd.get(), text, sizeof text);
    return got > 0 ? parse_lock_pid(text, static_cast<size_t>(got)) : 0;
}

// Creates the lock file exclusively and writes the caller's id into it. A
// file left without its owner would block the device for every program, so
// a failed write removes it again.
int create_lock_file(const std::string& path)
{
    Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0444));
    if (!fd)
        return -1;
    char text[lock_text_size + 1];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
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

// The well-known directories that are not /var/lock itself (by inode, or by
// name as /var/lock or a leading part of it).
bool is_foreign_lock_dir(const char* dir, ino_t lockdir_inode)
{
    struct stat st;
    if (stat(dir, &st) != 0 || st.st_ino == lockdir_inode)
        return false;
    return std::strncmp(LOCKDIR, dir, std::strlen(dir)) != 0;
}

// A lock of another scheme in another directory, by name or by device numbers.
bool find_foreign_lock(const char* port_filename, std::string* found)
{
    struct stat lockdir;
    ino_t lockdir_inode = stat(LOCKDIR, &lockdir) == 0 ? lockdir.st_ino : 0;
    struct stat device;
    bool have_device = stat(port_filename, &device) == 0;
    std::string numbers = have_device ? device_numbers(device) : std::string();
    const char* name = base_name(port_filename);

    for (const char* const* dir = lockdirs; *dir; ++dir) {
        if (!is_foreign_lock_dir(*dir, lockdir_inode))
            continue;
        for (const char* const* prefix = lockprefixes; *prefix; ++prefix) {
            std::string by_name = std::string(*dir) + "/" + *prefix + name;
            if (exists(by_name)) {
                *found = by_name;
                return true;
            }
            if (!have_device)
                continue;
            std::string by_numbers = std::string(*dir) + "/" + *prefix + numbers;
            if (exists(by_numbers)) {
                *found = by_numbers;
                return true;
            }
        }
    }
    return false;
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
    if (dir)
        retry_on_eintr([&dir] { return flock(dir.get(), LOCK_EX); });
    if (read_lock_pid(path.c_str()) != owner)
        return 0;
    report_error((TEXT_STALE_LOCK_REMOVED + path + "\n").c_str());
    if (unlink(path.c_str()) == 0)
        return 0;
    KeepErrno kept;
    report_error((TEXT_STALE_LOCK_KEPT + path + "\n").c_str());
    return 1;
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

int check_group_uucp()
{
    char path[] = LOCKDIR "/tmpXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        if (errno == EINVAL) {
            report_error("check_group_uucp(): mktemp malformed string - \t\t\tshould not happen");
        } else {
            KeepErrno kept;
            report_error(TEXT_LOCK_DIR_TEST_FAILED);
            report_error(error_text(kept.value()));
        }
        return 1;
    }
    close(fd);
    unlink(path);
    return 0;
}

int is_device_locked(const char* port_filename)
{
    std::string foreign;
    if (find_foreign_lock(port_filename, &foreign)) {
        report_error((TEXT_FOREIGN_LOCK + foreign + TEXT_FOREIGN_LOCK_END).c_str());
        errno = EEXIST;
        return 1;
    }

    std::string path = lock_path(port_filename);
    if (!exists(path))
        return 0;
    // A lock without a positive owner id is left alone: kill(0, 0) and
    // kill(-1, 0) would "succeed" and say nothing about an owner. The
    // exclusive create then refuses the device while the file exists.
    int pid = read_lock_pid(path.c_str());
    if (pid <= 0)
        return 0;
    bool stale = pid == getpid() ? !is_own_lock(path) : kill(pid, 0) != 0 && errno == ESRCH;
    return stale ? remove_stale_lock(path, pid) : 0;
}

int check_lock_status(const char* filename)
{
    struct stat st;
    if (stat(LOCKDIR, &st) != 0)
        return 1;
    if (check_group_uucp() != 0) {
        KeepErrno kept;
        // Out of descriptors the test file says nothing about permissions.
        if (kept.value() != EMFILE && kept.value() != ENFILE)
            report_error(TEXT_NO_LOCK_PERMISSION);
        return 1;
    }
    return is_device_locked(filename) != 0 ? 1 : 0;
}

int check_lock_pid(const char* file, int openpid)
{
    int pid = read_lock_pid(file);
    if (pid <= 0)
        return 1;
    return pid == getpid() || pid == getppid() || pid == openpid ? 0 : 1;
}

int fhs_lock(const char* filename, [[maybe_unused]] int pid)
{
    if (!lock_name_fits(filename) || check_lock_status(filename) != 0)
        return 1;
    std::string path = lock_path(filename);
    if (create_lock_file(path) != 0) {
        KeepErrno kept;
        report_error((TEXT_LOCK_CREATE_FAILED + path + ": " +
                      error_text(kept.value()) + "\n").c_str());
        return 1;
    }
    return 0;
}

void fhs_unlock(const char* filename, int openpid)
{
    remove_if_owned(lock_path(filename), openpid);
}

std::string kernel_device_name(const char* filename)
{
    struct stat link;
    if (lstat(filename, &link) != 0 || !S_ISLNK(link.st_mode))
        return std::string();
    char* resolved = realpath(filename, nullptr);
    if (!resolved)
        return std::string();
    std::string device(resolved);
    std::free(resolved);
    constexpr size_t dev_length = sizeof DEVICEDIR - 1;
    struct stat st;
    if (device.compare(0, dev_length, DEVICEDIR) != 0 || device.find('/', dev_length) != std::string::npos
        || stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)
        || std::strcmp(base_name(device.c_str()), base_name(filename)) == 0)
        return std::string();
    return device;
}

int lock_device(const char* filename, int pid, std::string* kernel_lock)
{
    kernel_lock->clear();
    if (fhs_lock(filename, pid) != 0)
        return 1;
    std::string device = kernel_device_name(filename);
    if (device.empty())
        return 0;
    if (fhs_lock(device.c_str(), pid) != 0) {
        KeepErrno kept;
        fhs_unlock(filename, pid);
        return 1;
    }
    *kernel_lock = device;
    return 0;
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
    if (create_lock_file(path) != 0) {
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
