// The scan of other programs' lock directories for a lock of the device.
// Such a directory counts only while no other user can write to it: any
// user may make /var/lock/modem in the world-writable /var/lock and fill it
// with locks, dead ones included, that no one else may remove.
#include "lock/foreign_locks.h"

#include "lock/lock_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The lock directories of other programs, in the order they are scanned.
// The usual list also names /var/lock itself, 7th and 12th; those rows are
// left out rather than skipped by name at every lock: /var/lock holds this
// library's own scheme, met by the exclusive create, and a directory that is
// /var/lock under another name is still skipped by its inode.
const char* const lockdirs[] = {
    "/etc/locks",          "/usr/spool/kermit", "/usr/spool/locks", "/usr/spool/uucp",  "/usr/spool/uucp/",
    "/usr/spool/uucp/LCK", "/var/lock/modem",   "/var/spool/lock",  "/var/spool/locks", "/var/spool/uucp",
    nullptr,
};
const char* const lockprefixes[] = {"LCK..", "lk..", "LK.", nullptr};
// Asked once before the first of lockdirs below it: most systems have no
// /usr/spool, under which five of them lie.
const char* const lockdir_parents[] = {"/usr/spool", nullptr};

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

// Owned by root, by uucp or by this process's user, and writable by its
// owner alone: a directory others may write to holds whatever they put there.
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
            const Asked& earlier = asked_[i];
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
    struct Asked {
        const char* dir;
        size_t length;
        bool present;
    };
    static constexpr int capacity = 16;
    Asked asked_[capacity];
    int count_ = 0;
};

// Whether dir is to be looked into: it exists, is not /var/lock under
// another name (a link to it: same inode), and is trusted.
bool is_foreign_lock_dir(AskedDirs& asked, const char* dir, ino_t lockdir_inode)
{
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

// The node a lock is for, looked at once, and only where a directory is
// looked into; its numbers are empty when it is missing.
class LockTarget {
public:
    explicit LockTarget(const char* filename) : filename_(filename) {}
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
    if (!path_exists(candidate))
        return false;
    *found = candidate;
    return true;
}

// In each directory, for each prefix: the name, then the numbers, then the
// kernel name; the first hit is the one named.
bool find_foreign_lock(const char* port_filename, const std::string& kernel_name, ino_t lockdir_inode,
                       std::string* found)
{
    AskedDirs asked;
    LockTarget target(port_filename);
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

}  // namespace

LockRefusal foreign_lock_refusal(const char* port_filename, const std::string& kernel_name, ino_t lockdir_inode)
{
    std::string foreign;
    if (!find_foreign_lock(port_filename, kernel_name, lockdir_inode, &foreign))
        return std::nullopt;
    return LockAnswer {LockOutcome::foreign_lock, foreign, EEXIST};
}
