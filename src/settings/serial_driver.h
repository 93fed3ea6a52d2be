// The Linux serial driver's own requests (driver record, interrupt counters,
// line status register). Their structures exist only in the kernel headers,
// which clash with glibc's termios; serial_driver.cpp is the one file that
// includes them, and everything else goes through these plain types.
#ifndef VELK_SERIAL_DRIVER_H
#define VELK_SERIAL_DRIVER_H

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
    bool spd_cust;  // the driver applies custom_divisor to the 38400 code
};

// Each answers 0 on success and -1 with errno on failure.
int serial_get_counters(int fd, serial_icounts* counts);            // TIOCGICOUNT
int serial_get_line_status(int fd, int* lsr);                       // TIOCSERGETLSR
int serial_get_speed_info(int fd, serial_speed_info* info);         // TIOCGSERIAL
// Writes baud_base, custom_divisor and the custom-speed flag; every other
// field of the driver record is written back as the driver holds it.
int serial_set_speed_info(int fd, const serial_speed_info& info);   // TIOCSSERIAL

#endif
