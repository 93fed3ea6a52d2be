// The libc functions the serial library calls on a port, interposed when
// this library is preloaded. A descriptor opened on a simulated UART's path
// is answered from its sim::Device where a pty cannot answer like a UART, and
// otherwise passed on; every other descriptor goes straight to libc.
//
// glibc's tcgetattr, tcsetattr, tcdrain and tcsendbreak issue their ioctls
// inside libc, so they are interposed by name rather than seen as ioctls.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <string>

#include "sim_device.h"

using sim::Call;

// The definition that follows this library's in the lookup order, resolved once.
#define NEXT(name)                                                                                \
    ([] {                                                                                          \
        static const auto next_fn = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name)); \
        return next_fn;                                                                            \
    }())

#define INTERPOSE extern "C" SIM_EXPORT

namespace {

int fail(int error)
{
    errno = error;
    return -1;
}

int injected(int fd, Call call)
{
    int error = 0;
    sim::with_device(fd, [&](sim::Device& device) { error = device.injected_failure(call); });
    return error;
}

// The sysfs uevent file of a simulated device that has a driver name: an
// in-memory file with its text, or -1 when path names none.
int open_uevent(const char* path)
{
    std::string text;
    if (!sim::driver_uevent(path, &text))
        return -1;
    int file = memfd_create("velksim-uevent", MFD_CLOEXEC);
    if (file < 0)
        return -1;
    if (pwrite(file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        NEXT(close)(file);
        return -1;
    }
    return file;
}

template <typename OpenFn>
int open_device(OpenFn next_open, const char* path, int flags, mode_t mode)
{
    sim::before_open(path, flags);
    int uevent = open_uevent(path);
    if (uevent >= 0)
        return uevent;
    std::shared_ptr<sim::Device> device = sim::device_at(path);
    if (device) {
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        if (int error = device->injected_failure(Call::open))
            return fail(error);
    }
    int fd = next_open(path, flags, mode);
    if (fd >= 0)
        sim::track(fd, std::move(device));
    return fd;
}

mode_t mode_argument(int flags, va_list args)
{
    bool has_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The first simulated descriptor in a select set, or -1.
int simulated_in(int nfds, const fd_set* read_set, const fd_set* write_set, const fd_set* except_set)
{
    for (int fd = 0; fd < std::min(nfds, FD_SETSIZE); ++fd) {
        bool listed = (read_set && FD_ISSET(fd, read_set)) || (write_set && FD_ISSET(fd, write_set))
            || (except_set && FD_ISSET(fd, except_set));
        if (listed && sim::is_simulated(fd))
            return fd;
    }
    return -1;
}

}  // namespace

// The process's global lookup scope follows the load order, so this library
// interposes when it was loaded before libc: preloaded (behind a sanitizer's
// runtime, whose interceptors call on to it) or linked in. Loaded later by
// System.load alone, the serial library's calls would reach libc directly.
bool sim::interposer_active()
{
    static const int anchor = 0;
    Dl_info info;
    link_map* self = nullptr;
    link_map* libc = nullptr;
    if (!dladdr1(&anchor, &info, reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP)
        || !dladdr1(reinterpret_cast<void*>(NEXT(ioctl)), &info, reinterpret_cast<void**>(&libc), RTLD_DL_LINKMAP))
        return false;
    for (const link_map* earlier = libc->l_prev; earlier; earlier = earlier->l_prev) {
        if (earlier == self)
            return true;
    }
    return false;
}

// open and open64 are one function on a 64-bit system, yet separate symbols.
#define INTERPOSE_OPEN(name)                                  \
    INTERPOSE int name(const char* path, int flags, ...)      \
    {                                                         \
        va_list args;                                         \
        va_start(args, flags);                                \
        mode_t mode = mode_argument(flags, args);             \
        va_end(args);                                         \
        return open_device(NEXT(name), path, flags, mode);    \
    }

INTERPOSE_OPEN(open)
INTERPOSE_OPEN(open64)

// Linux releases the descriptor even when close reports an error, so an
// injected failure closes it too.
INTERPOSE int close(int fd)
{
    int error = injected(fd, Call::close);
    sim::untrack(fd);
    sim::unwatch(fd);
    int result = NEXT(close)(fd);
    return error ? fail(error) : result;
}

// The serial library points a closing port's number at another descriptor
// (an end-of-file pipe): that closes the device's descriptor, and counts as
// its close (dup2 reports no error of it). A copy of a simulated descriptor
// is a plain pty descriptor, as for dup.
INTERPOSE int dup2(int from, int to) __THROW
{
    if (from != to)
        injected(to, Call::close);
    int result = NEXT(dup2)(from, to);
    if (result >= 0 && from != to) {
        sim::untrack(to);
        sim::unwatch(to);
    }
    return result;
}

INTERPOSE ssize_t read(int fd, void* buffer, size_t count)
{
    int error = 0;
    sim::with_device(fd, [&](sim::Device& device) {
        error = device.injected_failure(Call::read);
        if (device.read_limit)
            count = std::min(count, device.read_limit);
        if (device.reads_empty)
            count = 0;
    });
    return error ? fail(error) : NEXT(read)(fd, buffer, count);
}

INTERPOSE ssize_t write(int fd, const void* buffer, size_t count)
{
    int error = 0;
    sim::with_device(fd, [&](sim::Device& device) {
        error = device.injected_failure(Call::write);
        if (!error && device.short_write >= 0) {
            count = std::min(count, static_cast<size_t>(device.short_write));
            device.short_write = -1;
        }
    });
    return error ? fail(error) : NEXT(write)(fd, buffer, count);
}

namespace {

// TCGETS2 answers what the pty holds, with the bits a pty drops put back.
int get_line(int fd, serial_line* line)
{
    if (int error = injected(fd, Call::tcgets2))
        return fail(error);
    int result = NEXT(ioctl)(fd, SERIAL_TCGETS2, line);
    if (result == 0)
        sim::with_device(fd, [&](sim::Device& device) { line->c_cflag = device.with_dropped_bits(line->c_cflag); });
    return result;
}

// TCSETS2 applies the rates the driver kind takes, and the bits as a pty
// accepts them.
int set_line(int fd, const serial_line* wanted)
{
    if (int error = injected(fd, Call::tcsets2))
        return fail(error);
    serial_line current;
    if (NEXT(ioctl)(fd, SERIAL_TCGETS2, &current) != 0)
        return -1;
    serial_line taken = *wanted;
    sim::with_device(fd, [&](sim::Device& device) { device.take_rates(&taken, current); });
    serial_line acceptable = taken;
    acceptable.c_cflag = sim::pty_acceptable(taken.c_cflag);
    int result = NEXT(ioctl)(fd, SERIAL_TCSETS2, &acceptable);
    if (result == 0)
        sim::with_device(fd, [&](sim::Device& device) { device.remember_applied(taken.c_cflag); });
    return result;
}

}  // namespace

INTERPOSE int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == SERIAL_TCGETS2 && sim::is_simulated(fd))
        return get_line(fd, static_cast<serial_line*>(arg));
    if (request == SERIAL_TCSETS2 && sim::is_simulated(fd))
        return set_line(fd, static_cast<const serial_line*>(arg));
    sim::Outcome outcome = sim::Outcome::passed_on;
    int error = 0;
    sim::with_device(fd, [&](sim::Device& device) { outcome = device.ioctl(request, arg, &error); });
    if (outcome != sim::Outcome::passed_on)
        sim::take_call_time(fd, sim::call_of_request(request));
    switch (outcome) {
    case sim::Outcome::answered: return 0;
    case sim::Outcome::failed: return fail(error);
    default: return NEXT(ioctl)(fd, request, arg);
    }
}

INTERPOSE int tcgetattr(int fd, struct termios* settings) __THROW
{
    if (int error = injected(fd, Call::tcgetattr))
        return fail(error);
    int result = NEXT(tcgetattr)(fd, settings);
    if (result == 0)
        sim::with_device(fd, [&](sim::Device& device) { settings->c_cflag = device.with_dropped_bits(settings->c_cflag); });
    return result;
}

INTERPOSE int tcsetattr(int fd, int when, const struct termios* settings) __THROW
{
    if (!sim::is_simulated(fd))
        return NEXT(tcsetattr)(fd, when, settings);
    if (int error = injected(fd, Call::tcsetattr))
        return fail(error);
    termios acceptable = sim::pty_acceptable(*settings);
    int result = NEXT(tcsetattr)(fd, when, &acceptable);
    if (result == 0)
        sim::with_device(fd, [&](sim::Device& device) { device.remember_applied(settings->c_cflag); });
    return result;
}

// A drain on a removed adapter answers success, as the kernel ends a drain
// that waited on unsent output when the adapter goes; one that a signal
// interrupts while drains are held fails with EINTR.
INTERPOSE int tcdrain(int fd)
{
    if (int error = injected(fd, Call::tcdrain))
        return fail(error);
    switch (sim::wait_while_drains_held(fd)) {
    case sim::DrainWait::removed: return 0;
    case sim::DrainWait::interrupted: return fail(EINTR);
    case sim::DrainWait::go_on: break;
    }
    return NEXT(tcdrain)(fd);
}

INTERPOSE int tcsendbreak(int fd, int duration) __THROW
{
    int error = 0;
    sim::with_device(fd, [&](sim::Device& device) {
        device.last_break = duration;
        error = device.injected_failure(Call::tcsendbreak);
    });
    if (error)
        return fail(error);
    if (!sim::hold_break(fd, duration))
        return fail(EINTR);
    return NEXT(tcsendbreak)(fd, duration);
}

INTERPOSE int select(int nfds, fd_set* read_set, fd_set* write_set, fd_set* except_set, struct timeval* timeout)
{
    int fd = simulated_in(nfds, read_set, write_set, except_set);
    if (int error = fd >= 0 ? injected(fd, Call::select) : 0)
        return fail(error);
    return NEXT(select)(nfds, read_set, write_set, except_set, timeout);
}

// An epoll set that the library adds a simulated descriptor to is watched:
// its waits count as calls on the device.
INTERPOSE int epoll_ctl(int epoll_fd, int op, int fd, struct epoll_event* event) __THROW
{
    int result = NEXT(epoll_ctl)(epoll_fd, op, fd, event);
    if (result == 0 && op == EPOLL_CTL_ADD && sim::is_simulated(fd))
        sim::watch(epoll_fd, fd);
    return result;
}

INTERPOSE int epoll_wait(int epoll_fd, struct epoll_event* events, int count, int timeout)
{
    if (int error = sim::injected_in_watch(epoll_fd, Call::epoll_wait))
        return fail(error);
    return NEXT(epoll_wait)(epoll_fd, events, count, timeout);
}

INTERPOSE int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    const pollfd* begin = fds;
    const pollfd* end = fds + count;
    const pollfd* simulated = std::find_if(begin, end, [](const pollfd& p) { return sim::is_simulated(p.fd); });
    if (int error = simulated != end ? injected(simulated->fd, Call::poll) : 0)
        return fail(error);
    return NEXT(poll)(fds, count, timeout);
}
