// The simulated UART behind a pseudo-terminal: the state a serial driver
// would keep for a port (modem lines, driver record, interrupt counters, line
// status), the termios bits a pty drops, injected failures, and the registry
// that maps the descriptors the library opens on the device to that state.
//
// Test-only code, never part of the shipped library.
#ifndef VELK_SIM_DEVICE_H
#define VELK_SIM_DEVICE_H

#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "settings/serial_driver.h"

#define SIM_EXPORT __attribute__((visibility("default")))

namespace sim {

// The calls and requests whose use a test can count and make fail.
enum class Call {
    open, close, read, write, select, poll, epoll_wait, tcdrain, tcsendbreak, tcgetattr, tcsetattr,
    tiocmget, tiocmset, tiocgicount, tiocsergetlsr, tiocgserial, tiocsserial, fionread, tcgets2, tcsets2,
    tiocoutq, count_
};

// Looks a call up by the name tests use ("read", "TIOCMGET", ...).
SIM_EXPORT bool call_from_name(const char* name, Call* call);

struct Injection {
    int refused_errno = 0;  // while non-zero every call fails with it
    int fail_count = 0;     // the next fail_count calls fail with fail_errno,
    int fail_after = 0;     // after this many more that succeed
    int fail_errno = 0;
    int calls = 0;
    long slow_us = 0;       // each call takes at least this long, as on a USB adapter
};

// How the driver behind the UART treats custom speeds, as the drivers of
// real adapters do.
enum class CustomSpeeds {
    uart,            // the 8250: honours the custom divisor; a BOTHER rate above its baud base keeps the old rate
    refuses_record,  // baud_base 0, TIOCSSERIAL fails with ENOTTY; BOTHER rates are taken exactly
    ignores_record,  // baud_base 0, TIOCSSERIAL succeeds and changes nothing (cdc_acm); BOTHER exact
    rounds_rates,    // as ignores_record, but BOTHER rates go up to the chip's rate table (cp210x)
    divisor_only,    // honours the custom divisor as the 8250 does; a BOTHER rate keeps the old rate
};

// What an interposed ioctl does with a request.
enum class Outcome { answered, failed, passed_on };

struct SIM_EXPORT Device {
    explicit Device(dev_t device_number, tcflag_t initial_cflag);

    dev_t rdev;
    unsigned output_lines = 0;   // DTR and RTS as the library set them
    unsigned input_lines = 0;    // CTS, DSR, RI, CD as the test set them
    unsigned written_lines = 0;  // the last TIOCMSET word, unfiltered
    serial_struct record {};
    serial_icounter_struct counters {};
    int line_status = TIOCSER_TEMT;
    tcflag_t cflag;              // the c_cflag last applied with tcsetattr
    long short_write = -1;       // the next write transfers at most this many bytes
    size_t read_limit = 0;       // every read transfers at most this many bytes; 0: no limit
    int last_break = INT_MIN;    // the last tcsendbreak argument
    bool breaks_timed = false;   // tcsendbreak holds the break as long as Linux would, until a signal
    std::vector<int> break_arguments;  // of every tcsendbreak while breaks are timed
    long break_held_ms = 0;      // how long those breaks held the line, in all
    CustomSpeeds custom_speeds = CustomSpeeds::uart;
    bool removed = false;        // the adapter was pulled out: every request fails with EIO
    bool drains_held = false;    // tcdrain waits, as on output that cannot leave, until released or removed;
                                 // TIOCOUTQ then answers 1 byte queued
    bool reads_empty = false;    // reads answer 0 bytes, as when another reader took the bytes
    std::string driver;          // the kernel driver sysfs names for the device; empty: none (a pty)
    Injection injections[static_cast<int>(Call::count_)];

    // Counts the call; answers the errno it is to fail with, or 0.
    int injected_failure(Call call);
    Injection& injection(Call call) { return injections[static_cast<int>(call)]; }

    // Serial-driver requests are answered here; FIONREAD and every request
    // the simulator does not know go on to the pty.
    Outcome ioctl(unsigned long request, void* arg, int* error);

    void set_input_lines(unsigned lines);
    // A driver that ignores the record reports a baud base of 0.
    void set_custom_speeds(CustomSpeeds kind);
    void remember_applied(tcflag_t applied) { cflag = applied; }
    // The rates the driver takes from a TCSETS2 request, given the line's
    // current settings: a BOTHER rate is kept, rounded or refused (the old
    // rate stays) as the driver kind does.
    void take_rates(serial_line* wanted, const serial_line& current) const;
    // Puts back the character-size, parity, stop and receiver bits the pty
    // dropped.
    tcflag_t with_dropped_bits(tcflag_t read_back) const;
};

// The settings with the bits a pty would change set as the pty forces them.
// glibc's tcsetattr reads the settings back and reports a pty's change of
// them as EINVAL, where a UART's driver takes them as given.
termios pty_acceptable(const termios& wanted);
tcflag_t pty_acceptable(tcflag_t wanted);

// One lock for the registry and every device's state.
SIM_EXPORT std::mutex& registry_mutex();
enum class DrainWait { go_on, removed, interrupted };
// For a tcdrain on fd: waits while the device holds drains, as a driver's
// interruptible wait for an empty transmitter does, and like it holds the
// device whatever happens to the descriptor number meanwhile. Answers
// removed when the adapter was pulled out (the kernel then ends a blocked
// drain with success), interrupted when a signal came.
DrainWait wait_while_drains_held(int fd);
// For a tcsendbreak on fd with argument duration: when the device times
// breaks, holds the break as long as glibc and Linux would (250 ms for 0 or
// less, else the argument in milliseconds rounded up to 100 ms), outside the
// registry lock, and answers false when a signal ended it early (EINTR);
// true at once otherwise.
bool hold_break(int fd, int duration);
// The text of the uevent file that path names in sysfs
// (/sys/dev/char/MAJOR:MINOR/device/uevent) for a device with a driver name.
bool driver_uevent(const char* path, std::string* text);

// Pairs by master descriptor: the slave descriptor held open by the pair
// itself and, for a simulated UART, its device.
SIM_EXPORT void add_pair(int master, int held_slave, std::shared_ptr<Device> device);
// Forgets the pair and answers its held slave descriptor, or -1 for none.
SIM_EXPORT int remove_pair(int master);
// The device of a simulated pair, under the registry lock; null for none.
SIM_EXPORT Device* device_of_master(int master);
// Simulated descriptors of the library that are open on the device.
SIM_EXPORT int open_descriptors(const Device* device);

// The registered device that path names, or null. Cheap while no simulated
// device exists.
std::shared_ptr<Device> device_at(const char* path);
// Records what an open produced: a descriptor of device, or (device null) a
// descriptor to pass through.
void track(int fd, std::shared_ptr<Device> device);
void untrack(int fd);

// The serial-driver request an ioctl request number stands for; Call::count_ for others.
Call call_of_request(unsigned long request);
// Makes a call on fd take the time its injection asks (slow_us), sleeping
// outside the registry lock and through signals, as a driver's transfer
// on a USB bus does.
void take_call_time(int fd, Call call);

// Whether this library's functions come before libc's in the process, as
// when it is preloaded; without that the serial library's calls bypass it.
SIM_EXPORT bool interposer_active();

// Runs the hooks a test set at the opens of the process (open_hooks.cpp):
// a link retargeted when a path is opened, the record of opens under a prefix.
void before_open(const char* path, int flags);
// Epoll sets that hold a simulated descriptor (the monitor waits in one):
// an epoll_wait on such a set counts, and fails, as a call on the device.
void watch(int epoll_fd, int fd);
void unwatch(int epoll_fd);
// The errno an epoll_wait on the set is to fail with, or 0 (also for a set
// that holds no simulated descriptor, at the cost of one atomic load).
int injected_in_watch(int epoll_fd, Call call);

// Lock-free test of whether a descriptor belongs to a simulated device.
SIM_EXPORT bool is_simulated(int fd);
Device* device_of_fd(int fd);  // under the registry lock
// The device of a simulated descriptor, kept alive for the caller; null for none.
std::shared_ptr<Device> shared_device_of_fd(int fd);

// Runs fn on the device of a simulated descriptor, under the registry lock.
// Every other descriptor costs one atomic load.
template <typename Fn>
void with_device(int fd, Fn&& fn)
{
    if (!is_simulated(fd))
        return;
    std::lock_guard<std::mutex> hold(registry_mutex());
    if (Device* device = device_of_fd(fd))
        fn(*device);
}

}  // namespace sim

#endif
