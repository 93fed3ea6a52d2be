// Deadlines on the monotonic clock (clock.h): none, passed, and ahead; what
// is left of them in microseconds, milliseconds and as a time-out for select.
#include "base/clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

// The LL suffix makes the product 64-bit: 3600 * 1000000 is 3.6 billion, more than a 32-bit int
// holds.
constexpr long long HOUR_US = 3600LL * 1000000;

TEST(Deadline, WithoutALimitNeverPassesAndWaitsWithoutATimeOut)
{
    Deadline none = Deadline::none();
    struct timeval space = {7, 7};
    EXPECT_FALSE(none.limited());
    EXPECT_FALSE(none.expired());
    EXPECT_GT(none.microseconds_left(), 100 * 365 * 24 * HOUR_US);
    EXPECT_EQ(nullptr, none.left(&space));
    EXPECT_EQ(7, space.tv_sec) << "a wait without a limit touches no time-out";
}

TEST(Deadline, OneThatHasPassedLeavesNothingAndATimeOutOfZero)
{
    // Read before the list is built, so now - 1 is already behind the clock when the checks run.
    // The zero-length deadline may equal the clock's reading, so a deadline counts as passed at
    // equality too.
    long long now = monotonic_microseconds();
    for (Deadline passed : {Deadline::passed(), Deadline::at(now - 1), Deadline::at(now - HOUR_US),
                            Deadline::in_microseconds(-5), Deadline::in_milliseconds(0)}) {
        struct timeval space = {7, 7};
        EXPECT_TRUE(passed.limited());
        EXPECT_TRUE(passed.expired());
        EXPECT_EQ(0, passed.microseconds_left());
        EXPECT_EQ(0, passed.milliseconds_left());
        // A pointer to a zero time-out makes select return at once; a null one would let it block
        // without limit.
        ASSERT_EQ(&space, passed.left(&space));
        EXPECT_EQ(0, space.tv_sec);
        EXPECT_EQ(0, space.tv_usec);
    }
}

// An hour ahead: what is left lies between the hour and the hour less the
// time since the clock was read before the deadline was made.
TEST(Deadline, OneAheadLeavesWhatTheClockHasNotReachedYet)
{
    long long before = monotonic_microseconds();
    Deadline ahead = Deadline::in_milliseconds(3600 * 1000);
    long long left_us = ahead.microseconds_left();
    long long left_ms = ahead.milliseconds_left();
    struct timeval space;
    struct timeval* time_out = ahead.left(&space);
    // This clock reading comes after the three above, so the elapsed time is no less than what any
    // of them lost. If 40 us went by, the bound is 3599999960 us, or 3599999 ms once the division
    // rounds down.
    long long least_us = HOUR_US - (monotonic_microseconds() - before);
    EXPECT_FALSE(ahead.expired());
    EXPECT_LE(left_us, HOUR_US);
    EXPECT_GE(left_us, least_us);
    EXPECT_LE(left_ms, HOUR_US / 1000);
    EXPECT_GE(left_ms, least_us / 1000);
    // Fatal on failure, because space has no initial value and the checks below read it.
    ASSERT_EQ(&space, time_out);
    EXPECT_LE(timeval_microseconds(space), HOUR_US);
    EXPECT_GE(timeval_microseconds(space), least_us);
    EXPECT_LT(space.tv_usec, 1000000);
    long long now = monotonic_microseconds();
    EXPECT_LE(Deadline::at(now + HOUR_US).microseconds_left(), HOUR_US);
}

TEST(Deadline, PassesOnceItsTimeHasGone)
{
    Deadline soon = Deadline::in_microseconds(2000);
    struct timespec pause = {0, 3000000};
    // An interrupted nanosleep stores the unslept remainder in pause, so the loop completes the 3
    // ms, which outlast the 2 ms deadline.
    while (nanosleep(&pause, &pause) != 0) {
    }
    EXPECT_TRUE(soon.expired());
    EXPECT_EQ(0, soon.microseconds_left());
}

TEST(Deadline, LengthsConvertBetweenMicrosecondsAndTimeOuts)
{
    struct Case {
        long long us;
        long sec;
        long usec;
    };
    // 999999 and 1000000 lie on either side of the carry into seconds, which keeps tv_usec below a
    // million.
    for (Case c : {Case {0, 0, 0}, Case {999999, 0, 999999}, Case {1000000, 1, 0}, Case {1234567, 1, 234567},
                   Case {HOUR_US + 1, 3600, 1}}) {
        struct timeval length = microseconds_timeval(c.us);
        EXPECT_EQ(c.sec, length.tv_sec) << c.us;
        EXPECT_EQ(c.usec, length.tv_usec) << c.us;
        EXPECT_EQ(c.us, timeval_microseconds(length)) << c.us;
    }
}

}  // namespace
