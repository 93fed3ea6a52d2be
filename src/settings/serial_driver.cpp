// The one file that includes the kernel's serial and termios2 headers: the
// requests of serial_driver.h on the kernel's own structures.
#include "settings/serial_driver.h"

#include "base/syscall_guards.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

// Carries each request to the kernel through ioctl on the caller's descriptor and copies the
// results into the plain types, once the assertions have shown at compile time that layouts and
// constants agree. The speed fields and the low-latency flag share one driver record, so each
// setter reads that record, changes its own part and writes the whole back. The driver's name
// comes from sysfs instead.
static_assert(sizeof(serial_icounts) == sizeof(serial_icounter_struct),
              "counter layout must match the kernel's");
static_assert(SERIAL_SPD_CUST == ASYNC_SPD_CUST, "custom-divisor value must be the kernel's");
static_assert(SERIAL_SPD_HI == ASYNC_SPD_HI && SERIAL_SPD_VHI == ASYNC_SPD_VHI && SERIAL_SPD_SHI == ASYNC_SPD_SHI
                  && SERIAL_SPD_WARP == ASYNC_SPD_WARP,
              "speed-flag values must be the kernel's");

// termios2 has the same layout on x86_64 and i386 (32-bit flags and rates),
// but every member is checked all the same.
static_assert(sizeof(serial_line) == sizeof(termios2), "termios2 layout must match the kernel's");
static_assert(offsetof(serial_line, c_cflag) == offsetof(termios2, c_cflag), "termios2 c_cflag");
static_assert(offsetof(serial_line, c_line) == offsetof(termios2, c_line), "termios2 c_line");
static_assert(offsetof(serial_line, c_cc) == offsetof(termios2, c_cc), "termios2 c_cc");
static_assert(sizeof(serial_line::c_cc) == sizeof(termios2::c_cc), "termios2 c_cc size");
static_assert(offsetof(serial_line, c_ispeed) == offsetof(termios2, c_ispeed), "termios2 c_ispeed");
static_assert(offsetof(serial_line, c_ospeed) == offsetof(termios2, c_ospeed), "termios2 c_ospeed");
// A request number encodes the size of its structure, so a mirror of another size would yield
// another request.
static_assert(SERIAL_TCGETS2 == TCGETS2 && SERIAL_TCSETS2 == TCSETS2, "termios2 request numbers");
static_assert(SERIAL_BOTHER == BOTHER, "BOTHER must be the kernel's");

Status serial_get_counters(int fd, serial_icounts* counts)
{
    serial_icounter_struct kernel_counts;
    std::memcpy(&kernel_counts, counts, sizeof kernel_counts);
    if (ioctl(fd, TIOCGICOUNT, &kernel_counts) < 0)
        return Status::from_errno();
    // Reached only on success: a failed request leaves the caller's counts as they were.
    std::memcpy(counts, &kernel_counts, sizeof kernel_counts);
    return Status::done();
}

Status serial_get_line_status(int fd, int* lsr)
{
    return Status::of_call(ioctl(fd, TIOCSERGETLSR, lsr));
}

Status serial_get_speed_info(int fd, serial_speed_info* info)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return Status::from_errno();
    info->baud_base = record.baud_base;
    info->custom_divisor = record.custom_divisor;
    info->spd_flags = record.flags & ASYNC_SPD_MASK;
    // The field is compared whole, since its values share bits: 0x0030 contains 0x0010, so a test
    // of single bits would take spd_hi for a custom divisor.
    info->spd_cust = info->spd_flags == ASYNC_SPD_CUST;
    return Status::done();
}

Status serial_set_speed_info(int fd, const serial_speed_info& info)
{
    // TIOCSSERIAL takes a full record, so the fields not changed here must first be read from the
    // driver, or they would go back as zeros.
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return Status::from_errno();
    record.baud_base = info.baud_base;
    record.custom_divisor = info.custom_divisor;
    // Only the speed bits are replaced: flags 0x2030 with spd_flags 0 become 0x2000, which keeps
    // the low-latency flag.
    record.flags = (record.flags & ~ASYNC_SPD_MASK) | (info.spd_flags & ASYNC_SPD_MASK);
    return Status::of_call(ioctl(fd, TIOCSSERIAL, &record));
}

Status serial_get_low_latency(int fd, bool* on)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return Status::from_errno();
    *on = (record.flags & ASYNC_LOW_LATENCY) != 0;
    return Status::done();
}

Status serial_set_low_latency(int fd, bool on)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return Status::from_errno();
    record.flags = on ? record.flags | ASYNC_LOW_LATENCY : record.flags & ~ASYNC_LOW_LATENCY;
    return Status::of_call(ioctl(fd, TIOCSSERIAL, &record));
}

Status serial_get_line(int fd, serial_line* line)
{
    return Status::of_call(ioctl(fd, TCGETS2, line));
}

Status serial_set_line(int fd, const serial_line& line)
{
    return Status::of_call(ioctl(fd, TCSETS2, &line));
}

bool driver_name(int fd, char* name, size_t size)
{
    struct stat st;
    // st_rdev names a device only for a device node, here a character one.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    char path[64];
    // Device 188:0 gives /sys/dev/char/188:0/device/uevent.
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/uevent", major(st.st_rdev), minor(st.st_rdev));
    Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file)
        return false;
    char text[512];
    // One byte stays free for the terminator, so at most 511 bytes are searched.
    ssize_t got = read(file.get(), text, sizeof text - 1);
    file.close();
    if (got <= 0)
        return false;
    text[got] = '\0';
    // Each pass starts at the beginning of a line: strchr stops on the newline and ++line steps
    // past it. In "DEVTYPE=usb_interface\nDRIVER=ftdi_sio\n" that moves from index 0 to 21, then
    // 22, where DRIVER= matches.
    for (const char* line = text; *line; ++line) {
        if (std::strncmp(line, "DRIVER=", 7) == 0) {
            const char* value = line + 7;
            // The value ends before its newline; a name longer than size - 1 is cut and still
            // terminated.
            std::snprintf(name, size, "%.*s", static_cast<int>(std::strcspn(value, "\n")), value);
            return true;
        }
        line = std::strchr(line, '\n');
        if (!line)
            break;
    }
    return false;
}
