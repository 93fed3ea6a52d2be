// The refusals of fhs_lock as one table: each row puts a lock, a file, a
// limit or a missing right in place, and fhs_lock must answer 1 with the
// row's errno, write the row's text, and leave the lock directory exactly as
// it found it (no new lock, the lock it met kept).
#include "lock_fixture.h"

#include "SerialImp.h"
#include "lock/lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lock_test {
namespace {

// What a row puts in place before the call, kept until the row's checks are
// done: the device to lock, the file the refusal's text names, what holds
// the scene up (mounts, processes, descriptors), and the row's own checks
// after the call. skip: why the scene cannot be made here.
struct Scene {
    std::string device = "/dev/ttyUSB0";
    std::string named = lockdir + "/LCK..ttyUSB0";
    std::vector<std::shared_ptr<void>> kept;
    std::function<void()> check_after = [] {};
    std::string skip;
};

// The text a refusal writes to standard error; nullopt where it cannot be
// captured.
using Says = std::function<std::optional<std::string>(const Scene&, int error)>;

std::optional<std::string> says_create_error(const Scene& scene, int error)
{
    return create_error(scene.named, error);
}

std::optional<std::string> says_foreign_lock(const Scene& scene, int)
{
    return foreign_warning(scene.named);
}

std::optional<std::string> says_no_permission(const Scene&, int error)
{
    return no_permission(error);
}

std::optional<std::string> says_nothing(const Scene&, int)
{
    return std::string();
}

// A limit in force during the call alone, for what would also stop the
// test's own reading and writing of files: imposing it answers the step
// that lifts it. Nothing virtual runs between the two: with no descriptor
// left the sanitizers' type checks cannot read the process's maps.
using Limit = std::function<std::function<void()>()>;

Limit no_limit()
{
    return [] { return [] {}; };
}

// A limit that a guard of type Guard holds for its lifetime.
template <typename Guard>
Limit limit_held_by()
{
    return [] {
        auto guard = std::make_shared<Guard>();
        return std::function<void()>([guard]() mutable { guard.reset(); });
    };
}

struct Refusal {
    std::string name;
    std::function<Scene()> arrange;
    int error;  // the errno fhs_lock leaves; 0 where it is not checked
    Says says;
    Limit during = no_limit();
};

std::ostream& operator<<(std::ostream& out, const Refusal& row)
{
    return out << row.name;
}

Scene lock_holding(const std::string& content)
{
    Scene scene;
    write_file(scene.named, content);
    return scene;
}

// The lock of a living owner, in the library's format or in another
// program's that gives the id first.
void add_living_owners(std::vector<Refusal>& rows)
{
    struct Owner {
        const char* name;
        bool child;
        bool other_format;
    };
    for (Owner owner : {Owner{"ALockOfTheLivingParentIsKept", false, false},
                        Owner{"ALockOfALivingChildIsKept", true, false},
                        Owner{"ALockOfALivingChildWithTextAfterItsIdIsKept", true, true}}) {
        rows.push_back({owner.name, [owner] {
                            auto child = owner.child ? std::make_shared<LivingChild>() : nullptr;
                            pid_t pid = child ? child->pid() : getppid();
                            EXPECT_GT(pid, 0);
                            Scene scene = lock_holding(owner.other_format ? format_pid("%10ld minicom user\n", pid)
                                                                          : lock_text(pid));
                            scene.kept.push_back(child);
                            return scene;
                        },
                        EEXIST, says_create_error});
    }
}

// The owner runs under another user: the null signal answers EPERM, which
// says the owner lives.
Refusal owner_under_another_user()
{
    auto arrange = [] {
        auto other = std::make_shared<LivingChild>(65534);  // possible as real root only
        pid_t owner = other->pid() > 0 ? other->pid() : 1;
        bool probed;
        {
            ScopedCapsDropped no_kill{CAP_KILL};
            probed = kill(owner, 0) != 0 && errno == EPERM;
        }
        if (!probed) {
            Scene none;
            none.skip = "no process of another user to probe";
            return none;
        }
        Scene scene = lock_holding(lock_text(owner));
        scene.kept.push_back(other);
        return scene;
    };
    struct NoKill : ScopedCapsDropped {
        NoKill() : ScopedCapsDropped{CAP_KILL} {}
    };
    return {"ALockOfAnOwnerUnderAnotherUserIsKept", arrange, EEXIST, says_create_error, limit_held_by<NoKill>()};
}

// kill(0, 0) and kill(-1, 0) succeed and kill(-N, 0) probes a process
// group, so a file without a positive id must never count as stale.
void add_owners_that_are_no_process(std::vector<Refusal>& rows)
{
    struct Text {
        const char* name;
        std::function<std::string()> text;
    };
    auto no_group = [] {
        long group = pid_max();  // ids stay below pid_max
        EXPECT_GT(group, 0);
        EXPECT_EQ(-1, kill(-group, 0));
        return lock_text(-group);
    };
    const Text texts[] = {
        {"AnEmptyLockIsKept", [] { return ""; }},
        {"ALockOfAnEmptyLineIsKept", [] { return "\n"; }},
        {"ALockOfWordsIsKept", [] { return "garbage\n"; }},
        {"ALockOfProcessZeroIsKept", [] { return "         0\n"; }},
        {"ALockOfProcessMinusOneIsKept", [] { return "        -1\n"; }},
        {"ALockOfANegativeIdThatNamesNoGroupIsKept", no_group},
        {"ALockOfAnIdBeyondAnyProcessIsKept", [] { return "99999999999\n"; }},
    };
    for (const Text& text : texts)
        rows.push_back({text.name, [make = text.text] { return lock_holding(make()); }, EEXIST, says_create_error});
}

// Any user may create files in a shared lock directory; a FIFO there must
// refuse the device like any unreadable lock, not hang the reader.
Refusal fifo_under_the_lock_name()
{
    auto arrange = [] {
        Scene scene;
        EXPECT_EQ(0, mkfifo(scene.named.c_str(), 0644));
        scene.check_after = [device = scene.device, fifo = scene.named] {
            EXPECT_FALSE(unlock_accepts(fifo, getpid()));
            fhs_unlock(device.c_str(), getpid());
        };
        return scene;
    };
    return {"AFifoUnderTheLockNameIsKept", arrange, EEXIST, says_create_error};
}

Refusal overlong_base_name()
{
    auto arrange = [] {
        Scene scene;
        scene.device = "/dev/" + std::string(NAME_MAX - 4, 'x');  // "LCK.." and this is NAME_MAX + 1
        return scene;
    };
    return {"ABaseNameTooLongForALockNameIsRefused", arrange, ENAMETOOLONG, says_nothing};
}

// A lock file without its owner's id would block the device for everyone.
Refusal full_lock_directory()
{
    auto arrange = [] {
        Scene scene;
        auto tiny = std::make_shared<ScopedMount>(lockdir, "size=4k,mode=0755");
        if (tiny->ok())
            write_file(lockdir + "/filler", std::string(4096, 'f'));
        scene.kept.push_back(tiny);
        return scene;
    };
    return {"AFailedWriteRemovesTheNewLock", arrange, ENOSPC, says_create_error};
}

// The limit on file sizes cuts the lock's text short; the message about it
// cannot be written either.
Refusal short_write()
{
    struct FiveBytes {
        struct rlimit saved;
        FiveBytes()
        {
            getrlimit(RLIMIT_FSIZE, &saved);
            struct rlimit five = saved;
            five.rlim_cur = 5;
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &five);
        }
        ~FiveBytes()
        {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, SIG_DFL);
        }
    };
    return {"AShortWriteRemovesTheNewLock", [] { return Scene(); }, 0,
            [](const Scene&, int) { return std::optional<std::string>(); }, limit_held_by<FiveBytes>()};
}

// With no descriptor left the lock fails with EMFILE, and its messages
// blame no permission.
Refusal no_descriptor_left()
{
    struct NoDescriptors {
        struct rlimit saved;
        std::vector<int> filler;
        void impose()
        {
            getrlimit(RLIMIT_NOFILE, &saved);
            struct rlimit few = saved;
            few.rlim_cur = 64;
            EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &few));
            filler.reserve(64);
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
                filler.push_back(fd);
        }
        void lift()
        {
            for (int fd : filler)
                close(fd);
            setrlimit(RLIMIT_NOFILE, &saved);
        }
    };
    Limit none_left = [] {
        auto state = std::make_shared<NoDescriptors>();
        NoDescriptors& limit = *state;
        std::function<void()> lift([state = std::move(state)] { state->lift(); });
        limit.impose();  // the last step: even a copy of a shared_ptr is a checked virtual call
        return lift;
    };
    return {"NoDescriptorLeftIsNoPermissionProblem", [] { return Scene(); }, EMFILE, says_create_error, none_left};
}

// A pty whose far end has sent 9 bytes that its reader must get.
class PortWithBytesWaiting {
public:
    PortWithBytesWaiting()
    {
        EXPECT_EQ(0, openpty(&master_, &slave_, nullptr, nullptr, nullptr));
        struct termios raw;
        EXPECT_EQ(0, tcgetattr(slave_, &raw));
        cfmakeraw(&raw);
        EXPECT_EQ(0, tcsetattr(slave_, TCSANOW, &raw));
        EXPECT_EQ(9, write(master_, "123456789", 9));
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             waiting() < 9 && std::chrono::steady_clock::now() < until;) {
        }
        EXPECT_EQ(9, waiting());
    }
    ~PortWithBytesWaiting()
    {
        close(master_);
        close(slave_);
    }
    int slave() const { return slave_; }
    int waiting() const
    {
        int count = 0;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }

private:
    int master_ = -1, slave_ = -1;
};

// Any user may plant links under lock names in the shared /var/lock. A link
// is no lock and is never followed: "/proc/self/fd/N" names, for whoever
// opens it, that reader's own descriptor N, here the slave of a pty whose far
// end has sent bytes that its reader must get; a link to a file holding a
// dead owner is no stale lock to remove (root would follow it anywhere).
void add_links(std::vector<Refusal>& rows)
{
    enum Target { READERS_PORT, ROOT_ONLY_FILE, NOTHING };
    struct Link {
        const char* name;
        Target target;
    };
    for (Link link : {Link{"ALinkToAPortOfTheReaderIsNotFollowed", READERS_PORT},
                      Link{"ALinkToARootOnlyFileOfADeadOwnerIsNotFollowed", ROOT_ONLY_FILE},
                      Link{"ALinkToNothingIsKept", NOTHING}}) {
        rows.push_back({link.name, [target = link.target] {
                            auto port = std::make_shared<PortWithBytesWaiting>();
                            const std::string root_only = lockdir + "/root-only";
                            write_file(root_only, lock_text(dead_pid()));
                            EXPECT_EQ(0, chmod(root_only.c_str(), 0600));
                            EXPECT_EQ(0, chmod(lockdir.c_str(), 01777));
                            std::string to = target == READERS_PORT ? "/proc/self/fd/" + std::to_string(port->slave())
                                             : target == ROOT_ONLY_FILE ? root_only
                                                                        : lockdir + "/missing";
                            Scene scene;
                            scene.device = "/dev/ttyB0";
                            scene.named = lockdir + "/LCK..ttyB0";
                            as_other_user([&] { return symlink(to.c_str(), scene.named.c_str()) == 0; });
                            scene.kept.push_back(port);
                            scene.check_after = [port, link = scene.named] {
                                EXPECT_FALSE(unlock_accepts(link, getpid()));
                                fhs_unlock("/dev/ttyB0", getpid());
                                EXPECT_EQ(9, port->waiting()) << "the lock checks took " << 9 - port->waiting()
                                                              << " of the 9 bytes waiting for the port";
                            };
                            return scene;
                        },
                        EEXIST, says_create_error});
    }
}

class ReadOnlyLockDirectory {
public:
    ReadOnlyLockDirectory()
    {
        EXPECT_EQ(0, mount(nullptr, "/var/lock/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << std::strerror(errno);
    }
    ~ReadOnlyLockDirectory() { mount(nullptr, "/var/lock/", nullptr, MS_REMOUNT, nullptr); }
};

void add_missing_rights(std::vector<Refusal>& rows)
{
    rows.push_back({"NoPermissionToCreateFilesInTheLockDirectoryIsSaid",
                    [] {
                        EXPECT_EQ(0, chmod(lockdir.c_str(), 0555));
                        return Scene();
                    },
                    EACCES, says_no_permission, limit_held_by<AsOrdinaryUser>()});
    rows.push_back({"AReadOnlyLockDirectoryIsSaidToGiveNoPermission", [] { return Scene(); }, EROFS,
                    says_no_permission, limit_held_by<ReadOnlyLockDirectory>()});
    rows.push_back({"AMissingLockDirectoryIsRefusedWithoutAWord",
                    [] {
                        char real[PATH_MAX];
                        EXPECT_TRUE(realpath(lockdir.c_str(), real));
                        std::string parent = std::string(real).substr(0, std::string(real).rfind('/'));
                        Scene scene;
                        scene.kept.push_back(std::make_shared<ScopedMount>(parent.empty() ? "/" : parent));
                        EXPECT_FALSE(exists(lockdir + "/"));
                        return scene;
                    },
                    ENOENT, says_nothing});
}

// A row name from the parts of a path: "/var/spool/uucp" + "LK." gives
// "VarSpoolUucp_LK".
std::string name_part(const std::string& text)
{
    std::string part;
    bool upper = true;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            part += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return part;
}

// A lock of another program in another well-known directory: present lists
// the lock files there, by the device's name or its numbers, the first in
// the scan's order is named.
Refusal foreign_lock(const std::string& name, std::function<std::vector<std::string>(const std::string& tty)> present)
{
    auto arrange = [present] {
        auto dirs = std::make_shared<ForeignDirs>();
        Scene scene;
        scene.kept.push_back(dirs);
        if (!dirs->ok())
            return scene;
        scene.device = dirs->tty();
        std::vector<std::string> files = present(dirs->tty());
        for (const std::string& file : files)
            write_file(file, lock_text(getpid()));
        scene.named = files.front();
        return scene;
    };
    return {name, arrange, EEXIST, says_foreign_lock};
}

void add_foreign_locks(std::vector<Refusal>& rows)
{
    using Files = std::vector<std::string>;
    for (std::string dir : foreign_dirs)
        for (std::string prefix : foreign_prefixes) {
            std::string where = name_part(dir) + "_" + name_part(prefix);
            rows.push_back(foreign_lock("AForeignLockByTheDeviceNameRefusesIt_" + where, [=](auto& tty) {
                return Files{dir + "/" + prefix + base_name(tty)};
            }));
            rows.push_back(foreign_lock("AForeignLockByTheDeviceNumbersRefusesIt_" + where, [=](auto& tty) {
                EXPECT_EQ(0u, device_numbers(tty).find("000.136."));  // a pty on devpts
                return Files{dir + "/" + prefix + device_numbers(tty)};
            }));
        }
    // Directories in their order, in each the prefixes in their order, for
    // each prefix the name before the numbers: the first hit is named.
    const std::string modem = "/var/lock/modem/";
    rows.push_back(foreign_lock("TheFirstForeignLockInScanOrderIsNamed_DirectoryBeforeDirectory", [=](auto& tty) {
        return Files{modem + "LK." + device_numbers(tty), "/var/spool/uucp/LCK.." + base_name(tty)};
    }));
    rows.push_back(foreign_lock("TheFirstForeignLockInScanOrderIsNamed_PrefixBeforePrefix", [=](auto& tty) {
        std::string name = base_name(tty);
        return Files{modem + "LCK.." + device_numbers(tty), modem + "lk.." + name, modem + "LK." + name};
    }));
    rows.push_back(foreign_lock("TheFirstForeignLockInScanOrderIsNamed_NameBeforeNumbers", [=](auto& tty) {
        return Files{modem + "LCK.." + base_name(tty), modem + "LCK.." + device_numbers(tty)};
    }));
}

std::vector<Refusal> refusals()
{
    std::vector<Refusal> rows;
    add_living_owners(rows);
    rows.push_back(owner_under_another_user());
    add_owners_that_are_no_process(rows);
    rows.push_back(fifo_under_the_lock_name());
    rows.push_back(overlong_base_name());
    rows.push_back(full_lock_directory());
    rows.push_back(short_write());
    rows.push_back(no_descriptor_left());
    add_links(rows);
    add_missing_rights(rows);
    add_foreign_locks(rows);
    return rows;
}

class LockRefusal : public LockTest, public ::testing::WithParamInterface<Refusal> {};

// fhs_lock under the row's limit, its errno taken before the limit is lifted.
Outcome lock_during(const std::string& device, const Limit& during)
{
    testing::internal::CaptureStderr();
    std::function<void()> lift = during();
    errno = 0;
    int result = fhs_lock(device.c_str(), getpid());
    int error = errno;
    lift();
    return {result, error, testing::internal::GetCapturedStderr()};
}

TEST_P(LockRefusal, AnswersOneWithTheRowsErrnoAndTextAndChangesNoLock)
{
    const Refusal& row = GetParam();
    Scene scene = row.arrange();
    if (!scene.skip.empty())
        GTEST_SKIP() << scene.skip;
    ASSERT_FALSE(HasFailure()) << "the scene could not be made";
    auto before = tree_of(lockdir);

    Outcome got = lock_during(scene.device, row.during);
    EXPECT_EQ(1, got.result);
    if (row.error != 0) {
        EXPECT_EQ(row.error, got.error) << std::strerror(got.error);
    }
    if (std::optional<std::string> text = row.says(scene, row.error)) {
        EXPECT_EQ(*text, got.stderr_text);
    }
    scene.check_after();
    EXPECT_EQ(before, tree_of(lockdir));
}

INSTANTIATE_TEST_SUITE_P(FhsLock, LockRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return row.param.name; });

}  // namespace
}  // namespace lock_test
