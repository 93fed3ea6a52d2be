// velk-vm-uart: what the guest checks need of a UART beyond the library's
// own calls. Raises or lowers the named modem-control outputs (the loopback
// bit and OUT1/OUT2 have no library call) in one read-modify-write of the
// modem-line word, then prints that word and the driver's speed record:
//   velk-vm-uart DEVICE [+LINE|-LINE]...     LINE: loop out1 out2 dtr rts
//   -> "tiocm=0x... baud_base=N custom_divisor=N spd_cust=0|1"
// It opens the device without the lock files and changes no terminal
// setting, so it can act on a port that a test JVM holds open.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/serial_driver.h"

namespace {

// The kernel's modem-control bits that glibc's headers leave out
// (asm-generic/termios.h; including that clashes with glibc's ioctl types).
#ifndef TIOCM_OUT1
constexpr int TIOCM_OUT1 = 0x2000;
constexpr int TIOCM_OUT2 = 0x4000;
constexpr int TIOCM_LOOP = 0x8000;
#endif

struct named_line {
    const char* name;
    int bit;
};

constexpr named_line output_lines[] = {
    {"loop", TIOCM_LOOP}, {"out1", TIOCM_OUT1}, {"out2", TIOCM_OUT2},
    {"dtr", TIOCM_DTR},   {"rts", TIOCM_RTS},
};

int line_bit(const std::string& name)
{
    for (const named_line& line : output_lines)
        if (name == line.name)
            return line.bit;
    return 0;
}

int fail(const char* what, const char* detail)
{
    std::fprintf(stderr, "velk-vm-uart: %s: %s\n", what, detail);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage", "velk-vm-uart DEVICE [+LINE|-LINE]...");
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(argv[1], std::strerror(errno));

    int word = 0;
    if (ioctl(fd, TIOCMGET, &word) < 0)
        return fail("TIOCMGET", std::strerror(errno));
    for (int i = 2; i < argc; i++) {
        int bit = line_bit(argv[i] + 1);
        if (bit == 0 || (argv[i][0] != '+' && argv[i][0] != '-'))
            return fail("unknown line change", argv[i]);
        word = argv[i][0] == '+' ? word | bit : word & ~bit;
    }
    if (argc > 2 && ioctl(fd, TIOCMSET, &word) < 0)
        return fail("TIOCMSET", std::strerror(errno));
    if (ioctl(fd, TIOCMGET, &word) < 0)
        return fail("TIOCMGET", std::strerror(errno));

    serial_speed_info speed {};
    if (serial_get_speed_info(fd, &speed) < 0)
        return fail("TIOCGSERIAL", std::strerror(errno));
    std::printf("tiocm=0x%x baud_base=%d custom_divisor=%d spd_cust=%d\n", word, speed.baud_base,
                speed.custom_divisor, speed.spd_cust ? 1 : 0);
    close(fd);
    return 0;
}
