// The monotonic clock, and what is left of a deadline on it.
#include "base/clock.h"

#include <time.h>

// Computed in unsigned arithmetic, which wraps where a 32-bit long must.
long GetTickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long ms =
        static_cast<unsigned long>(now.tv_sec) * 1000UL + static_cast<unsigned long>(now.tv_nsec / 1000000);
    return static_cast<long>(ms);
}

// The unsigned difference stays right across a wrap of the tick count: with a 32-bit long, a start
// of -16 and a count of 5 give 21.
long ticks_since(long start)
{
    return static_cast<long>(static_cast<unsigned long>(GetTickCount()) - static_cast<unsigned long>(start));
}

long long monotonic_microseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long timeval_microseconds(const struct timeval& length)
{
    return static_cast<long long>(length.tv_sec) * 1000000 + length.tv_usec;
}

// Needs a length of zero or more: 2500000 becomes 2 s and 500000 us, but -1500000 would give a
// negative tv_usec.
struct timeval microseconds_timeval(long long us)
{
    struct timeval length;
    length.tv_sec = static_cast<time_t>(us / 1000000);
    length.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return length;
}

long long Deadline::microseconds_left() const
{
    if (!limited())
        return NO_LIMIT;
    long long left = at_us_ - monotonic_microseconds();
    // A deadline already past gives 0, which keeps the timeval built in left() from going
    // negative.
    return left > 0 ? left : 0;
}

// Null means no limit, as select takes it; otherwise the result points into the caller's space,
// computed afresh on each call.
struct timeval* Deadline::left(struct timeval* space) const
{
    if (!limited())
        return nullptr;
    *space = microseconds_timeval(microseconds_left());
    return space;
}
