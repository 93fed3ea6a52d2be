// The monotonic clock every module measures with, and deadlines on it.
#ifndef VELK_BASE_CLOCK_H
#define VELK_BASE_CLOCK_H

#include <sys/time.h>

#include <limits>

// Milliseconds of a monotonic clock; only differences are meaningful.
long GetTickCount();
// Milliseconds from the GetTickCount reading `start` to now, wrap included.
long ticks_since(long start);
// Microseconds of the same clock, for waits shorter than a millisecond.
long long monotonic_microseconds();

// A length of time as select and poll take it, and back.
long long timeval_microseconds(const struct timeval& length);
struct timeval microseconds_timeval(long long us);

// A point on the monotonic clock by which something must be over, or none
// for no limit. What is left of it is read from the clock at each question,
// so a wait made again after a signal gets only the time left.
class Deadline {
public:
    static Deadline none() { return Deadline(NO_LIMIT); }
    // One that has passed already: a wait within it only looks.
    static Deadline passed() { return Deadline(0); }
    static Deadline in_microseconds(long long us) { return Deadline(monotonic_microseconds() + us); }
    static Deadline in_milliseconds(long long ms) { return in_microseconds(ms * 1000); }
    // At `us` of monotonic_microseconds.
    static Deadline at(long long us) { return Deadline(us); }

    bool limited() const { return at_us_ != NO_LIMIT; }
    // 0 once it has passed; without a limit, more than any wait.
    long long microseconds_left() const;
    long long milliseconds_left() const { return microseconds_left() / 1000; }
    bool expired() const { return microseconds_left() == 0; }
    // What is left as the time-out of select or poll, kept in *space;
    // nullptr (wait without a limit) when there is none.
    struct timeval* left(struct timeval* space) const;

private:
    // The end of time: a deadline there never comes.
    static constexpr long long NO_LIMIT = std::numeric_limits<long long>::max();
    explicit Deadline(long long at_us) : at_us_(at_us) {}
    long long at_us_;
};

#endif
