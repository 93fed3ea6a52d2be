// The device a name leads to, when its lock is taken and again after the
// open: whoever may write to a directory on the way can change the links
// in between.
#include "lock/device_resolution.h"

#include "bridge/java_codes.h"
#include "lock/lock_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

bool directly_under_dev(const std::string& path)
{
    constexpr size_t dev_length = sizeof DEVICEDIR - 1;
    return path.compare(0, dev_length, DEVICEDIR) == 0 && path.find('/', dev_length) == std::string::npos;
}

}  // namespace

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

bool is_locked_device(int fd, const device_lock& lock)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return true;
    return lock.has_device && st.st_rdev == lock.device;
}
