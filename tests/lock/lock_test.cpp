// Lock files, called directly: the lock a process takes and how it is
// named, stale locks replaced, the lock directories of other programs, the
// owner test of unlocking and the device-number locks. The refusals of
// fhs_lock are the table in lock_refusal_test.cpp.
#include "lock_fixture.h"

#include "SerialImp.h"
#include "expected_texts.h"
#include "lock/lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lock_test {
namespace {

TEST_F(LockTest, TheLockIsAReadOnlyFileHoldingTheOwnersId)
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

// One name longer is refused (lock_refusal_test.cpp).
TEST_F(LockTest, TheLockIsNamedByTheBaseNameOfThePathUpToTheLongestName)
{
    const std::string longest(NAME_MAX - 5, 'x');  // "LCK.." + 250 = NAME_MAX
    const struct {
        std::string device;
        std::string lock;
    } cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/serial/by-id/usb-0403_6001-if00", "LCK..usb-0403_6001-if00"},
        {"/dev/" + longest, "LCK.." + longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(0, fhs_lock(c.device.c_str(), getpid()));
        EXPECT_EQ(std::set<std::string>{c.lock}, entries(lockdir));
        EXPECT_EQ(lock_text(getpid()), read_file(lockdir + "/" + c.lock));
        fhs_unlock(c.device.c_str(), getpid());
        EXPECT_TRUE(entries(lockdir).empty());
    }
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

TEST_F(LockTest, AStaleLockIsReplacedWithAWarning)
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

std::atomic<int> wake_signals_handled {0};

void count_wake_signal(int)
{
    ++wake_signals_handled;
}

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
    EXPECT_EQ(expected_text("lock_dir_held", {{"path", lockfile}}), got.stderr_text);
    EXPECT_EQ(dead, read_file(lockfile));

    Outcome after = lock(device);
    EXPECT_EQ(0, after.result);
    EXPECT_EQ(stale_warning(lockfile), after.stderr_text);
}

// The stale lock of another user in a directory this process may not write.
TEST_F(LockTest, AStaleLockThatCannotBeRemovedLeavesTheDeviceLocked)
{
    write_file(lockfile, lock_text(dead_pid()));
    ASSERT_EQ(0, chmod(lockdir.c_str(), 0555));
    AsOrdinaryUser ordinary;
    testing::internal::CaptureStderr();
    int result = is_device_locked(device.c_str());
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, result);
    EXPECT_EQ(stale_warning(lockfile) + expected_text("stale_lock_kept", {{"path", lockfile}}), text);
    EXPECT_TRUE(exists(lockfile));
}

// Lock files of other programs in the other well-known directories.
class ForeignLockTest : public LockTest {
protected:
    void SetUp() override
    {
        LockTest::SetUp();
        dirs.emplace();
        ASSERT_TRUE(dirs->ok());
        tty = dirs->tty();
    }
    void TearDown() override
    {
        dirs.reset();
        LockTest::TearDown();
    }

    std::optional<ForeignDirs> dirs;
    std::string tty;
};

TEST_F(ForeignLockTest, ADirectoryLinkedToTheLockDirectoryIsNoForeignOne)
{
    ASSERT_EQ(0, rmdir("/var/spool/lock"));
    ASSERT_EQ(0, symlink("/var/lock", "/var/spool/lock"));
    std::string own = lockdir + "/LCK.." + base_name(tty);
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
TEST_F(ForeignLockTest, ADirectoryOthersMayWriteHoldsNoLocks)
{
    std::string candidate = "/var/lock/modem/LCK.." + base_name(tty);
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
TEST_F(ForeignLockTest, AMissingDeviceHasNoLockByDeviceNumbers)
{
    for (const char* prefix : foreign_prefixes)
        write_file(std::string("/var/spool/uucp/") + prefix + "000.000.000", lock_text(getpid()));
    EXPECT_EQ(0, fhs_lock("/dev/ttyUSB9", getpid()));
    EXPECT_TRUE(exists(lockdir + "/LCK..ttyUSB9"));
}

// The owner test of fhs_unlock: own id, parent's id or the id recorded at open.
TEST_F(LockTest, UnlockRemovesOnlyTheLocksItsOwnerTestAccepts)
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
        EXPECT_EQ(c.accepted, unlock_accepts(lockfile, c.openpid));
        fhs_unlock(device.c_str(), c.openpid);
        EXPECT_EQ(!c.accepted, exists(lockfile));
        unlink(lockfile.c_str());
    }
    EXPECT_FALSE(unlock_accepts(lockfile, getpid()));  // no file
}

TEST_F(LockTest, AnUnreadableLockIsNotRemovedByUnlock)
{
    write_file(lockfile, lock_text(getpid()));
    ASSERT_EQ(0, chmod(lockfile.c_str(), 0));
    AsOrdinaryUser ordinary;
    EXPECT_FALSE(unlock_accepts(lockfile, getpid()));
    fhs_unlock(device.c_str(), getpid());
    EXPECT_TRUE(exists(lockfile));
}

TEST_F(ForeignLockTest, UucpLockTakesAReadOnlyLockByDeviceNumbersThatUnlockRemoves)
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
    EXPECT_EQ(expected_text("uucp_lock_there", {{"path", numbers_lock}}), testing::internal::GetCapturedStderr());

    uucp_unlock(tty.c_str(), 0);
    EXPECT_FALSE(exists(numbers_lock));

    write_file(numbers_lock, lock_text(123456));
    uucp_unlock(tty.c_str(), 0);
    EXPECT_TRUE(exists(numbers_lock));
    uucp_unlock(tty.c_str(), 123456);
    EXPECT_FALSE(exists(numbers_lock));
}

TEST_F(ForeignLockTest, UucpLockRefusesAMissingDeviceAndAForeignLock)
{
    EXPECT_EQ(1, uucp_lock("/dev/ttyUSB9", getpid()));  // no such device
    EXPECT_EQ(std::set<std::string>{"modem"}, entries(lockdir));

    std::string foreign = "/var/spool/uucp/LCK.." + base_name(tty);
    write_file(foreign, lock_text(getpid()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, uucp_lock(tty.c_str(), getpid()));
    EXPECT_EQ(foreign_warning(foreign), testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::set<std::string>{"modem"}, entries(lockdir));
}

TEST_F(LockTest, ThePlaceholderLockFunctionsDoNothing)
{
    EXPECT_EQ(0, system_does_not_lock(device.c_str(), getpid()));
    EXPECT_TRUE(entries(lockdir).empty());
    write_file(lockfile, lock_text(getpid()));
    system_does_not_unlock(device.c_str(), getpid());
    EXPECT_EQ(lock_text(getpid()), read_file(lockfile));
}

}  // namespace
}  // namespace lock_test
