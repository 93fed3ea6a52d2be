// The simulated UART seen from a program linked with velksim, whose libc
// calls therefore reach the interposer as the serial library's do when the
// test JVM preloads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "sim_device.h"
#include "sim_pty.h"

namespace {

constexpr const char* kLink = "/dev/ttyUSB7";

// Gives a test a fresh simulated port: master_ is the far end of the pair and fd_ the port as the
// serial library would hold it. Opening by kLink matters, because the interposed open ties the
// descriptor to its device by path.
class SimUartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first, since without interposition the calls below would reach the bare pty and
        // fail for reasons that hide the cause.
        ASSERT_TRUE(sim::interposer_active());
        sim::PairMade made = sim::open_pair(kLink, true);
        ASSERT_GE(made.master, 0) << made.error;
        master_ = made.master;
        fd_ = open(kLink, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
    }

    void TearDown() override
    {
        // A failed assertion in SetUp still leads here, so both numbers start at -1 and are tested
        // before use. The port is closed before its pair goes.
        if (fd_ >= 0)
            close(fd_);
        if (master_ >= 0)
            sim::close_pair(master_, kLink);
    }

    // Runs fn on the device under the registry lock and returns its result by value, so nothing
    // read from the device is used after the lock is gone. The interposed open takes the same
    // non-recursive mutex for a simulated path, so fn must not open kLink; the tests keep libc
    // calls on the port outside.
    template <typename Fn>
    auto uart(Fn fn)
    {
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        return fn(*sim::device_of_master(master_));
    }

    int master_ = -1;
    int fd_ = -1;
};

int modem_lines(int fd)
{
    // Should the request fail, the -1 is returned with all bits set, which matches none of the
    // line masks the tests compare with.
    int lines = -1;
    EXPECT_EQ(ioctl(fd, TIOCMGET, &lines), 0) << std::strerror(errno);
    return lines;
}

TEST_F(SimUartTest, OnlyDescriptorsOfTheDeviceAreSimulated)
{
    EXPECT_TRUE(sim::is_simulated(fd_));
    EXPECT_EQ(uart([](sim::Device& d) { return sim::open_descriptors(&d); }), 1);

    // A pair made without a link or simulation is the control: its slave is a terminal too, so
    // being a pty is not enough to be simulated.
    sim::PairMade plain = sim::open_pair(nullptr, false);
    ASSERT_GE(plain.master, 0) << plain.error;
    int plain_fd = open(plain.slave.c_str(), O_RDWR | O_NOCTTY);
    int file_fd = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(sim::is_simulated(plain_fd));
    EXPECT_FALSE(sim::is_simulated(file_fd));
    int lines = 0;
    EXPECT_EQ(ioctl(plain_fd, TIOCMGET, &lines), -1) << "a plain pty has no modem lines";
    close(file_fd);
    close(plain_fd);
    sim::close_pair(plain.master, nullptr);

    close(fd_);
    // The number itself is asked about after the close. This has to come before anything else is
    // opened, as the kernel hands out the lowest free number again.
    EXPECT_FALSE(sim::is_simulated(fd_));
    EXPECT_EQ(uart([](sim::Device& d) { return sim::open_descriptors(&d); }), 0);
    // Keeps TearDown from closing the number a second time.
    fd_ = -1;
}

TEST_F(SimUartTest, ModemLinesMergeWhatTheLibrarySetWithWhatTheTestSet)
{
    EXPECT_EQ(modem_lines(fd_), 0);
    // DSR is an input on a UART, so writing it must not raise it. The device still keeps the raw
    // word in written_lines, which lets a test see exactly what was asked for.
    int written = TIOCM_DTR | TIOCM_RTS | TIOCM_DSR;
    ASSERT_EQ(ioctl(fd_, TIOCMSET, &written), 0);
    uart([](sim::Device& d) { d.set_input_lines(TIOCM_CTS | TIOCM_CAR); });

    EXPECT_EQ(modem_lines(fd_), TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_CAR) << "DSR is no output line";
    EXPECT_EQ(uart([](sim::Device& d) { return d.written_lines; }), unsigned(written));
    serial_icounter_struct counts {};
    ASSERT_EQ(ioctl(fd_, TIOCGICOUNT, &counts), 0);
    // The counters follow changes of the input lines: CTS and carrier each went from low to high
    // once, giving 1, while DSR was merely written and stays at 0.
    EXPECT_EQ(counts.cts, 1);
    EXPECT_EQ(counts.dcd, 1);
    EXPECT_EQ(counts.dsr, 0);
}

TEST_F(SimUartTest, DriverRecordCountersAndLineStatus)
{
    serial_struct record {};
    ASSERT_EQ(ioctl(fd_, TIOCGSERIAL, &record), 0);
    EXPECT_EQ(record.baud_base, 115200);
    EXPECT_EQ(record.custom_divisor, 0);
    record.custom_divisor = 230;
    // The speed flags are a field of several bits, not independent switches, so the old setting is
    // cleared before the new one goes in. With a base of 115200, divisor 230 gives about 501 baud.
    record.flags = (record.flags & ~ASYNC_SPD_MASK) | ASYNC_SPD_CUST;
    ASSERT_EQ(ioctl(fd_, TIOCSSERIAL, &record), 0);
    EXPECT_EQ(uart([](sim::Device& d) { return d.record.custom_divisor; }), 230);
    serial_struct again {};
    ASSERT_EQ(ioctl(fd_, TIOCGSERIAL, &again), 0);
    EXPECT_EQ(again.flags & ASYNC_SPD_MASK, ASYNC_SPD_CUST);
    EXPECT_EQ(again.flags & ASYNC_SKIP_TEST, ASYNC_SKIP_TEST) << "other flags stay";

    // Line errors do not arise on a pty, so the test plants the counts in the device and checks
    // that TIOCGICOUNT reports them, with the untouched overrun count still 0.
    uart([](sim::Device& d) {
        d.counters.frame = 3;
        d.counters.brk = 1;
    });
    serial_icounter_struct counts {};
    ASSERT_EQ(ioctl(fd_, TIOCGICOUNT, &counts), 0);
    EXPECT_EQ(counts.frame, 3);
    EXPECT_EQ(counts.brk, 1);
    EXPECT_EQ(counts.overrun, 0);

    int lsr = 0;
    ASSERT_EQ(ioctl(fd_, TIOCSERGETLSR, &lsr), 0);
    // TIOCSER_TEMT says the transmitter is empty, as it should be with nothing written.
    EXPECT_EQ(lsr, TIOCSER_TEMT);
}

TEST_F(SimUartTest, TermiosKeepsTheBitsAPtyDrops)
{
    // The interposer hands the pty a version of the settings it accepts, remembers the flags asked
    // for, and merges them back on reading. CS5 is the value 0, so it is told apart only by
    // clearing the whole CSIZE field; CS8 with PARODD checks that the odd bit survives with parity
    // off.
    const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB;
    for (tcflag_t wanted : {CS7 | PARENB, CS7 | PARENB | PARODD | CSTOPB, CS5, CS6 | CSTOPB, CS8 | PARODD, CS8}) {
        SCOPED_TRACE(wanted);
        termios settings;
        ASSERT_EQ(tcgetattr(fd_, &settings), 0);
        settings.c_cflag = (settings.c_cflag & ~kLineBits) | wanted;
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0) << std::strerror(errno);

        termios read_back;
        ASSERT_EQ(tcgetattr(fd_, &read_back), 0);
        EXPECT_EQ(read_back.c_cflag & kLineBits, wanted);
        // The device must remember the whole flag word, not just the bits under test.
        EXPECT_EQ(uart([](sim::Device& d) { return d.cflag; }), settings.c_cflag);
    }
}

// What the simulator makes up for: glibc may even report EINVAL here.
// termios2 through the interposed ioctl: the rate each driver kind takes.
struct RateCase {
    sim::CustomSpeeds speeds;
    unsigned asked;
    unsigned taken;  // 9600: the old rate stays
};

class SimUartRates : public SimUartTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SimUartRates, BotherRateAsTheDriverTakesIt)
{
    const RateCase& rate = GetParam();
    uart([&](sim::Device& d) { d.set_custom_speeds(rate.speeds); });
    termios settings;
    ASSERT_EQ(tcgetattr(fd_, &settings), 0);
    // A known starting rate makes a refusal visible: if the driver kind does not take the rate
    // asked for, 9600 must read back.
    cfsetspeed(&settings, B9600);
    ASSERT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0);
    serial_line line;
    ASSERT_EQ(ioctl(fd_, SERIAL_TCGETS2, &line), 0);
    // SERIAL_BOTHER in the rate field makes the kernel take the rate from the numeric speed
    // members. Clearing CIBAUD lets the input rate follow the output rate. CS7 and PARENB ride
    // along to show that the dropped bits are kept on this path as well.
    line.c_cflag = (line.c_cflag & ~(CBAUD | CIBAUD | CSIZE)) | SERIAL_BOTHER | CS7 | PARENB;
    line.c_ispeed = line.c_ospeed = rate.asked;
    ASSERT_EQ(ioctl(fd_, SERIAL_TCSETS2, &line), 0) << std::strerror(errno);

    serial_line back;
    ASSERT_EQ(ioctl(fd_, SERIAL_TCGETS2, &back), 0);
    EXPECT_EQ(back.c_ospeed, rate.taken);
    // A refused rate must leave the old B9600 code too, not just the old number. A rounded one
    // keeps SERIAL_BOTHER: 31250 comes back as 38400 but not as B38400.
    EXPECT_EQ(back.c_cflag & CBAUD, rate.taken == 9600 ? tcflag_t(B9600) : tcflag_t(SERIAL_BOTHER));
    EXPECT_EQ(back.c_cflag & (CSIZE | PARENB), tcflag_t(CS7 | PARENB)) << "bits a pty drops";
    EXPECT_EQ(uart([](sim::Device& d) { return d.cflag; }) & CBAUD, back.c_cflag & CBAUD);
}

// The uart kind takes 500 but not 115201, one above its base of 115200; divisor_only leaves even
// 500 untaken. The rounds_rates kind moves 31250 to 38400, keeps 250000 and brings 4000000 down to
// 1000000.
INSTANTIATE_TEST_SUITE_P(Drivers, SimUartRates,
                         ::testing::Values(RateCase {sim::CustomSpeeds::uart, 500, 500},
                                           RateCase {sim::CustomSpeeds::uart, 115201, 9600},
                                           RateCase {sim::CustomSpeeds::divisor_only, 500, 9600},
                                           RateCase {sim::CustomSpeeds::ignores_record, 3000000, 3000000},
                                           RateCase {sim::CustomSpeeds::refuses_record, 74880, 74880},
                                           RateCase {sim::CustomSpeeds::rounds_rates, 31250, 38400},
                                           RateCase {sim::CustomSpeeds::rounds_rates, 250000, 250000},
                                           RateCase {sim::CustomSpeeds::rounds_rates, 4000000, 1000000}));

TEST_F(SimUartTest, DriverKindsTreatTheRecordWrite)
{
    struct {
        sim::CustomSpeeds speeds;
        int baud_base;
        int result;      // of TIOCSSERIAL
        int divisor;     // in the record afterwards
    } kinds[] = {
        {sim::CustomSpeeds::uart, 115200, 0, 230},
        {sim::CustomSpeeds::refuses_record, 0, -1, 0},
        {sim::CustomSpeeds::ignores_record, 0, 0, 0},
        {sim::CustomSpeeds::rounds_rates, 0, 0, 0},
        {sim::CustomSpeeds::divisor_only, 115200, 0, 230},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind.speeds));
        uart([&](sim::Device& d) {
            // One device serves all the kinds in turn, so the 230 stored in the first pass is
            // cleared lest it show up as the result of a kind that stores nothing.
            d.record.custom_divisor = 0;
            d.set_custom_speeds(kind.speeds);
        });
        serial_struct record {};
        ASSERT_EQ(ioctl(fd_, TIOCGSERIAL, &record), 0);
        EXPECT_EQ(record.baud_base, kind.baud_base);
        record.custom_divisor = 230;
        record.flags |= ASYNC_SPD_CUST;
        EXPECT_EQ(ioctl(fd_, TIOCSSERIAL, &record), kind.result);
        // The return value alone does not settle it: ignores_record and rounds_rates report
        // success yet keep 0. Reading into the same struct replaces the 230 the test put there.
        ASSERT_EQ(ioctl(fd_, TIOCGSERIAL, &record), 0);
        EXPECT_EQ(record.custom_divisor, kind.divisor);
    }
}

TEST_F(SimUartTest, ThePtyAloneDropsThem)
{
    sim::PairMade plain = sim::open_pair(nullptr, false);
    ASSERT_GE(plain.master, 0) << plain.error;
    int plain_fd = open(plain.slave.c_str(), O_RDWR | O_NOCTTY);
    termios settings;
    ASSERT_EQ(tcgetattr(plain_fd, &settings), 0);
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB;
    // The result is left unchecked; what the pty kept is judged by the read-back, which shows
    // eight bits and no parity.
    tcsetattr(plain_fd, TCSANOW, &settings);
    ASSERT_EQ(tcgetattr(plain_fd, &settings), 0);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    close(plain_fd);
    sim::close_pair(plain.master, nullptr);
}

TEST_F(SimUartTest, DataPassesAndTransfersCanBeCut)
{
    ASSERT_EQ(write(master_, "0123456789", 10), 10);
    pollfd ready {fd_, POLLIN, 0};
    // Waits for the bytes to cross the pty, since they need not be readable the moment the
    // master's write returns.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    int waiting = 0;
    ASSERT_EQ(ioctl(fd_, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 10);

    // The limit holds for every read until it is set back to 0, which means none. Of the ten bytes
    // the first read gets 4 and the second the remaining 6, so a cut read loses nothing.
    uart([](sim::Device& d) { d.read_limit = 4; });
    char buffer[32];
    EXPECT_EQ(read(fd_, buffer, sizeof buffer), 4);
    uart([](sim::Device& d) { d.read_limit = 0; });
    EXPECT_EQ(read(fd_, buffer, sizeof buffer), 6);

    // Unlike the read limit, this one is used up: the interposer resets it to -1 after cutting one
    // write. "abc" goes out first, and the second write sends "defgh" whole.
    uart([](sim::Device& d) { d.short_write = 3; });
    EXPECT_EQ(write(fd_, "abcdefgh", 8), 3);
    EXPECT_EQ(write(fd_, "defgh", 5), 5) << "a short write cuts one write only";
    // The pty may hand the two writes to the master in two reads.
    std::string arrived;
    // The pollfd is rebuilt for each pass, and the five-second timeout ends the loop if bytes go
    // missing, leaving the comparison to report it.
    while (arrived.size() < 8 && poll(&(ready = {master_, POLLIN, 0}), 1, 5000) == 1) {
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        arrived.append(buffer, got);
    }
    EXPECT_EQ(arrived, "abcdefgh");
}

TEST_F(SimUartTest, BreakDurationIsRecorded)
{
    // INT_MIN stands for no break so far, because 0 is a duration a caller may well pass.
    EXPECT_EQ(uart([](sim::Device& d) { return d.last_break; }), INT_MIN);
    EXPECT_EQ(tcsendbreak(fd_, 4), 0);
    EXPECT_EQ(uart([](sim::Device& d) { return d.last_break; }), 4);
}

struct InjectedCase {
    const char* name;
    std::function<int(int fd)> call;  // -1 with errno on failure
};

// Order matters: the tcsetattr and TIOCSSERIAL entries first make the matching get call, which
// adds to that call's count, so the get entries must stand before them to find their count at 0.
// The read entry treats EAGAIN as success, as an idle non-blocking port answers so.
const InjectedCase kInjectedCases[] = {
    {"read", [](int fd) { char c; return int(read(fd, &c, 1) < 0 && errno != EAGAIN ? -1 : 0); }},
    {"write", [](int fd) { return int(write(fd, "x", 1)); }},
    {"select", [](int fd) {
         fd_set set;
         FD_ZERO(&set);
         FD_SET(fd, &set);
         timeval none {0, 0};
         return select(fd + 1, &set, nullptr, nullptr, &none);
     }},
    {"poll", [](int fd) { pollfd p {fd, POLLIN, 0}; return poll(&p, 1, 0); }},
    {"epoll_wait", [](int fd) {
         int set = epoll_create1(EPOLL_CLOEXEC);
         epoll_event port {};
         port.events = EPOLLIN;
         // Adding the port is what ties this set to the device; without it the wait would not meet
         // the armed failure.
         epoll_ctl(set, EPOLL_CTL_ADD, fd, &port);
         epoll_event ready;
         int result = epoll_wait(set, &ready, 1, 0);
         // The close may change errno, which the test reads after this returns.
         int error = errno;
         close(set);
         errno = error;
         return result;
     }},
    {"tcdrain", [](int fd) { return tcdrain(fd); }},
    {"tcsendbreak", [](int fd) { return tcsendbreak(fd, 0); }},
    {"tcgetattr", [](int fd) { termios t; return tcgetattr(fd, &t); }},
    {"tcsetattr", [](int fd) { termios t; tcgetattr(fd, &t); return tcsetattr(fd, TCSANOW, &t); }},
    {"TIOCMGET", [](int fd) { int v; return ioctl(fd, TIOCMGET, &v); }},
    {"TIOCMSET", [](int fd) { int v = 0; return ioctl(fd, TIOCMSET, &v); }},
    {"TIOCGICOUNT", [](int fd) { serial_icounter_struct c; return ioctl(fd, TIOCGICOUNT, &c); }},
    {"TIOCSERGETLSR", [](int fd) { int v; return ioctl(fd, TIOCSERGETLSR, &v); }},
    {"TIOCGSERIAL", [](int fd) { serial_struct s; return ioctl(fd, TIOCGSERIAL, &s); }},
    {"TIOCSSERIAL", [](int fd) { serial_struct s; ioctl(fd, TIOCGSERIAL, &s); return ioctl(fd, TIOCSSERIAL, &s); }},
    {"FIONREAD", [](int fd) { int v; return ioctl(fd, FIONREAD, &v); }},
};

TEST_F(SimUartTest, InjectedFailuresHitTheNamedCallOnly)
{
    for (const InjectedCase& c : kInjectedCases) {
        SCOPED_TRACE(c.name);
        sim::Call call;
        ASSERT_TRUE(sim::call_from_name(c.name, &call));
        uart([&](sim::Device& d) {
            d.injection(call).fail_count = 2;
            d.injection(call).fail_errno = EINTR;
        });
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Cleared so that the EINTR of the first attempt cannot pass for that of the second.
            errno = 0;
            EXPECT_EQ(c.call(fd_), -1);
            EXPECT_EQ(errno, EINTR);
        }
        EXPECT_GE(c.call(fd_), 0) << std::strerror(errno);
        // Failed calls count as well: two that fail and one that goes through make 3.
        EXPECT_EQ(uart([&](sim::Device& d) { return d.injection(call).calls; }), 3);
    }
}

TEST_F(SimUartTest, ARefusalLastsUntilLifted)
{
    // A refusal has no count to run down, unlike fail_count, so it is met on each attempt until
    // the errno is set back to 0.
    uart([](sim::Device& d) { d.injection(sim::Call::tiocgserial).refused_errno = ENOTTY; });
    serial_struct record;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(ioctl(fd_, TIOCGSERIAL, &record), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    uart([](sim::Device& d) { d.injection(sim::Call::tiocgserial).refused_errno = 0; });
    EXPECT_EQ(ioctl(fd_, TIOCGSERIAL, &record), 0);
}

TEST_F(SimUartTest, OpenAndCloseFailuresBehaveAsLinuxDoes)
{
    uart([](sim::Device& d) {
        d.injection(sim::Call::open).fail_count = 1;
        d.injection(sim::Call::open).fail_errno = EBUSY;
        d.injection(sim::Call::close).fail_count = 1;
        d.injection(sim::Call::close).fail_errno = EINTR;
    });
    EXPECT_EQ(open(kLink, O_RDWR | O_NOCTTY), -1);
    EXPECT_EQ(errno, EBUSY);
    // The injected failure returns before the real open, so no second descriptor comes into being
    // and the count stays at 1.
    EXPECT_EQ(uart([](sim::Device& d) { return sim::open_descriptors(&d); }), 1);

    EXPECT_EQ(close(fd_), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(fcntl(fd_, F_GETFD), -1) << "the descriptor is released all the same";
    fd_ = -1;
}

TEST_F(SimUartTest, OtherDescriptorsIgnoreArmedFailures)
{
    uart([](sim::Device& d) {
        d.injection(sim::Call::write).fail_count = 1;
        d.injection(sim::Call::write).fail_errno = EIO;
    });
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(write(pipe_fds[1], "ok", 2), 2);
    char got[2];
    EXPECT_EQ(read(pipe_fds[0], got, 2), 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Had the pipe's write used up the single armed failure, this one would succeed.
    EXPECT_EQ(write(fd_, "x", 1), -1) << "the armed failure is still due on the device";
}

TEST(SimPair, LinkFollowsThePair)
{
    sim::PairMade made = sim::open_pair(kLink, false);
    ASSERT_GE(made.master, 0) << made.error;
    // readlink adds no terminator, so the buffer is zeroed and its last byte held back.
    char target[64] = {};
    ASSERT_GT(readlink(kLink, target, sizeof target - 1), 0);
    EXPECT_EQ(made.slave, target);
    sim::close_pair(made.master, kLink);
    EXPECT_NE(access(kLink, F_OK), 0);
}

}  // namespace

namespace {

// The calls a removed adapter answers: readable for good, reads of nothing,
// EIO for writes, termios and every request, success for a drain; the node gone.
TEST_F(SimUartTest, AnUnpluggedAdapterIsHungUpForGood)
{
    ASSERT_EQ(sim::unplug_pair(master_, kLink), "");
    // The second round shows that the hang-up is a lasting state and not an event reported once.
    for (int round = 0; round < 2; ++round) {
        pollfd ready {fd_, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 1000), 1);
        EXPECT_TRUE(ready.revents & POLLIN);
        char byte;
        EXPECT_EQ(read(fd_, &byte, 1), 0);
    }
    EXPECT_EQ(write(fd_, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    termios settings;
    EXPECT_EQ(tcgetattr(fd_, &settings), -1);
    EXPECT_EQ(errno, EIO);
    int lines = 0;
    EXPECT_EQ(ioctl(fd_, TIOCMGET, &lines), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ioctl(fd_, FIONREAD, &lines), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(tcdrain(fd_), 0);
    EXPECT_EQ(access(kLink, F_OK), -1) << "the node is still there";
}

TEST_F(SimUartTest, AReadOfNothingLeavesTheInputQueued)
{
    ASSERT_EQ(write(master_, "a", 1), 1);
    pollfd ready {fd_, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    // The interposer turns the count into 0, so libc takes nothing from the queue and the byte is
    // still there for the next read.
    uart([](sim::Device& d) { d.reads_empty = true; });
    char byte = 0;
    EXPECT_EQ(read(fd_, &byte, 1), 0);
    uart([](sim::Device& d) { d.reads_empty = false; });
    EXPECT_EQ(read(fd_, &byte, 1), 1);
    EXPECT_EQ(byte, 'a');
}

TEST_F(SimUartTest, TheDriverNameIsInTheDevicesUevent)
{
    struct stat st;
    ASSERT_EQ(fstat(fd_, &st), 0);
    // The path is built from the device number of the open descriptor, the way sysfs indexes
    // character devices.
    std::string path = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":"
        + std::to_string(minor(st.st_rdev)) + "/device/uevent";
    EXPECT_EQ(open(path.c_str(), O_RDONLY), -1) << "a pty has no device in sysfs";
    // Once the device has a driver name, the interposed open answers this path with an in-memory
    // file instead of passing it on to sysfs.
    uart([](sim::Device& d) { d.driver = "ftdi_sio"; });
    int file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0) << std::strerror(errno);
    char text[128] = {};
    EXPECT_GT(read(file, text, sizeof text - 1), 0);
    close(file);
    // The newlines on both sides require DRIVER to be a complete line of its own, with at least
    // one line before it.
    EXPECT_NE(std::strstr(text, "\nDRIVER=ftdi_sio\n"), nullptr) << text;
}

}  // namespace
