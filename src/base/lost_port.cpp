// Telling a tty that is gone for good from a silent line. When a USB adapter
// is pulled out, or the far end of a pty closes, the kernel hangs the tty up:
// its descriptor stays readable for good and every read answers 0 bytes, as a
// read of a silent line may, and a drain blocked on unsent output returns
// success. Every request then fails with EIO.
#include "base/lost_port.h"

#include "base/syscall_guards.h"

#include <termios.h>

#include <cerrno>

// tcgetattr is answered by the tty layer from its own copy of the settings,
// without a request to the driver, so the test costs no bus transfer on a
// USB adapter; a hung-up tty answers it with EIO.
bool port_is_lost(int fd)
{
    bool lost;
    {
        KeepErrno kept;  // a port that is not lost leaves errno as it was
        struct termios settings;
        lost = tcgetattr(fd, &settings) < 0 && errno == EIO;
    }
    if (lost)
        errno = EIO;
    return lost;
}
