// The modem-line setter with the raw JNI boolean bytes that Java code cannot
// pass: only 1 raises a line. Runs on the simulated UART, whose interposer
// this program links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "SerialImp.h"
#include "settings/settings.h"
#include "sim_pty.h"

namespace {

constexpr const char* kLink = "/dev/ttyS_state";

unsigned int lines_after(unsigned char state)
{
    sim::PairMade made = sim::open_pair(kLink, true);
    EXPECT_GE(made.master, 0) << made.error;
    int fd = open(kLink, O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    set_modem_line(fd, TIOCM_DTR, 1);
    set_modem_line(fd, TIOCM_RTS, 1);
    set_modem_line(fd, TIOCM_RTS, state);
    unsigned int lines = get_modem_lines(fd) & (TIOCM_RTS | TIOCM_DTR);
    close(fd);
    sim::close_pair(made.master, kLink);
    return lines;
}

TEST(ModemLineSetter, OnlyStateOneRaisesTheLine)
{
    ASSERT_TRUE(sim::interposer_active());
    struct Case {
        unsigned char state;
        unsigned int lines;
    };
    for (Case c : {Case{1, TIOCM_RTS | TIOCM_DTR}, Case{0, TIOCM_DTR}, Case{2, TIOCM_DTR}, Case{255, TIOCM_DTR}})
        EXPECT_EQ(lines_after(c.state), c.lines) << "state " << int(c.state);
}

}  // namespace
