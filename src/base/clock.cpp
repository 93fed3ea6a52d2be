// The monotonic clock.
#include "base/clock.h"

#include <time.h>

// Computed in unsigned arithmetic, which wraps where a 32-bit long must.
long GetTickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long ms = static_cast<unsigned long>(now.tv_sec) * 1000UL + static_cast<unsigned long>(now.tv_nsec / 1000000);
    return static_cast<long>(ms);
}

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
