// The device-number lock scheme of uucp_lock, beside the lock by name.
#include "lock/numbers_lock.h"

#include "lock/lock.h"
#include "lock/lock_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

// Empty when the device cannot be looked at.
std::optional<std::string> numbers_lock_path(const char* filename)
{
    struct stat device;
    // stat follows symbolic links, so a link and the device node it points to lead to the same
    // lock path.
    if (stat(filename, &device) != 0)
        return std::nullopt;
    return std::string(LOCKDIR) + "/LK." + device_numbers(device);
}

}  // namespace

LockAnswer make_numbers_lock(const char* filename)
{
    struct stat lockdir;
    if (stat(LOCKDIR, &lockdir) != 0)
        return {LockOutcome::no_lock_directory, std::string(), errno};
    std::optional<std::string> path = numbers_lock_path(filename);
    // A failed lookup builds no path string, so errno is still the one stat set.
    if (!path)
        return {LockOutcome::no_device, std::string(), errno};
    // EEXIST is given by hand, since finding the file is no failed call that would set errno.
    if (path_exists(*path))
        return {LockOutcome::numbers_lock_exists, *path, EEXIST};
    Status created = create_lock_file(*path, getpid());
    if (!created)
        return {LockOutcome::numbers_lock_not_made, *path, created.error()};
    return LockAnswer::done();
}

void remove_numbers_lock(const char* filename, int openpid)
{
    // The path is worked out afresh from the device; if its node is gone by now, the lock file
    // stays.
    std::optional<std::string> path = numbers_lock_path(filename);
    if (path && path_exists(*path))
        remove_lock_if_owned(*path, openpid);
}
