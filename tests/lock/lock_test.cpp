// Lock files, called directly. Runs inside the test namespace: /var/lock is
// the namespace's own tmpfs, and the foreign lock directories under
// /var/spool are made on a tmpfs that the fixture mounts over it.
#include "SerialImp.h"
#include "lock/lock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string lockdir = "/var/lock";

std::string format_pid(const char* format, long pid)
{
    char text[64];
    std::snprintf(text, sizeof text, format, pid);
    return text;
}

std::string lock_text(long pid)
{
    return format_pid("%10ld\n", pid);
}

bool exists(const std::string& path)
{
    struct stat st;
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
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : entries(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The harness names its lock tmpfs "velk-lock"; refusing to run anywhere
// else keeps these tests off the machine's real lock directory.
bool lockdir_is_private()
{
    char real[PATH_MAX];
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
        while (fields >> word && word != "-") {}
        std::string fstype, source;
        fields >> fstype >> source;
        ours = fstype == "tmpfs" && source == "velk-lock";  // the last mount on top counts
    }
    return ours;
}

// A tmpfs mounted for the length of a test.
class ScopedMount {
public:
    explicit ScopedMount(const std::string& target, const char* options = "mode=0755")
        : target_(target)
    {
        mounted_ = lockdir_is_private() && mount("velk-test", target.c_str(), "tmpfs", 0, options) == 0;
        EXPECT_TRUE(mounted_) << "mount " << target << ": " << std::strerror(errno);
    }
    ~ScopedMount()
    {
        if (mounted_)
            umount2(target_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }

private:
    std::string target_;
    bool mounted_;
};

// Takes capabilities out of the calling thread's effective set and puts them
// back afterwards, so that root (real or in a user namespace) meets the same
// permission and signal checks as an ordinary process.
class ScopedCapsDropped {
public:
    explicit ScopedCapsDropped(std::initializer_list<int> caps)
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        for (int cap : caps)
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        EXPECT_EQ(0, syscall(SYS_capset, &header_, lowered)) << std::strerror(errno);
    }
    ~ScopedCapsDropped() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_;
    __user_cap_data_struct saved_[2];
};

long pid_max()
{
    long value = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> value;
    return value;
}

// A process id that no process holds any more.
pid_t dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A child that waits until it is killed; optionally under another user id.
class LivingChild {
public:
    explicit LivingChild(uid_t uid = 0)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            char ok = uid == 0 || (setgid(uid) == 0 && setuid(uid) == 0) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = '0';
        started_ = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~LivingChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return started_ ? pid_ : -1; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// The device numbers the scan looks for, as the naming scheme spells them.
std::string device_numbers(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%03d.%03d.%03d", static_cast<int>(major(st.st_dev)),
                  static_cast<int>(major(st.st_rdev)), static_cast<int>(minor(st.st_rdev)));
    return text;
}

class LockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lockdir_is_private()) << "run inside tests/harness/in-namespace";
        for (const std::string& name : entries(lockdir))
            remove_tree(lockdir + "/" + name);
        umask(022);
    }
    void TearDown() override
    {
        chmod(lockdir.c_str(), 0755);
        for (const std::string& name : entries(lockdir))
            remove_tree(lockdir + "/" + name);
    }

    // fhs_lock with its errno and what it wrote to standard error.
    struct Outcome {
        int result;
        int error;
        std::string stderr_text;
    };
    static Outcome lock(const std::string& device)
    {
        testing::internal::CaptureStderr();
        errno = 0;
        int result = fhs_lock(device.c_str(), getpid());
        int error = errno;
        return {result, error, testing::internal::GetCapturedStderr()};
    }

    const std::string device = "/dev/ttyUSB0";
    const std::string lockfile = lockdir + "/LCK..ttyUSB0";
};

std::string create_error(const std::string& path, int error)
{
    return "VELK fhs_lock() Error: creating lock file: " + path + ": " + std::strerror(error) + "\n";
}

std::string stale_warning(const std::string& path)
{
    return "VELK Warning:  Removing stale lock file. " + path + "\n";
}

std::string foreign_warning(const std::string& path)
{
    return "VELK Error:  Unexpected lock file: " + path + "\n Please report to the VELK developers\n";
}

TEST_F(LockTest, CreatesReadOnlyLockHoldingOwnPid)
{
    Outcome got = lock(device);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("", got.stderr_text);
    EXPECT_EQ(lock_text(getpid()), read_file(lockfile));
    EXPECT_EQ(11u, read_file(lockfile).size());
    struct stat st;
    ASSERT_EQ(0, stat(lockfile.c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    // The creation test leaves nothing behind.
    EXPECT_EQ(std::set<std::string>{"LCK..ttyUSB0"}, entries(lockdir));
}

TEST_F(LockTest, LockNameIsTheBaseNameOfThePath)
{
    const struct {
        const char* device;
        const char* lock;
    } cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/serial/by-id/usb-0403_6001-if00", "LCK..usb-0403_6001-if00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(0, fhs_lock(c.device, getpid()));
        EXPECT_EQ(std::set<std::string>{c.lock}, entries(lockdir));
        fhs_unlock(c.device, getpid());
        EXPECT_TRUE(entries(lockdir).empty());
    }
}

TEST_F(LockTest, LockOfLivingOwnerIsRefusedAndKept)
{
    LivingChild child;
    ASSERT_GT(child.pid(), 0);
    const struct {
        const char* owner;
        std::string content;
    } cases[] = {
        {"parent", lock_text(getppid())},
        {"child", lock_text(child.pid())},
        {"child, trailing text", format_pid("%10ld minicom user\n", child.pid())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        write_file(lockfile, c.content);
        Outcome got = lock(device);
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(EEXIST, got.error);
        EXPECT_EQ(create_error(lockfile, EEXIST), got.stderr_text);
        EXPECT_EQ(c.content, read_file(lockfile));
    }
}

// The owner runs under another user: the null signal answers EPERM, which
// says the owner lives.
TEST_F(LockTest, LockOfOwnerUnderAnotherUserIsKept)
{
    LivingChild other(65534);  // possible as real root only
    pid_t owner = other.pid() > 0 ? other.pid() : 1;
    ScopedCapsDropped no_kill{CAP_KILL};
    if (kill(owner, 0) == 0 || errno != EPERM)
        GTEST_SKIP() << "no process of another user to probe";

    write_file(lockfile, lock_text(owner));
    Outcome got = lock(device);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(EEXIST, got.error);
    EXPECT_EQ(create_error(lockfile, EEXIST), got.stderr_text);
    EXPECT_EQ(lock_text(owner), read_file(lockfile));
}

// A lock holding this process's own id that this process did not take was
// left by an earlier process with the same id (a container's PID 1 started
// again): stale. One this process took and holds stays held.
TEST_F(LockTest, OwnIdLockIsStaleUnlessThisProcessTookIt)
{
    write_file(lockfile, lock_text(getpid()));
    Outcome left_by_earlier = lock(device);
    EXPECT_EQ(0, left_by_earlier.result);
    EXPECT_EQ(stale_warning(lockfile), left_by_earlier.stderr_text);
    EXPECT_EQ(lock_text(getpid()), read_file(lockfile));

    Outcome held = lock(device);
    EXPECT_EQ(1, held.result);
    EXPECT_EQ(EEXIST, held.error);
    EXPECT_EQ(lock_text(getpid()), read_file(lockfile));
    fhs_unlock(device.c_str(), getpid());
    EXPECT_FALSE(exists(lockfile));
}

TEST_F(LockTest, StaleLockIsReplaced)
{
    const char* formats[] = {"%10ld\n", "%10ld minicom user\n", "%ld"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        write_file(lockfile, format_pid(format, dead_pid()));
        Outcome got = lock(device);
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(stale_warning(lockfile), got.stderr_text);
        EXPECT_EQ(lock_text(getpid()), read_file(lockfile));
        unlink(lockfile.c_str());
    }
}

// kill(0, 0) and kill(-1, 0) succeed and kill(-N, 0) probes a process
// group, so a file without a positive id must never count as stale.
TEST_F(LockTest, LockWithoutPositivePidIsKept)
{
    long no_group = pid_max();  // ids stay below pid_max
    ASSERT_GT(no_group, 0);
    ASSERT_EQ(-1, kill(-no_group, 0));
    const std::string contents[] = {"", "\n", "garbage\n", "         0\n", "        -1\n",
                                    lock_text(-no_group), "99999999999\n"};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        write_file(lockfile, content);
        Outcome got = lock(device);
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(EEXIST, got.error);
        EXPECT_EQ(create_error(lockfile, EEXIST), got.stderr_text);
        EXPECT_EQ(content, read_file(lockfile));
    }
}

// Any user may create files in a shared lock directory; a FIFO there must
// refuse the device like any unreadable lock, not hang the reader.
TEST_F(LockTest, FifoUnderTheLockNameIsKept)
{
    ASSERT_EQ(0, mkfifo(lockfile.c_str(), 0644));
    Outcome got = lock(device);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(EEXIST, got.error);
    EXPECT_EQ(1, check_lock_pid(lockfile.c_str(), getpid()));
    fhs_unlock(device.c_str(), getpid());
    EXPECT_TRUE(exists(lockfile));
}

TEST_F(LockTest, OverlongBaseNameIsRefused)
{
    const std::string longest(NAME_MAX - 5, 'x');  // "LCK.." + 250 = NAME_MAX
    ASSERT_EQ(0, fhs_lock(("/dev/" + longest).c_str(), getpid()));
    EXPECT_EQ(lock_text(getpid()), read_file(lockdir + "/LCK.." + longest));
    fhs_unlock(("/dev/" + longest).c_str(), getpid());
    EXPECT_TRUE(entries(lockdir).empty());

    Outcome got = lock("/dev/" + longest + "y");
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(ENAMETOOLONG, got.error);
    EXPECT_EQ("", got.stderr_text);
    EXPECT_TRUE(entries(lockdir).empty());
}

// A lock file without its owner's id would block the device for everyone.
TEST_F(LockTest, FailedWriteRemovesTheNewLock)
{
    ScopedMount tiny(lockdir, "size=4k,mode=0755");
    ASSERT_TRUE(tiny.ok());
    write_file(lockdir + "/filler", std::string(4096, 'f'));

    Outcome got = lock(device);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(ENOSPC, got.error);
    EXPECT_EQ(create_error(lockfile, ENOSPC), got.stderr_text);
    EXPECT_EQ(std::set<std::string>{"filler"}, entries(lockdir));
}

TEST_F(LockTest, ShortWriteRemovesTheNewLock)
{
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit five = saved;
    five.rlim_cur = 5;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &five);
    int result = fhs_lock(device.c_str(), getpid());  // its message cannot be written either
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(1, result);
    EXPECT_TRUE(entries(lockdir).empty());
}

// With no descriptor left the lock fails with EMFILE, and its messages
// blame no permission.
TEST_F(LockTest, NoDescriptorLeftIsNoPermissionProblem)
{
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    testing::internal::CaptureStderr();
    std::vector<int> filler;
    struct rlimit few = saved;
    few.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &few));
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);
    errno = 0;
    int result = fhs_lock(device.c_str(), getpid());
    int error = errno;
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, result);
    EXPECT_EQ(EMFILE, error);
    EXPECT_EQ(std::string::npos, text.find("No permission")) << text;
    EXPECT_FALSE(exists(lockfile));
}

namespace {

std::atomic<int> wake_signals_handled {0};

void count_wake_signal(int)
{
    ++wake_signals_handled;
}

// Whether the namespace has a user besides the test's own: as root it maps
// every uid; an ordinary user's namespace maps that user alone, and the
// kernel gives it no second one.
bool namespace_has_other_user()
{
    std::ifstream map("/proc/self/uid_map");
    long inside, outside, count;
    while (map >> inside >> outside >> count)
        if (inside <= 65534 && 65534 < inside + count)
            return true;
    return false;
}

// In a child: becomes uid and gid 65534, without groups, where the namespace
// has that user; elsewhere the child stays the test's own user.
void become_other_user()
{
    if (namespace_has_other_user() && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
}

// Runs body in a child process of another user and waits for it.
template <typename Body>
void as_other_user(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        become_other_user();
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's step failed";
}

}  // namespace

// Another user holds an exclusive flock on the lock directory (which all may
// read) while the device's lock names a dead process: the removal of that
// stale lock waits for the flock only a bounded time, signals or not, then
// the device is refused and the stale lock stays; once the flock is gone it
// is cleared.
TEST_F(LockTest, StaleLockRemovalWaitsForTheDirectoryFlockOnlySoLong)
{
    std::string dead = lock_text(dead_pid());
    write_file(lockfile, dead);
    int held[2], release[2];
    ASSERT_EQ(0, pipe(held));
    ASSERT_EQ(0, pipe(release));
    pid_t holder = fork();
    if (holder == 0) {
        become_other_user();
        int dir = open(lockdir.c_str(), O_RDONLY | O_DIRECTORY);
        char state = dir >= 0 && flock(dir, LOCK_EX) == 0 ? 'h' : 'x';
        char go;
        if (write(held[1], &state, 1) != 1 || read(release[0], &go, 1) < 0)
            _exit(1);
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(1, read(held[0], &state, 1));
    ASSERT_EQ('h', state) << "the other user could not take the flock";
    struct sigaction action {}, old {};
    action.sa_handler = count_wake_signal;
    sigaction(SIGUSR1, &action, &old);

    std::atomic<pid_t> tid {0};
    std::atomic<bool> done {false};
    Outcome got {};
    testing::internal::CaptureStderr();
    std::thread locker([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        errno = 0;
        got.result = fhs_lock(device.c_str(), getpid());
        got.error = errno;
        done = true;
    });
    // Signals without SA_RESTART while it waits: they do not end the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < until) {
        if (tid)
            syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool returned = done;
    ASSERT_EQ(1, write(release[1], "g", 1));
    waitpid(holder, nullptr, 0);
    locker.join();
    got.stderr_text = testing::internal::GetCapturedStderr();
    sigaction(SIGUSR1, &old, nullptr);
    for (int end : {held[0], held[1], release[0], release[1]})
        close(end);

    EXPECT_TRUE(returned) << "fhs_lock still waits for the lock directory's flock after 30 s";
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(EBUSY, got.error);
    EXPECT_EQ("VELK Error:  Stale lock file kept: another process holds the lock directory (flock): " + lockfile
                  + "\n",
              got.stderr_text);
    EXPECT_EQ(dead, read_file(lockfile));

    Outcome after = lock(device);
    EXPECT_EQ(0, after.result);
    EXPECT_EQ(stale_warning(lockfile), after.stderr_text);
}

// Any user may plant links under lock names in the shared /var/lock. A link
// is no lock and is never followed: "/proc/self/fd/N" names, for whoever
// opens it, that reader's own descriptor N, here the slave of a pty whose far
// end has sent bytes that its reader must get; a link to a file holding a
// dead owner is no stale lock to remove (root would follow it anywhere).
TEST_F(LockTest, LockFilesAreReadThroughNoLink)
{
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    struct termios raw;
    ASSERT_EQ(0, tcgetattr(slave, &raw));
    cfmakeraw(&raw);
    ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &raw));
    ASSERT_EQ(9, write(master, "123456789", 9));
    int waiting = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         waiting < 9 && std::chrono::steady_clock::now() < until;)
        ioctl(slave, FIONREAD, &waiting);
    ASSERT_EQ(9, waiting);

    const std::string owned_by_root = lockdir + "/root-only";
    write_file(owned_by_root, lock_text(dead_pid()));
    ASSERT_EQ(0, chmod(owned_by_root.c_str(), 0600));
    ASSERT_EQ(0, chmod(lockdir.c_str(), 01777));
    const std::string link = lockdir + "/LCK..ttyB0";
    const struct {
        const char* what;
        std::string target;
    } cases[] = {
        {"a port of the reader", "/proc/self/fd/" + std::to_string(slave)},
        {"a root-only file holding a dead owner", owned_by_root},
        {"nothing", lockdir + "/missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        as_other_user([&] { return symlink(c.target.c_str(), link.c_str()) == 0; });
        Outcome got = lock("/dev/ttyB0");
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(EEXIST, got.error);
        EXPECT_EQ(create_error(link, EEXIST), got.stderr_text);
        EXPECT_EQ(1, check_lock_pid(link.c_str(), getpid()));
        fhs_unlock("/dev/ttyB0", getpid());
        char target[PATH_MAX] = {};
        EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link is gone";
        EXPECT_EQ(c.target, target);
        unlink(link.c_str());
    }
    ioctl(slave, FIONREAD, &waiting);
    EXPECT_EQ(9, waiting) << "the lock checks took " << 9 - waiting << " of the 9 bytes waiting for the port";
    EXPECT_EQ(lock_text(dead_pid()).size(), read_file(owned_by_root).size());
    close(master);
    close(slave);
}

TEST_F(LockTest, NoPermissionToCreateFiles)
{
    ASSERT_EQ(0, chmod(lockdir.c_str(), 0555));
    ScopedCapsDropped ordinary{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    Outcome got = lock(device);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(EACCES, got.error);
    // The creation-test texts carry no newline: all runs together on a line.
    EXPECT_EQ(std::string("check_group_uucp(): error testing lock file creation Error details:") +
                  std::strerror(EACCES) +
                  "check_lock_status: No permission to create lock file.\n"
                  "please see: How can I use Lock Files with velk? in INSTALL\n",
              got.stderr_text);
    EXPECT_TRUE(entries(lockdir).empty());
}

TEST_F(LockTest, ReadOnlyLockDirectory)
{
    ASSERT_EQ(0, mount(nullptr, "/var/lock/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
        << std::strerror(errno);
    Outcome got = lock(device);
    mount(nullptr, "/var/lock/", nullptr, MS_REMOUNT, nullptr);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(EROFS, got.error);
    EXPECT_NE(std::string::npos, got.stderr_text.find("No permission to create lock file"));
    EXPECT_TRUE(entries(lockdir).empty());
}

TEST_F(LockTest, MissingLockDirectory)
{
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(lockdir.c_str(), real));
    std::string parent = std::string(real).substr(0, std::string(real).rfind('/'));
    ScopedMount cover(parent.empty() ? "/" : parent);
    ASSERT_TRUE(cover.ok());
    ASSERT_FALSE(exists(lockdir + "/"));

    Outcome got = lock(device);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(ENOENT, got.error);
    EXPECT_EQ("", got.stderr_text);
}

TEST_F(LockTest, StaleLockThatCannotBeRemoved)
{
    write_file(lockfile, lock_text(dead_pid()));
    ASSERT_EQ(0, chmod(lockdir.c_str(), 0555));
    ScopedCapsDropped ordinary{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    testing::internal::CaptureStderr();
    int result = is_device_locked(device.c_str());
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, result);
    EXPECT_EQ(stale_warning(lockfile) + "VELK Error:  Unable to \t\t\t\t\tremove stale lock file: " +
                  lockfile + "\n",
              text);
    EXPECT_TRUE(exists(lockfile));
}

// Lock files of other programs in the other well-known directories.
class ForeignLockTest : public LockTest {
protected:
    void SetUp() override
    {
        LockTest::SetUp();
        spool.emplace("/var/spool");
        ASSERT_TRUE(spool->ok());
        for (const char* dir : {"/var/spool/lock", "/var/spool/locks", "/var/spool/uucp"})
            ASSERT_EQ(0, mkdir(dir, 0755)) << dir;
        ASSERT_EQ(0, mkdir("/var/lock/modem", 0755));
        ASSERT_EQ(0, posix_openpt_pair());
    }
    void TearDown() override
    {
        if (master >= 0)
            close(master);
        LockTest::TearDown();
    }

    int posix_openpt_pair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return -1;
        tty = ptsname(master);
        return 0;
    }

    // The device must stay unlocked and the warning name the candidate.
    void expect_refused_for(const std::string& candidate)
    {
        write_file(candidate, lock_text(getpid()));
        Outcome got = lock(tty);
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(EEXIST, got.error);
        EXPECT_EQ(foreign_warning(candidate), got.stderr_text);
        EXPECT_FALSE(exists(lockdir + "/LCK.." + tty.substr(tty.rfind('/') + 1)));
        unlink(candidate.c_str());
    }

    std::optional<ScopedMount> spool;
    int master = -1;
    std::string tty;
};

const char* const foreign_dirs[] = {"/var/lock/modem", "/var/spool/lock", "/var/spool/locks",
                                    "/var/spool/uucp"};
const char* const prefixes[] = {"LCK..", "lk..", "LK."};

TEST_F(ForeignLockTest, ByName)
{
    std::string base = tty.substr(tty.rfind('/') + 1);
    for (const char* dir : foreign_dirs)
        for (const char* prefix : prefixes) {
            SCOPED_TRACE(std::string(dir) + "/" + prefix);
            expect_refused_for(std::string(dir) + "/" + prefix + base);
        }
}

TEST_F(ForeignLockTest, ByDeviceNumbers)
{
    std::string numbers = device_numbers(tty);
    ASSERT_EQ(0u, numbers.find("000.136."));  // a pty slave on devpts
    for (const char* dir : foreign_dirs)
        for (const char* prefix : prefixes) {
            SCOPED_TRACE(std::string(dir) + "/" + prefix);
            expect_refused_for(std::string(dir) + "/" + prefix + numbers);
        }
}

// Directories in their order, in each the prefixes in their order, for each
// prefix the name before the numbers: the first hit is the one reported.
TEST_F(ForeignLockTest, FirstCandidateInScanOrderIsNamed)
{
    std::string base = tty.substr(tty.rfind('/') + 1);
    std::string numbers = device_numbers(tty);
    const struct {
        std::vector<std::string> present;
        std::string named;
    } cases[] = {
        {{"/var/spool/uucp/LCK.." + base}, "/var/lock/modem/LK." + numbers},
        {{"/var/lock/modem/lk.." + base, "/var/lock/modem/LK." + base}, "/var/lock/modem/LCK.." + numbers},
        {{"/var/lock/modem/LCK.." + numbers}, "/var/lock/modem/LCK.." + base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        for (const std::string& later : c.present)
            write_file(later, lock_text(getpid()));
        expect_refused_for(c.named);
        for (const std::string& later : c.present)
            unlink(later.c_str());
    }
}

TEST_F(ForeignLockTest, DirectoryLinkedToLockDirIsSkipped)
{
    ASSERT_EQ(0, rmdir("/var/spool/lock"));
    ASSERT_EQ(0, symlink("/var/lock", "/var/spool/lock"));
    std::string own = lockdir + "/LCK.." + tty.substr(tty.rfind('/') + 1);
    write_file(own, lock_text(dead_pid()));
    Outcome got = lock(tty);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(stale_warning(own), got.stderr_text);
    EXPECT_EQ(lock_text(getpid()), read_file(own));
}

// Any user may make /var/lock/modem in the world-writable /var/lock, and a
// directory others may write to holds whatever they put there: its locks, a
// dead one here that no one else could remove, neither refuse the device nor
// are removed. A directory of root, uucp or this user, writable by its owner
// alone, is honoured (the tests above).
TEST_F(ForeignLockTest, DirectoryOthersMayWriteHoldsNoLocks)
{
    std::string candidate = "/var/lock/modem/LCK.." + tty.substr(tty.rfind('/') + 1);
    const struct {
        const char* what;
        mode_t mode;
        bool other_owner;
    } cases[] = {
        {"made by another user", 0755, true},
        {"writable by all", 0777, false},
        {"writable by all, sticky", 01777, false},
        {"writable by its group", 0775, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && !namespace_has_other_user()) {
            std::printf("skipped \"%s\": an ordinary user's namespace has no second user to own it\n", c.what);
            continue;
        }
        ASSERT_EQ(0, chmod("/var/lock/modem", c.mode));
        ASSERT_EQ(0, chown("/var/lock/modem", c.other_owner ? 65534 : 0, c.other_owner ? 65534 : 0));
        write_file(candidate, lock_text(dead_pid()));
        Outcome got = lock(tty);
        EXPECT_EQ(0, got.result) << "refused by " << candidate;
        EXPECT_EQ("", got.stderr_text);
        EXPECT_TRUE(exists(candidate));
        fhs_unlock(tty.c_str(), getpid());
        unlink(candidate.c_str());
    }
    ASSERT_EQ(0, chmod("/var/lock/modem", 0755));
    ASSERT_EQ(0, chown("/var/lock/modem", 0, 0));
}

// No numbers are made up for a device that does not exist.
TEST_F(ForeignLockTest, MissingDeviceHasNoNumberCandidate)
{
    for (const char* prefix : prefixes)
        write_file(std::string("/var/spool/uucp/") + prefix + "000.000.000", lock_text(getpid()));
    EXPECT_EQ(0, fhs_lock("/dev/ttyUSB9", getpid()));
    EXPECT_TRUE(exists(lockdir + "/LCK..ttyUSB9"));
}

// The owner test of fhs_unlock: own id, parent's id or the id recorded at open.
TEST_F(LockTest, UnlockRemovesOnlyAcceptedLocks)
{
    const struct {
        const char* what;
        std::string content;
        int openpid;
        bool accepted;
    } cases[] = {
        {"own pid", lock_text(getpid()), 0, true},
        {"parent pid", lock_text(getppid()), 0, true},
        {"open pid", lock_text(123456), 123456, true},
        {"own pid, trailing text", format_pid("%10ld minicom user\n", getpid()), 0, true},
        {"other pid", lock_text(123456), 0, false},
        {"other pid, other open pid", lock_text(123456), 654321, false},
        {"zero matches no open pid", "         0\n", 0, false},
        {"negative matches no open pid", "        -7\n", -7, false},
        {"garbage", "garbage\n", 0, false},
        {"empty", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(lockfile, c.content);
        EXPECT_EQ(c.accepted ? 0 : 1, check_lock_pid(lockfile.c_str(), c.openpid));
        fhs_unlock(device.c_str(), c.openpid);
        EXPECT_EQ(!c.accepted, exists(lockfile));
        unlink(lockfile.c_str());
    }
    EXPECT_EQ(1, check_lock_pid(lockfile.c_str(), getpid()));  // no file
}

TEST_F(LockTest, UnreadableLockIsNotAccepted)
{
    write_file(lockfile, lock_text(getpid()));
    ASSERT_EQ(0, chmod(lockfile.c_str(), 0));
    ScopedCapsDropped ordinary{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    EXPECT_EQ(1, check_lock_pid(lockfile.c_str(), getpid()));
    fhs_unlock(device.c_str(), getpid());
    EXPECT_TRUE(exists(lockfile));
}

TEST_F(ForeignLockTest, DeviceNumberLock)
{
    std::string numbers_lock = lockdir + "/LK." + device_numbers(tty);
    ASSERT_EQ(0, uucp_lock(tty.c_str(), getpid()));
    EXPECT_EQ(lock_text(getpid()), read_file(numbers_lock));
    struct stat st;
    ASSERT_EQ(0, stat(numbers_lock.c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);

    testing::internal::CaptureStderr();
    EXPECT_EQ(1, uucp_lock(tty.c_str(), getpid()));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("VELK uucp_lock() " + numbers_lock + " is there\n", testing::internal::GetCapturedStderr());

    uucp_unlock(tty.c_str(), 0);
    EXPECT_FALSE(exists(numbers_lock));

    write_file(numbers_lock, lock_text(123456));
    uucp_unlock(tty.c_str(), 0);
    EXPECT_TRUE(exists(numbers_lock));
    uucp_unlock(tty.c_str(), 123456);
    EXPECT_FALSE(exists(numbers_lock));
}

TEST_F(ForeignLockTest, DeviceNumberLockRefusals)
{
    EXPECT_EQ(1, uucp_lock("/dev/ttyUSB9", getpid()));  // no such device
    EXPECT_EQ(std::set<std::string>{"modem"}, entries(lockdir));

    write_file("/var/spool/uucp/LCK.." + tty.substr(tty.rfind('/') + 1), lock_text(getpid()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, uucp_lock(tty.c_str(), getpid()));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Unexpected lock file"));
    EXPECT_EQ(std::set<std::string>{"modem"}, entries(lockdir));
}

TEST_F(LockTest, PlaceholdersDoNothing)
{
    EXPECT_EQ(0, system_does_not_lock(device.c_str(), getpid()));
    EXPECT_TRUE(entries(lockdir).empty());
    write_file(lockfile, lock_text(getpid()));
    system_does_not_unlock(device.c_str(), getpid());
    EXPECT_EQ(lock_text(getpid()), read_file(lockfile));
}

}  // namespace
