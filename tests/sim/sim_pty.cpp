#include "sim_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::string failure(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

bool inside_test_namespace()
{
    const char* flag = getenv("VELK_IN_NAMESPACE");
    return flag && std::strcmp(flag, "1") == 0;
}

// Links in /dev are made only in the private /dev of tests/harness/in-namespace.
std::string check_link_place(const char* link)
{
    if (link && std::strncmp(link, "/dev/", 5) == 0 && !inside_test_namespace())
        return std::string(link) + ": links in /dev only inside tests/harness/in-namespace";
    return "";
}

// Replaces a link left by an earlier pair; anything else at that path stays.
std::string make_link(const std::string& slave, const char* link)
{
    struct stat st;
    if (lstat(link, &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return std::string(link) + ": exists and is no symlink";
        if (unlink(link) != 0)
            return failure("unlink");
    }
    return symlink(slave.c_str(), link) == 0 ? "" : failure("symlink");
}

void remove_link(const char* link)
{
    struct stat st;
    if (link && lstat(link, &st) == 0 && S_ISLNK(st.st_mode))
        unlink(link);
}

// Termios requests on a master act on the slave: both ends pass bytes intact.
bool make_raw(int master)
{
    termios settings;
    if (tcgetattr(master, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    return tcsetattr(master, TCSANOW, &settings) == 0;
}

struct Pieces {
    int master = -1;
    int held_slave = -1;
    ~Pieces()
    {
        if (held_slave >= 0)
            close(held_slave);
        if (master >= 0)
            close(master);
    }
};

std::string open_pieces(Pieces* pieces, std::string* slave)
{
    pieces->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pieces->master < 0)
        return failure("posix_openpt");
    char name[64];
    if (grantpt(pieces->master) != 0 || unlockpt(pieces->master) != 0
        || ptsname_r(pieces->master, name, sizeof name) != 0)
        return failure("unlockpt");
    *slave = name;
    if (!make_raw(pieces->master))
        return failure("raw mode");
    pieces->held_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return pieces->held_slave >= 0 ? "" : failure(name);
}

std::shared_ptr<Device> uart_on(int slave_fd)
{
    struct stat st;
    termios settings;
    if (fstat(slave_fd, &st) != 0 || tcgetattr(slave_fd, &settings) != 0)
        return nullptr;
    return std::make_shared<Device>(st.st_rdev, settings.c_cflag);
}

// Builds the pair; answers what failed, or "" with pieces and device filled.
std::string build_pair(const char* link, bool simulated, Pieces* pieces, std::string* slave,
                       std::shared_ptr<Device>* device)
{
    if (simulated && !interposer_active())
        return "velksim is not preloaded, so the serial library's calls would bypass it";
    std::string error = check_link_place(link);
    if (error.empty())
        error = open_pieces(pieces, slave);
    if (!error.empty())
        return error;
    if (simulated && !(*device = uart_on(pieces->held_slave)))
        return failure("slave state");
    return link ? make_link(*slave, link) : "";
}

}  // namespace

PairMade open_pair(const char* link, bool simulated)
{
    PairMade made;
    Pieces pieces;
    std::shared_ptr<Device> device;
    made.error = build_pair(link, simulated, &pieces, &made.slave, &device);
    if (!made.error.empty())
        return made;
    add_pair(pieces.master, pieces.held_slave, std::move(device));
    made.master = pieces.master;
    pieces.master = pieces.held_slave = -1;  // the registry owns them now
    return made;
}

std::string unplug_pair(int master, const char* link)
{
    // The last close of a pty master hangs its slave up, as a USB serial
    // driver hangs its tty up at a disconnect; /dev/null keeps the number.
    int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (placeholder < 0)
        return failure("/dev/null");
    int replaced = dup3(placeholder, master, O_CLOEXEC);
    close(placeholder);
    if (replaced < 0)
        return failure("dup3");
    // Only then the requests fail and a waiting drain ends, as in the kernel,
    // where the hang-up is what wakes the drain.
    {
        std::lock_guard<std::mutex> hold(registry_mutex());
        if (Device* device = device_of_master(master))
            device->removed = true;
    }
    remove_link(link);
    return "";
}

void close_pair(int master, const char* link)
{
    int held_slave = remove_pair(master);
    close(master);
    if (held_slave >= 0)
        close(held_slave);
    remove_link(link);
}

}  // namespace sim
