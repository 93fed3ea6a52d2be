// What the lock-file tests stand on (lock_fixture.h).
#include "lock_fixture.h"

#include "expected_texts.h"
#include "lock/lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lock_test {

// Prepares the file system, processes and rights that the lock tests need, then calls the lock
// functions and records their answers. LockTest empties the lock directory before and after a
// test. ScopedMount, ScopedCapsDropped, LivingChild and ForeignDirs acquire their state in the
// constructor and undo it in the destructor. ForeignDirs builds on ScopedMount, which mounts
// nothing unless lockdir_is_private recognises the harness's tmpfs.
const std::string lockdir = "/var/lock";

// ---- files ------------------------------------------------------------------------

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    // A directory that cannot be opened gives the same empty set as an empty one. Hidden names are
    // kept; only "." and ".." are dropped.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    // Because of lstat, a link to a directory is unlinked and its target left untouched. entries()
    // returns a finished set, so nothing is deleted while the directory is still being read.
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : entries(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

namespace {

std::string described(const std::string& path, const struct stat& st)
{
    char mode[16];
    // The mask keeps the setuid, setgid and sticky bits: a file of mode 0644 holding "x" is
    // described as "0644 file x".
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISREG(st.st_mode))
        return mode + ("file " + read_file(path));
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX] = {};
        // readlink adds no terminator and returns -1 on failure, hence the explicit length, which
        // turns a failure into an empty target.
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        return "link to " + std::string(target, length > 0 ? length : 0);
    }
    if (S_ISDIR(st.st_mode))
        return mode + std::string("directory");
    return mode + std::string(S_ISFIFO(st.st_mode) ? "FIFO" : "other");
}

void add_tree(const std::string& path, std::map<std::string, std::string>& tree)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    tree[path] = described(path, st);
    if (S_ISDIR(st.st_mode))
        for (const std::string& name : entries(path))
            add_tree(path + "/" + name, tree);
}

}  // namespace

std::map<std::string, std::string> tree_of(const std::string& dir)
{
    std::map<std::string, std::string> tree;
    // dir itself gets no entry, so a change to its own mode does not show in the result.
    for (const std::string& name : entries(dir))
        add_tree(dir + "/" + name, tree);
    return tree;
}

// ---- the texts the suite expects ----------------------------------------------------

std::string lock_text(long pid)
{
    return expected_text("lock_file", {{"pid", std::to_string(pid)}});
}

std::string format_pid(const char* format, long pid)
{
    char text[64];
    // The format must take exactly one long; text beyond 63 characters is cut off.
    std::snprintf(text, sizeof text, format, pid);
    return text;
}

std::string create_error(const std::string& path, int error)
{
    return expected_text("lock_create_failed", {{"path", path}, {"error", std::strerror(error)}});
}

std::string stale_warning(const std::string& path)
{
    return expected_text("stale_lock_removed", {{"path", path}});
}

std::string foreign_warning(const std::string& path)
{
    return expected_text("foreign_lock", {{"path", path}});
}

std::string no_permission(int error)
{
    return expected_text("no_lock_permission", {{"error", std::strerror(error)}});
}

// ---- processes, users and rights --------------------------------------------------

bool lockdir_is_private()
{
    char real[PATH_MAX];
    // mountinfo lists resolved mount points, so a symlinked /var/lock must be resolved before
    // comparing.
    if (!realpath(lockdir.c_str(), real))
        return false;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    bool ours = false;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point, word;
        fields >> id >> parent >> devno >> root >> point;
        if (point != real)
            continue;
        // A varying number of optional fields precedes the "-" separator; the file system type and
        // source follow it.
        while (fields >> word && word != "-") {}
        std::string fstype, source;
        fields >> fstype >> source;
        ours = fstype == "tmpfs" && source == "velk-lock";  // the last mount on top counts
    }
    return ours;
}

long pid_max()
{
    long value = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> value;
    return value;
}

pid_t dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is reaped, the exited child is a zombie whose pid still answers to kill(pid, 0).
    waitpid(pid, nullptr, 0);
    return pid;
}

ScopedMount::ScopedMount(const std::string& target, const char* options) : target_(target)
{
    mounted_ = lockdir_is_private() && mount("velk-test", target.c_str(), "tmpfs", 0, options) == 0;
    EXPECT_TRUE(mounted_) << "mount " << target << ": " << std::strerror(errno);
}

ScopedMount::~ScopedMount()
{
    if (mounted_)
        umount2(target_.c_str(), MNT_DETACH);
}

ScopedCapsDropped::ScopedCapsDropped(std::initializer_list<int> caps)
{
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    // Version 3 spreads the capabilities over two 32-bit words: number 3 is bit 3 of word 0,
    // number 39 bit 7 of word 1. The permitted set is left alone, which lets the destructor raise
    // the bits again.
    for (int cap : caps)
        lowered[cap / 32].effective &= ~(1u << (cap % 32));
    EXPECT_EQ(0, syscall(SYS_capset, &header_, lowered)) << std::strerror(errno);
}

ScopedCapsDropped::~ScopedCapsDropped()
{
    syscall(SYS_capset, &header_, saved_);
}

LivingChild::LivingChild(uid_t uid)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The group must change first, since setuid gives up the right to change it. The byte is
        // sent only afterwards, so the constructor returns with the child already under its new
        // uid.
        char ok = uid == 0 || (setgid(uid) == 0 && setuid(uid) == 0) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes read return 0 instead of
    // blocking forever.
    close(ready[1]);
    char ok = '0';
    started_ = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
}

LivingChild::~LivingChild()
{
    // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process it may
    // reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool namespace_has_other_user()
{
    std::ifstream map("/proc/self/uid_map");
    long inside, outside, count;
    // Each line maps count ids starting at inside: "0 1000 1" covers uid 0 alone, while "0 0
    // 4294967295" includes 65534.
    while (map >> inside >> outside >> count)
        if (inside <= 65534 && 65534 < inside + count)
            return true;
    return false;
}

void become_other_user()
{
    // setuid comes last because the other two calls need the privilege it drops. Status 3 makes
    // as_other_user's assertion fail.
    if (namespace_has_other_user() && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
}

// ---- devices ------------------------------------------------------------------------

std::string device_numbers(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    char text[64];
    // st_dev is the file system holding the node, st_rdev the device itself: majors 0 and 136 with
    // minor 3 give "000.136.003".
    std::snprintf(text, sizeof text, "%03d.%03d.%03d", static_cast<int>(major(st.st_dev)),
                  static_cast<int>(major(st.st_rdev)), static_cast<int>(minor(st.st_rdev)));
    return text;
}

std::string base_name(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole string is returned.
    return path.substr(path.rfind('/') + 1);
}

const char* const foreign_dirs[4] = {"/var/lock/modem", "/var/spool/lock", "/var/spool/locks", "/var/spool/uucp"};
const char* const foreign_prefixes[3] = {"LCK..", "lk..", "LK."};

ForeignDirs::ForeignDirs() : spool_("/var/spool")
{
    // Stops before any directory is created when the tmpfs is not mounted over /var/spool.
    if (!spool_.ok())
        return;
    for (const char* dir : foreign_dirs)
        if (mkdir(dir, 0755) != 0) {
            ADD_FAILURE() << "mkdir " << dir << ": " << std::strerror(errno);
            return;
        }
    // O_NOCTTY keeps the pty from becoming the controlling terminal. The master stays open until
    // the destructor, as the slave depends on it.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ok_ = master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0;
    EXPECT_TRUE(ok_) << "no pty: " << std::strerror(errno);
    if (ok_)
        tty_ = ptsname(master_);
}

ForeignDirs::~ForeignDirs()
{
    if (master_ >= 0)
        close(master_);
    rmdir("/var/lock/modem");  // the rest goes with the tmpfs
}

// ---- the calls ----------------------------------------------------------------------

Outcome lock(const std::string& device)
{
    testing::internal::CaptureStderr();
    errno = 0;
    int result = fhs_lock(device.c_str(), getpid());
    // Saved at once, because fetching the captured text does file work that may overwrite errno.
    int error = errno;
    return {result, error, testing::internal::GetCapturedStderr()};
}

bool unlock_accepts(const std::string& path, int openpid)
{
    return check_lock_pid(path.c_str(), openpid) == 0;
}

void LockTest::SetUp()
{
    ASSERT_TRUE(lockdir_is_private()) << "run inside tests/harness/in-namespace";
    for (const std::string& name : entries(lockdir))
        remove_tree(lockdir + "/" + name);
    umask(022);
}

void LockTest::TearDown()
{
    // A test may have taken away write permission on the directory, without which its entries
    // could not be removed.
    chmod(lockdir.c_str(), 0755);
    for (const std::string& name : entries(lockdir))
        remove_tree(lockdir + "/" + name);
}

}  // namespace lock_test
