#include "sim_device.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace sim {

namespace {

constexpr unsigned kOutputLines = TIOCM_DTR | TIOCM_RTS;
constexpr unsigned kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR;
// A pty forces CS8 and CREAD and clears PARENB; a UART keeps what it is
// given. PARODD and CSTOPB survive on a pty but are restored all the same.
constexpr tcflag_t kPtyForcedBits = CSIZE | PARENB | CREAD;
constexpr tcflag_t kUartBits = kPtyForcedBits | PARODD | CSTOPB;

// Descriptors up to this bound are tested without a lock; the library's
// descriptors are far below it.
constexpr int kFdTable = 1 << 16;

// A pair with a null device is a plain pty: it is listed by master but adds nothing to
// device_count.
struct Pair {
    int held_slave;
    std::shared_ptr<Device> device;
};

std::map<int, Pair> pairs;                             // by master descriptor
std::map<int, std::shared_ptr<Device>> simulated_fds;  // the library's descriptors
std::atomic<int> device_count {0};
std::atomic<bool> simulated_flags[kFdTable];
std::map<int, std::shared_ptr<Device>> watches;  // by epoll set descriptor
std::atomic<bool> watch_flags[kFdTable];

const struct {
    const char* name;
    Call call;
} kCallNames[] = {
    {"open", Call::open}, {"close", Call::close}, {"read", Call::read}, {"write", Call::write},
    {"select", Call::select}, {"poll", Call::poll}, {"epoll_wait", Call::epoll_wait}, {"tcdrain", Call::tcdrain},
    {"tcsendbreak", Call::tcsendbreak}, {"tcgetattr", Call::tcgetattr}, {"tcsetattr", Call::tcsetattr},
    {"TIOCMGET", Call::tiocmget}, {"TIOCMSET", Call::tiocmset}, {"TIOCGICOUNT", Call::tiocgicount},
    {"TIOCSERGETLSR", Call::tiocsergetlsr}, {"TIOCGSERIAL", Call::tiocgserial},
    {"TIOCSSERIAL", Call::tiocsserial}, {"FIONREAD", Call::fionread}, {"TCGETS2", Call::tcgets2},
    {"TCSETS2", Call::tcsets2}, {"TIOCOUTQ", Call::tiocoutq},
};

// The rates a CP2102 runs at (its driver's table); a rate goes up to the
// first of them that is not below it.
constexpr unsigned kChipRates[] = {
    300,    600,    1200,   1800,   2400,   4000,   4800,   7200,   9600,   14400,  16000,
    19200,  28800,  38400,  51200,  56000,  57600,  64000,  76800,  115200, 128000, 153600,
    230400, 250000, 256000, 460800, 500000, 576000, 921600, 1000000,
};

// Relies on kChipRates being in ascending order: 100000 gives 115200, 115200 stays, and a rate
// above the table, such as 2000000, is capped at 1000000.
unsigned chip_rate(unsigned rate)
{
    for (unsigned chip : kChipRates)
        if (chip >= rate)
            return chip;
    return kChipRates[sizeof kChipRates / sizeof kChipRates[0] - 1];
}

}  // namespace

Call call_of_request(unsigned long request)
{
    switch (request) {
    case TIOCMGET: return Call::tiocmget;
    case TIOCMSET: return Call::tiocmset;
    case TIOCGICOUNT: return Call::tiocgicount;
    case TIOCSERGETLSR: return Call::tiocsergetlsr;
    case TIOCGSERIAL: return Call::tiocgserial;
    case TIOCSSERIAL: return Call::tiocsserial;
    case FIONREAD: return Call::fionread;
    case TIOCOUTQ: return Call::tiocoutq;
    default: return Call::count_;
    }
}

// Only the read of slow_us happens under the lock, so a slow call does not stall other threads
// that need the registry.
void take_call_time(int fd, Call call)
{
    if (call == Call::count_)
        return;
    long slow_us = 0;
    with_device(fd, [&](Device& device) { slow_us = device.injection(call).slow_us; });
    if (slow_us <= 0)
        return;
    // Splits microseconds into the two fields: 1500000 becomes 1 s and 500000000 ns. When a signal
    // interrupts the sleep, nanosleep writes the remainder back into left, so the loop sleeps only
    // what is still due.
    struct timespec left = {slow_us / 1000000, (slow_us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// A 16550A as the 8250 driver describes one after boot.
serial_struct uart_record()
{
    // Zero-initialised, so fields not set below, custom_divisor among them, start at 0.
    serial_struct record {};
    record.type = PORT_16550A;
    record.xmit_fifo_size = 16;
    record.baud_base = 115200;
    record.flags = ASYNC_SKIP_TEST | ASYNC_BOOT_AUTOCONF;
    record.close_delay = 50;
    record.closing_wait = 3000;
    return record;
}

void count_edge(unsigned changed, unsigned line, int* counter)
{
    if (changed & line)
        ++*counter;
}

}  // namespace

// The match is exact and case-sensitive; on false, *call is left untouched.
bool call_from_name(const char* name, Call* call)
{
    for (const auto& entry : kCallNames) {
        if (std::strcmp(entry.name, name) == 0) {
            *call = entry.call;
            return true;
        }
    }
    return false;
}

// initial_cflag seeds cflag so that with_dropped_bits has character bits to restore before any
// settings have been applied.
Device::Device(dev_t device_number, tcflag_t initial_cflag)
    : rdev(device_number), record(uart_record()), cflag(initial_cflag)
{
}

int Device::injected_failure(Call call)
{
    Injection& plan = injection(call);
    ++plan.calls;
    if (plan.refused_errno)
        return plan.refused_errno;
    if (plan.fail_count > 0 && plan.fail_after > 0) {
        --plan.fail_after;
        return 0;
    }
    if (plan.fail_count > 0) {
        --plan.fail_count;
        return plan.fail_errno;
    }
    return 0;
}

Outcome Device::ioctl(unsigned long request, void* arg, int* error)
{
    Call call = call_of_request(request);
    if (call == Call::count_)
        return Outcome::passed_on;
    *error = injected_failure(call);
    if (!*error && removed)
        *error = EIO;  // a tty hung up for good answers every request so
    if (*error)
        return Outcome::failed;
    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(arg) = static_cast<int>(output_lines | input_lines);
        return Outcome::answered;
    case TIOCMSET:
        written_lines = *static_cast<const unsigned*>(arg);
        output_lines = written_lines & kOutputLines;
        return Outcome::answered;
    case TIOCGICOUNT:
        *static_cast<serial_icounter_struct*>(arg) = counters;
        return Outcome::answered;
    case TIOCSERGETLSR:
        *static_cast<int*>(arg) = line_status;
        return Outcome::answered;
    case TIOCGSERIAL:
        *static_cast<serial_struct*>(arg) = record;
        return Outcome::answered;
    case TIOCSSERIAL:
        if (custom_speeds == CustomSpeeds::refuses_record) {
            *error = ENOTTY;
            return Outcome::failed;
        }
        if (custom_speeds == CustomSpeeds::uart || custom_speeds == CustomSpeeds::divisor_only)
            record = *static_cast<const serial_struct*>(arg);
        return Outcome::answered;
    case TIOCOUTQ:
        if (!drains_held)
            return Outcome::passed_on;  // a pty holds no output
        *static_cast<int*>(arg) = 1;
        return Outcome::answered;
    default:
        return Outcome::passed_on;  // FIONREAD: the pty counts its own input
    }
}

void Device::set_input_lines(unsigned lines)
{
    // Compares with the old lines before they are overwritten. Going from CTS to CTS and DSR
    // leaves only DSR set here, so only counters.dsr grows; setting the same lines again counts
    // nothing.
    unsigned changed = (lines ^ input_lines) & kInputLines;
    count_edge(changed, TIOCM_CTS, &counters.cts);
    count_edge(changed, TIOCM_DSR, &counters.dsr);
    count_edge(changed, TIOCM_RNG, &counters.rng);
    count_edge(changed, TIOCM_CAR, &counters.dcd);
    input_lines = lines & kInputLines;
}

void Device::set_custom_speeds(CustomSpeeds kind)
{
    custom_speeds = kind;
    record.baud_base = kind == CustomSpeeds::uart || kind == CustomSpeeds::divisor_only ? 115200 : 0;
}

// Edits the request in place. Without SERIAL_BOTHER the rate is a standard one and passes
// unchanged.
void Device::take_rates(serial_line* wanted, const serial_line& current) const
{
    if ((wanted->c_cflag & CBAUD) != SERIAL_BOTHER)
        return;
    switch (custom_speeds) {
    case CustomSpeeds::uart:
    case CustomSpeeds::divisor_only:
        // With baud_base 115200 a request for 250000 gets the current rate bits and both speeds
        // back, while 100000 stays as asked. The rate bits and the speeds are replaced together so
        // they keep describing the same rate.
        if (custom_speeds == CustomSpeeds::divisor_only || record.baud_base <= 0
            || wanted->c_ospeed > static_cast<unsigned>(record.baud_base)) {
            wanted->c_cflag = (wanted->c_cflag & ~(CBAUD | CIBAUD)) | (current.c_cflag & (CBAUD | CIBAUD));
            wanted->c_ispeed = current.c_ispeed;
            wanted->c_ospeed = current.c_ospeed;
        }
        return;
    case CustomSpeeds::rounds_rates:
        // Both directions follow the output speed, whatever input speed was asked: 100000 out
        // gives 115200 for both.
        wanted->c_ispeed = wanted->c_ospeed = chip_rate(wanted->c_ospeed);
        return;
    default:
        return;
    }
}

// After CS7 with PARENB was applied, the pty reads back CS8 without parity; those bits are cut out
// and taken from cflag, giving CS7 with PARENB again. Depends on remember_applied having stored
// the settings as asked, not as the pty took them.
tcflag_t Device::with_dropped_bits(tcflag_t read_back) const
{
    return (read_back & ~kUartBits) | (cflag & kUartBits);
}

tcflag_t pty_acceptable(tcflag_t wanted)
{
    return (wanted & ~kPtyForcedBits) | CS8 | CREAD;
}

// Works on a copy, so the caller still has the original c_cflag to remember.
termios pty_acceptable(const termios& wanted)
{
    termios acceptable = wanted;
    acceptable.c_cflag = pty_acceptable(wanted.c_cflag);
    return acceptable;
}

// A function-local static is constructed on first use, whichever thread or initialiser comes
// first. Code that already holds it, such as a with_device callback, must not call functions here
// that lock it again.
std::mutex& registry_mutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

// A held drain that nobody releases ends after this, so a test cannot hang on it.
constexpr std::chrono::seconds kLongestHeldDrain {30};

}  // namespace

// The lock is taken afresh for each look and dropped before the 1 ms sleep, so a test can release
// the drain or remove the device meanwhile. Removal is checked first and therefore wins over a
// held drain.
DrainWait wait_while_drains_held(int fd)
{
    std::shared_ptr<Device> device = shared_device_of_fd(fd);
    if (!device)
        return DrainWait::go_on;
    auto give_up = std::chrono::steady_clock::now() + kLongestHeldDrain;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(registry_mutex());
            if (device->removed)
                return DrainWait::removed;
            if (!device->drains_held)
                return DrainWait::go_on;
        }
        if (std::chrono::steady_clock::now() > give_up)
            return DrainWait::go_on;
        if (usleep(1000) != 0 && errno == EINTR)
            return DrainWait::interrupted;
    }
}

bool hold_break(int fd, int duration)
{
    bool timed = false;
    with_device(fd, [&](Device& device) {
        timed = device.breaks_timed;
        if (timed)
            device.break_arguments.push_back(duration);
    });
    if (!timed)
        return true;
    long length_ms = duration <= 0 ? 250 : (duration + 99L) / 100 * 100;
    auto start = std::chrono::steady_clock::now();
    struct timespec left = {length_ms / 1000, (length_ms % 1000) * 1000000};
    bool whole = nanosleep(&left, &left) == 0;
    long held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    with_device(fd, [&](Device& device) { device.break_held_ms += held; });
    return whole;
}

bool driver_uevent(const char* path, std::string* text)
{
    unsigned major_number, minor_number;
    int end = 0;
    // %n is not counted in sscanf's result, so 2 only proves both numbers were read. If the tail
    // differs, end stays 0 and path[0] is not the terminator; if text follows uevent, path[end] is
    // that text. Either way the path is rejected.
    if (device_count.load() == 0
        || std::sscanf(path, "/sys/dev/char/%u:%u/device/uevent%n", &major_number, &minor_number, &end) != 2
        || path[end] != '\0')
        return false;
    std::lock_guard<std::mutex> hold(registry_mutex());
    for (const auto& entry : pairs) {
        const Device* device = entry.second.device.get();
        if (device && !device->driver.empty() && device->rdev == makedev(major_number, minor_number)) {
            *text = "MAJOR=" + std::to_string(major_number) + "\nMINOR=" + std::to_string(minor_number)
                + "\nDRIVER=" + device->driver + "\n";
            return true;
        }
    }
    return false;
}

void add_pair(int master, int held_slave, std::shared_ptr<Device> device)
{
    std::lock_guard<std::mutex> hold(registry_mutex());
    if (device)
        ++device_count;
    pairs[master] = Pair {held_slave, std::move(device)};
}

// The slave descriptor is not closed here but handed back to the caller. Descriptors still tracked
// keep the Device alive through their own shared_ptr.
int remove_pair(int master)
{
    std::lock_guard<std::mutex> hold(registry_mutex());
    auto found = pairs.find(master);
    if (found == pairs.end())
        return -1;
    int held_slave = found->second.held_slave;
    if (found->second.device)
        --device_count;
    pairs.erase(found);
    return held_slave;
}

Device* device_of_master(int master)
{
    auto found = pairs.find(master);
    return found == pairs.end() ? nullptr : found->second.device.get();
}

// Takes no lock itself, so the caller must hold registry_mutex().
int open_descriptors(const Device* device)
{
    int count = 0;
    for (const auto& entry : simulated_fds)
        count += entry.second.get() == device;
    return count;
}

std::shared_ptr<Device> device_at(const char* path)
{
    struct stat st;
    // The count is tested first so that stat is skipped while nothing is simulated. stat follows
    // symbolic links, so a link to the slave finds the device too.
    if (device_count.load() == 0 || stat(path, &st) != 0 || !S_ISCHR(st.st_mode))
        return nullptr;
    std::lock_guard<std::mutex> hold(registry_mutex());
    for (const auto& entry : pairs) {
        if (entry.second.device && entry.second.device->rdev == st.st_rdev)
            return entry.second.device;
    }
    return nullptr;
}

void track(int fd, std::shared_ptr<Device> device)
{
    if (!device) {
        // A descriptor number that was simulated and then closed behind the
        // interposer's back (dup2, close_range) is plain again.
        if (is_simulated(fd))
            untrack(fd);
        return;
    }
    if (fd >= kFdTable) {
        std::fprintf(stderr, "velksim: descriptor %d is beyond the simulator's table; not simulated\n", fd);
        return;
    }
    // fd indexes the flag table and so must not be negative here. The map entry is written before
    // the flag, so a thread that sees the flag and then takes the lock finds the device.
    std::lock_guard<std::mutex> hold(registry_mutex());
    simulated_fds[fd] = std::move(device);
    simulated_flags[fd].store(true);
}

void untrack(int fd)
{
    if (!is_simulated(fd))
        return;
    std::lock_guard<std::mutex> hold(registry_mutex());
    simulated_flags[fd].store(false);
    simulated_fds.erase(fd);
}

void watch(int epoll_fd, int fd)
{
    std::shared_ptr<Device> device = shared_device_of_fd(fd);
    if (!device || epoll_fd < 0 || epoll_fd >= kFdTable)
        return;
    std::lock_guard<std::mutex> hold(registry_mutex());
    watches[epoll_fd] = std::move(device);
    watch_flags[epoll_fd].store(true);
}

void unwatch(int epoll_fd)
{
    if (epoll_fd < 0 || epoll_fd >= kFdTable || !watch_flags[epoll_fd].load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(registry_mutex());
    watch_flags[epoll_fd].store(false);
    watches.erase(epoll_fd);
}

int injected_in_watch(int epoll_fd, Call call)
{
    if (epoll_fd < 0 || epoll_fd >= kFdTable || !watch_flags[epoll_fd].load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> hold(registry_mutex());
    auto found = watches.find(epoll_fd);
    return found == watches.end() ? 0 : found->second->injected_failure(call);
}

// The range test comes first, so -1 from a failed open is simply not simulated.
bool is_simulated(int fd)
{
    return fd >= 0 && fd < kFdTable && simulated_flags[fd].load(std::memory_order_acquire);
}

std::shared_ptr<Device> shared_device_of_fd(int fd)
{
    if (!is_simulated(fd))
        return nullptr;
    std::lock_guard<std::mutex> hold(registry_mutex());
    auto found = simulated_fds.find(fd);
    // The descriptor may be untracked between the flag test and the lock, hence the second check.
    return found == simulated_fds.end() ? nullptr : found->second;
}

Device* device_of_fd(int fd)
{
    auto found = simulated_fds.find(fd);
    return found == simulated_fds.end() ? nullptr : found->second.get();
}

namespace {

// VELK_SIM_EXIT_REPORT=FILE: when the process exits, each simulated device's
// driver record goes to FILE, one line "flags=0xHEX divisor=N" per device.
// Registered when the simulator loads, before any library the JVM loads
// later, so it runs after their exit hooks: the record as a program ending
// without closing its ports leaves it.
void write_exit_report()
{
    const char* path = getenv("VELK_SIM_EXIT_REPORT");
    FILE* report = path ? std::fopen(path, "w") : nullptr;
    if (!report)
        return;
    std::lock_guard<std::mutex> hold(registry_mutex());
    // Only pairs still registered at exit are reported, in order of master descriptor; plain ptys
    // are skipped.
    for (const auto& entry : pairs) {
        if (const Device* device = entry.second.device.get())
            std::fprintf(report, "flags=0x%x divisor=%d\n", static_cast<unsigned>(device->record.flags),
                         device->record.custom_divisor);
    }
    std::fclose(report);
}

// The initialiser exists for its side effect. pairs is defined above it in the same file, so it is
// constructed before the handler is registered and destroyed after the handler has run.
const bool exit_report_registered = [] {
    registry_mutex();  // constructed first, so that it is still there at exit
    return getenv("VELK_SIM_EXIT_REPORT") != nullptr && std::atexit(write_exit_report) == 0;
}();

}  // namespace

}  // namespace sim
