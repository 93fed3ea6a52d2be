// The monotonic clock every module measures with.
#ifndef VELK_BASE_CLOCK_H
#define VELK_BASE_CLOCK_H

// Milliseconds of a monotonic clock; only differences are meaningful.
long GetTickCount();
// Milliseconds from the GetTickCount reading `start` to now, wrap included.
long ticks_since(long start);
// Microseconds of the same clock, for waits shorter than a millisecond.
long long monotonic_microseconds();

#endif
