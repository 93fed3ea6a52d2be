#include "serial_driver.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstring>

static_assert(sizeof(serial_icounts) == sizeof(serial_icounter_struct),
              "counter layout must match the kernel's");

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
    info->spd_cust = (record.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST;
    return 0;
}

int serial_set_speed_info(int fd, const serial_speed_info& info)
{
    serial_struct record {};
    if (ioctl(fd, TIOCGSERIAL, &record) < 0)
        return -1;
    record.baud_base = info.baud_base;
    record.custom_divisor = info.custom_divisor;
    if (info.spd_cust)
        record.flags = (record.flags & ~ASYNC_SPD_MASK) | ASYNC_SPD_CUST;
    else if ((record.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST)
        record.flags &= ~ASYNC_SPD_MASK;
    return ioctl(fd, TIOCSSERIAL, &record) < 0 ? -1 : 0;
}
