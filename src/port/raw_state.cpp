// The raw line state of a fresh port, and the SIGIO action it needs.
#include "port/port.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// Every port raises SIGIO (O_ASYNC), whose default action ends the process;
// a handler or SIG_IGN that the program set up stays as it is.
void make_sigio_harmless()
{
    struct sigaction current {};
    sigaction(SIGIO, nullptr, &current);
    if (current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = SA_RESTART;
    sigaction(SIGIO, &ignore, nullptr);
}

Status configure_port(int fd, int owner)
{
    if (fd < 0)
        return Status::failed(EBADF);
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0)
        return Status::from_errno();
    ttyset.c_iflag = INPCK;
    ttyset.c_oflag = 0;
    ttyset.c_cflag = CS8 | CREAD | CLOCAL;
    ttyset.c_lflag = 0;
    ttyset.c_cc[VMIN] = 0;
    ttyset.c_cc[VTIME] = 0;
    if (cfsetispeed(&ttyset, B9600) < 0 || cfsetospeed(&ttyset, B9600) < 0)
        return Status::from_errno();
    if (tcsetattr(fd, TCSANOW, &ttyset) < 0)
        return Status::from_errno();
    fcntl(fd, F_SETOWN, owner);
    make_sigio_harmless();  // also when Initialize was never called
    // The status flags become O_ASYNC alone: the O_NONBLOCK of the open,
    // which kept it from waiting for carrier before CLOCAL was set, goes,
    // and the descriptor blocks from here on: a write waits until the
    // driver has taken the bytes, and the timed reads wait in select.
    return Status::of_call(fcntl(fd, F_SETFL, O_ASYNC));
}
