// The Linux serial driver's own requests (driver record, interrupt counters,
// line status register) and the kernel's termios2 requests, which carry a
// line's rate in baud. Their structures exist only in the kernel headers,
// which clash with glibc's termios; serial_driver.cpp is the one file that
// includes them, and everything else goes through these plain types.
#ifndef VELK_SETTINGS_SERIAL_DRIVER_H
#define VELK_SETTINGS_SERIAL_DRIVER_H

#include <sys/ioctl.h>

#include <cstddef>

#include "base/status.h"

// The driver's interrupt counters, member for member as the kernel's
// serial_icounter_struct.
struct serial_icounts {
    int cts, dsr, rng, dcd;
    int rx, tx;
    int frame, overrun, parity, brk;
    int buf_overrun;
    int reserved[9];
};

// The part of the driver record that speed settings use.
struct serial_speed_info {
    int baud_base;
    int custom_divisor;
    int spd_flags;  // the record's ASYNC_SPD_* field, as the driver holds it
    bool spd_cust;  // spd_flags is SERIAL_SPD_CUST: the driver applies custom_divisor to the 38400 code
};
// The ASYNC_SPD_* values: setserial's spd_hi, spd_vhi, spd_shi, spd_warp
// (the 38400 code runs 57600, 115200, 230400, 460800), and a custom divisor.
constexpr int SERIAL_SPD_HI = 0x0010;
constexpr int SERIAL_SPD_VHI = 0x0020;
constexpr int SERIAL_SPD_SHI = 0x1000;
constexpr int SERIAL_SPD_WARP = 0x1010;
constexpr int SERIAL_SPD_CUST = 0x0030;

// The kernel's termios2, member for member: the line settings with the input
// and output rates in baud, which also hold rates that have no speed code.
struct serial_line {
    unsigned int c_iflag;
    unsigned int c_oflag;
    unsigned int c_cflag;
    unsigned int c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned int c_ispeed;
    unsigned int c_ospeed;
};
// The speed code that says "the rate is in c_ispeed and c_ospeed".
constexpr unsigned int SERIAL_BOTHER = 0x1000;
// The requests, numbered from the mirror type exactly as the kernel numbers
// them from termios2 (checked in serial_driver.cpp).
constexpr unsigned long SERIAL_TCGETS2 = _IOR('T', 0x2A, serial_line);
constexpr unsigned long SERIAL_TCSETS2 = _IOW('T', 0x2B, serial_line);

Status serial_get_counters(int fd, serial_icounts* counts);            // TIOCGICOUNT
Status serial_get_line_status(int fd, int* lsr);                       // TIOCSERGETLSR
Status serial_get_speed_info(int fd, serial_speed_info* info);         // TIOCGSERIAL
// Writes baud_base, custom_divisor and spd_flags (spd_cust is not read);
// every other field of the driver record is written back as the driver
// holds it.
Status serial_set_speed_info(int fd, const serial_speed_info& info);   // TIOCSSERIAL
// The record's ASYNC_LOW_LATENCY flag; the setter writes every other field
// back as the driver holds it.
Status serial_get_low_latency(int fd, bool* on);                       // TIOCGSERIAL
Status serial_set_low_latency(int fd, bool on);                        // TIOCSSERIAL
Status serial_get_line(int fd, serial_line* line);                     // TCGETS2
Status serial_set_line(int fd, const serial_line& line);               // TCSETS2, at once

// The kernel name of the driver behind tty descriptor fd ("ftdi_sio"), from
// the uevent file of its device in sysfs; false when it has none (a pty).
bool driver_name(int fd, char* name, size_t size);

#endif
