// What the lock-file tests stand on: the namespace's private /var/lock
// emptied around each test, the files, mounts, processes and rights a case
// puts in place, the lock texts the suite expects, and the calls of the
// lock functions with what they answer and write. Runs inside the test
// namespace only: /var/lock is its own tmpfs, and the foreign lock
// directories under /var/spool are made on a tmpfs mounted over it.
#ifndef VELK_TESTS_LOCK_FIXTURE_H
#define VELK_TESTS_LOCK_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <linux/capability.h>
#include <map>
#include <set>
#include <string>

namespace lock_test {

extern const std::string lockdir;

// ---- files ------------------------------------------------------------------------

bool exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::set<std::string> entries(const std::string& dir);
void remove_tree(const std::string& path);
// Everything below dir, by path: a regular file's mode and text, a link's
// target, a directory, a FIFO (never opened). Equal before and after a call
// that changed nothing.
std::map<std::string, std::string> tree_of(const std::string& dir);

// ---- the texts the suite expects (tests/expected-texts) ---------------------------

std::string lock_text(long pid);
// A lock text in another program's format ("%10ld minicom user\n").
std::string format_pid(const char* format, long pid);
std::string create_error(const std::string& path, int error);
std::string stale_warning(const std::string& path);
std::string foreign_warning(const std::string& path);
std::string no_permission(int error);

// ---- processes, users and rights --------------------------------------------------

// The harness names its lock tmpfs "velk-lock"; refusing to run anywhere
// else keeps these tests off the machine's real lock directory.
bool lockdir_is_private();
long pid_max();
// A process id that no process holds any more.
pid_t dead_pid();

// A tmpfs mounted for the length of a test.
class ScopedMount {
public:
    explicit ScopedMount(const std::string& target, const char* options = "mode=0755");
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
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
    explicit ScopedCapsDropped(std::initializer_list<int> caps);
    ~ScopedCapsDropped();
    ScopedCapsDropped(const ScopedCapsDropped&) = delete;
    ScopedCapsDropped& operator=(const ScopedCapsDropped&) = delete;

private:
    __user_cap_header_struct header_;
    __user_cap_data_struct saved_[2];
};

// The rights of an ordinary user: no override of file modes or owners.
class AsOrdinaryUser : public ScopedCapsDropped {
public:
    AsOrdinaryUser() : ScopedCapsDropped{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER} {}
};

// A child that waits until it is killed; optionally under another user id.
class LivingChild {
public:
    explicit LivingChild(uid_t uid = 0);
    ~LivingChild();
    LivingChild(const LivingChild&) = delete;
    LivingChild& operator=(const LivingChild&) = delete;
    pid_t pid() const { return started_ ? pid_ : -1; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// Whether the namespace has a user besides the test's own: as root it maps
// every uid; an ordinary user's namespace maps that user alone, and the
// kernel gives it no second one.
bool namespace_has_other_user();
// In a child: becomes uid and gid 65534, without groups, where the namespace
// has that user; elsewhere the child stays the test's own user.
void become_other_user();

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

// ---- devices ------------------------------------------------------------------------

// The device numbers the scan for foreign locks looks for, as their naming
// scheme spells them ("000.136.003").
std::string device_numbers(const std::string& path);
std::string base_name(const std::string& path);

// The other well-known lock directories (/var/lock/modem, /var/spool/lock,
// /var/spool/locks, /var/spool/uucp), empty, and a pty to lock: the spool
// directories on a tmpfs over /var/spool, unmounted at the end.
class ForeignDirs {
public:
    ForeignDirs();
    ~ForeignDirs();
    ForeignDirs(const ForeignDirs&) = delete;
    ForeignDirs& operator=(const ForeignDirs&) = delete;
    bool ok() const { return ok_; }
    const std::string& tty() const { return tty_; }

private:
    ScopedMount spool_;
    int master_ = -1;
    std::string tty_;
    bool ok_ = false;
};

extern const char* const foreign_dirs[4];
extern const char* const foreign_prefixes[3];

// ---- the calls ----------------------------------------------------------------------

// What a lock call answered, its errno, and what it wrote to standard error.
struct Outcome {
    int result;
    int error;
    std::string stderr_text;
};
Outcome lock(const std::string& device);
// Whether fhs_unlock would take the lock file at path away from openpid: its
// owner test.
bool unlock_accepts(const std::string& path, int openpid);

// Each test starts and ends with an empty, ordinary /var/lock.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string device = "/dev/ttyUSB0";
    const std::string lockfile = lockdir + "/LCK..ttyUSB0";
};

}  // namespace lock_test

#endif
