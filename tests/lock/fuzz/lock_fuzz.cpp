// libFuzzer target for lock-file contents and the lock scan's decisions.
//
// Input: 4 bytes open pid (little endian), 2 bytes device-name length, the
// name, then the lock file's contents. For each input the contents are
// written as /var/lock/LCK..<base name> and every lock operation that reads
// such a file is checked against an independent model:
//   - parse_lock_pid gives the number a decimal reading of the first 11 bytes
//     gives, or 0 when that is no positive int;
//   - check_lock_pid and fhs_unlock accept exactly the own, parent and open
//     pid, and fhs_unlock removes nothing else;
//   - is_device_locked removes the file only when its owner is a positive pid
//     that no longer exists, or this process's own id on a lock it did not
//     take (non-positive owners are never probed or removed);
//   - fhs_lock takes a device over only from such a dead owner, and writes
//     its own pid as "%10d\n";
//   - nothing else is ever left in /var/lock.
// Run it in a private /var/lock only (tests/harness/in-namespace), best in a
// PID namespace of its own, where the only live pids are this process and
// the helper child it starts, so no random pid can belong to a stranger.
#include "SerialImp.h"
#include "lock/lock.h"
#include "lock/lock_file.h"
#include "../lock_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The library's diagnostics would print one line per stale lock; discard them.
void report_error(const char*) {}
const char* error_text(int) { return ""; }

namespace {

pid_t live_stranger = 0;  // a live process that is neither us nor our parent

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "lock_fuzz invariant broken: %s (%s)\n", what, detail.c_str());
    std::abort();
}

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a lock file's first 11 bytes say about its owner: a positive int, or 0.
long long model_pid(const std::string& contents)
{
    std::string text = contents.substr(0, 11);
    text = text.substr(0, text.find('\0'));
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        value = value * 10 + (text[i] - '0');  // 11 bytes cannot overflow
    if (digits == 0 || negative || value <= 0 || value > INT_MAX)
        return 0;
    return value;
}

// The files written here are never locks this process took, so one that
// names this process is an earlier process's.
bool owner_is_dead(long long pid)
{
    if (pid == getpid())
        return true;
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool read_file(const std::string& path, std::string* contents)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    contents->clear();
    char buffer[512];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        contents->append(buffer, static_cast<size_t>(got));
    close(fd);
    return true;
}

void write_file(const std::string& path, const std::string& contents)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("cannot write the lock file", path + ": " + std::strerror(errno));
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        fail("short write of the lock file", path);
    close(fd);
}

void expect_unchanged(const std::string& path, const std::string& contents, const char* after)
{
    std::string now;
    if (!read_file(path, &now))
        fail(after, "the lock file was removed");
    if (now != contents)
        fail(after, "the lock file was changed");
}

void expect_gone(const std::string& path, const char* after)
{
    if (access(path.c_str(), F_OK) == 0)
        fail(after, "the lock file is still there");
}

void check_parse(const std::string& contents)
{
    // An exact-size heap copy (never null, even when empty), so that reading
    // past the end is caught.
    std::unique_ptr<char[]> exact(new char[contents.size()]);
    std::memcpy(exact.get(), contents.data(), contents.size());
    int parsed = parse_lock_pid(exact.get(), contents.size());
    if (parsed != model_pid(contents))
        fail("parse_lock_pid", std::to_string(parsed) + " != " + std::to_string(model_pid(contents)));
}

void check_owner_tests(const char* device, const std::string& path, const std::string& contents,
                       int openpid)
{
    long long pid = model_pid(contents);
    bool accepted = pid > 0 && (pid == getpid() || pid == getppid() || pid == openpid);

    write_file(path, contents);
    if (check_lock_pid(path.c_str(), openpid) != (accepted ? 0 : 1))
        fail("check_lock_pid", "owner " + std::to_string(pid) + ", openpid " + std::to_string(openpid));

    fhs_unlock(device, openpid);
    if (accepted)
        expect_gone(path, "fhs_unlock of an accepted owner");
    else
        expect_unchanged(path, contents, "fhs_unlock of a foreign or unreadable lock");
}

void check_scan(const char* device, const std::string& path, const std::string& contents)
{
    write_file(path, contents);
    bool stale = owner_is_dead(model_pid(contents));
    if (is_device_locked(device) != 0)
        fail("is_device_locked", "answered 1 with no foreign lock");
    if (stale)
        expect_gone(path, "is_device_locked on a dead owner");
    else
        expect_unchanged(path, contents, "is_device_locked on a live or unparsable owner");
}

void check_take_over(const char* device, const std::string& path, const std::string& contents)
{
    write_file(path, contents);
    bool stale = owner_is_dead(model_pid(contents));
    int result = fhs_lock(device, getpid());
    if (!stale) {
        if (result != 1)
            fail("fhs_lock", "took a device from a live or unparsable owner");
        expect_unchanged(path, contents, "refused fhs_lock");
        return;
    }
    if (result != 0)
        fail("fhs_lock", "refused a device whose owner is dead");
    char own[16];
    std::snprintf(own, sizeof own, "%10d\n", static_cast<int>(getpid()));
    expect_unchanged(path, own, "fhs_lock over a dead owner");
}

void check_unlockable_name(const char* device)
{
    if (fhs_lock(device, getpid()) != 1 || errno != ENAMETOOLONG)
        fail("fhs_lock", "a name too long for a lock file was not refused with ENAMETOOLONG");
    if (is_device_locked(device) != 0)
        fail("is_device_locked", "answered 1 for a name that cannot be locked");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A live process that is neither this one nor its parent: owner ids equal
    // to it must never be taken as stale.
    live_stranger = fork();
    if (live_stranger == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            pause();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    int32_t openpid;
    std::memcpy(&openpid, data, sizeof openpid);
    size_t name_length = (data[4] | (data[5] << 8)) % 320;
    data += 6;
    size -= 6;
    if (name_length > size)
        name_length = size;
    std::string name(reinterpret_cast<const char*>(data), name_length);
    name = name.substr(0, name.find('\0'));
    std::string contents(reinterpret_cast<const char*>(data) + name_length, size - name_length);

    check_parse(contents);

    std::string device = "/dev/" + name;
    const char* slash = std::strrchr(device.c_str(), '/');
    std::string base = slash + 1;
    std::string path = std::string(LOCKDIR) + "/LCK.." + base;
    if (std::strlen("LCK..") + base.size() > NAME_MAX) {
        check_unlockable_name(device.c_str());
    } else {
        check_owner_tests(device.c_str(), path, contents, openpid);
        check_scan(device.c_str(), path, contents);
        check_take_over(device.c_str(), path, contents);
        fhs_unlock(device.c_str(), getpid());  // a lock taken over is this process's: let it go
        unlink(path.c_str());
    }

    std::vector<std::string> left = lock_dir_entries();
    if (!left.empty())
        fail("files left in " LOCKDIR, left.front());
    return 0;
}
