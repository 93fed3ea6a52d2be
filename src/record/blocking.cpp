// The waits of a call in flight that a close must be able to end.
#include "record/port_calls.h"

#include <time.h>

void pause_microseconds(int fd, long us)
{
    if (us <= 0)
        return;
    struct timespec left = {us / 1000000, (us % 1000000) * 1000};
    blocking_request(fd, [&left] { return nanosleep(&left, &left); });
}
