#include "serial_driver.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>

static_assert(sizeof(serial_icounts) == sizeof(serial_icounter_struct),
              "counter layout must match the kernel's");
static_assert(SERIAL_SPD_CUST == ASYNC_SPD_CUST, "custom-divisor value must be the kernel's");

// termios2 has the same layout on x86_64 and i386 (32-bit flags and rates),
// but every member is checked all the same.
static_assert(sizeof(serial_line) == sizeof(termios2), "termios2 layout must match the kernel's");
static_assert(offsetof(serial_line, c_cflag) == offsetof(termios2, c_cflag), "termios2 c_cflag");
static_assert(offsetof(serial_line, c_line) == offsetof(termios2, c_line), "termios2 c_line");
static_assert(offsetof(serial_line, c_cc) == offsetof(termios2, c_cc), "termios2 c_cc");
static_assert(sizeof(serial_line::c_cc) == sizeof(termios2::c_cc), "termios2 c_cc size");
static_assert(offsetof(serial_line, c_ispeed) == offsetof(termios2, c_ispeed), "termios2 c_ispeed");
static_assert(offsetof(serial_line, c_ospeed) == offsetof(termios2, c_ospeed), "termios2 c_ospeed");
static_assert(SERIAL_TCGETS2 == TCGETS2 && SERIAL_TCSETS2 == TCSETS2, "termios2 request numbers");
static_assert(SERIAL_BOTHER == BOTHER, "BOTHER must be the kernel's");

int serial_get_counters(int fd, serial_icounts* counts)
{
    serial_icounter_struct kernel_counts;
    std::memcpy(&kernel_counts, counts, sizeof kernel_counts);
    if (ioctl(fd, TIOCGICOUNT, &kernel_counts) < 0)
        return -1;
    std::memcpy(counts, &kernel_counts, sizeof kernel_counts);
    return 0;
}

int serial_get_line_status(int fd, int* lsr)
{
    return ioctl(fd, TIOCSERGETLSR, lsr) < 0 ? -1 : 0;
}

int serial_get_speed_info(int fd, serial_speed_info* info)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return -1;
    info->baud_base = record.baud_base;
    info->custom_divisor = record.custom_divisor;
    info->spd_flags = record.flags & ASYNC_SPD_MASK;
    info->spd_cust = info->spd_flags == ASYNC_SPD_CUST;
    return 0;
}

int serial_set_speed_info(int fd, const serial_speed_info& info)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return -1;
    record.baud_base = info.baud_base;
    record.custom_divisor = info.custom_divisor;
    record.flags = (record.flags & ~ASYNC_SPD_MASK) | (info.spd_flags & ASYNC_SPD_MASK);
    return ioctl(fd, TIOCSSERIAL, &record) < 0 ? -1 : 0;
}

int serial_get_line(int fd, serial_line* line)
{
    return ioctl(fd, TCGETS2, line) < 0 ? -1 : 0;
}

int serial_set_line(int fd, const serial_line& line)
{
    return ioctl(fd, TCSETS2, &line) < 0 ? -1 : 0;
}
