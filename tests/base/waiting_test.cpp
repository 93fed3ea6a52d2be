// The millisecond clock and the wait for input, for descriptors that select
// can hold and for those beyond its set.
#include "SerialImp.h"
#include "base/clock.h"
#include "base/input_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int HIGH_FD = 2000;  // beyond FD_SETSIZE

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

TEST(Clock, CountsMillisecondsOfTheMonotonicClock)
{
    // Read between two readings of the clock: a thread held back between
    // the readings cannot make the comparison fail.
    long long earlier = monotonic_ms();
    long before = GetTickCount();
    long long later = monotonic_ms();
    EXPECT_LE(earlier, before);
    EXPECT_LE(before, later);
    usleep(30000);
    EXPECT_GE(ticks_since(before), 30);
    EXPECT_GE(GetTickCount(), before);
}

class Waiting : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_fds_), 0);
        fd_ = pipe_fds_[0];
        if (GetParam()) {
            struct rlimit limit;
            ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
            if (limit.rlim_cur <= HIGH_FD + 1) {
                ASSERT_GT(limit.rlim_max, static_cast<rlim_t>(HIGH_FD + 1)) << "cannot open a descriptor that high";
                limit.rlim_cur = HIGH_FD + 2;
                ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
            }
            ASSERT_EQ(dup2(pipe_fds_[0], HIGH_FD), HIGH_FD);
            fd_ = HIGH_FD;
        }
    }
    void TearDown() override
    {
        if (fd_ == HIGH_FD)
            close(HIGH_FD);
        close(pipe_fds_[0]);
        close(pipe_fds_[1]);
    }

    int wait(struct timeval* timeout)
    {
        fd_set set;
        arm_input_set(&set, fd_);
        return wait_for_input(fd_, &set, timeout);
    }

    int pipe_fds_[2];
    int fd_;
};

TEST_P(Waiting, ASilentDescriptorWaitsOutItsTime)
{
    struct timeval timeout = {0, 20000};
    long long start = monotonic_ms();
    EXPECT_EQ(wait(&timeout), 0);
    EXPECT_GE(monotonic_ms() - start, 20);
    EXPECT_EQ(timeout.tv_sec, 0);
    EXPECT_EQ(timeout.tv_usec, 0);
}

TEST_P(Waiting, InputEndsTheWaitAndLeavesTheRestOfTheTime)
{
    ASSERT_EQ(write(pipe_fds_[1], "x", 1), 1);
    struct timeval timeout = {5, 0};
    EXPECT_EQ(wait(&timeout), 1);
    EXPECT_GE(timeout.tv_sec, 4) << "the rest: " << timeout.tv_sec << " s " << timeout.tv_usec << " us";
    EXPECT_EQ(wait(nullptr), 1) << "no limit";
}

INSTANTIATE_TEST_SUITE_P(SelectAndPoll, Waiting, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "poll" : "select"; });

TEST(WaitingOnAClosedDescriptor, FailsAsSelectDoesWhicheverWayItWaits)
{
    int closed_low = dup(STDERR_FILENO);
    ASSERT_GE(closed_low, 0);
    close(closed_low);
    for (int fd : {closed_low, HIGH_FD + 1}) {
        ASSERT_EQ(fcntl(fd, F_GETFD), -1) << fd << " must not be open";
        struct timeval timeout = {0, 1000};
        fd_set set;
        arm_input_set(&set, fd);
        errno = 0;
        int result = wait_for_input(fd, &set, &timeout);
        int error = errno;
        EXPECT_EQ(result, -1) << fd;
        EXPECT_EQ(error, EBADF) << fd;
    }
}

TEST(InputSet, HoldsOnlyDescriptorsSelectCanTake)
{
    fd_set set;
    arm_input_set(&set, 5);
    EXPECT_TRUE(FD_ISSET(5, &set));
    EXPECT_FALSE(FD_ISSET(4, &set));
    arm_input_set(&set, FD_SETSIZE);
    arm_input_set(&set, -1);
    for (int fd = 0; fd < FD_SETSIZE; ++fd)
        ASSERT_FALSE(FD_ISSET(fd, &set)) << fd;
}

}  // namespace
