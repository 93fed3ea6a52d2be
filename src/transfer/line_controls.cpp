// The line's controls: breaks, VELKPort's in quarter seconds once the output
// has left and kvo.io.SerialLine's of a length in milliseconds, and the
// discarding of bytes not yet read or not yet sent.
#include "base/clock.h"
#include "bridge/bridge.h"
#include "record/port_calls.h"
#include "record/wake_signal.h"
#include "transfer/transfer.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace {

constexpr int BREAK_UNITS_MS = 250;
// How long Linux holds the line for tcsendbreak's argument, as glibc asks it:
// 250 ms for 0 or less, else the argument in milliseconds rounded up to
// whole steps of 100 ms.
constexpr long DEFAULT_BREAK_MS = 250;
constexpr long BREAK_STEP_MS = 100;

long break_length_ms(int units)
{
    return units <= 0 ? DEFAULT_BREAK_MS : (units + BREAK_STEP_MS - 1) / BREAK_STEP_MS * BREAK_STEP_MS;
}

// The break proper, after the output has left (the kernel would otherwise
// count its own wait for the output into a break that a signal cut short).
// A signal that ends it early is followed by a break of the time left, in
// the nearest whole steps; the port's close ends it.
void send_timed_break(int fd, int units)
{
    Deadline end = Deadline::in_milliseconds(break_length_ms(units));
    int result = tcsendbreak(fd, units);
    while (result < 0 && errno == EINTR && !port_closing(fd)) {
        long steps = static_cast<long>((end.milliseconds_left() + BREAK_STEP_MS / 2) / BREAK_STEP_MS);
        if (steps <= 0)
            return;
        result = tcsendbreak(fd, static_cast<int>(steps * BREAK_STEP_MS));
    }
}

}  // namespace

extern "C" {

// The duration is in milliseconds, in units of a quarter second; how long
// the line stays in the break state for a unit is the driver's matter.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_sendBreak(JNIEnv* env, jobject jobj, jint duration)
{
    PortCall port(env, jobj);
    if (!port)
        return;
    int fd = port.fd();
    if (wait_until_sent(fd, waits_in_slices_here()))
        send_timed_break(fd, duration / BREAK_UNITS_MS);
}

// Holds the line in the break state for `millis` ms (TIOCSBRK, a pause,
// TIOCCBRK). A close during the pause ends the pause; the break ends then
// too, as the driver clears it when its last descriptor closes.
JNIEXPORT void JNICALL Java_kvo_io_LineNatives_sendBreak(JNIEnv* env, jclass, jobject port, jint millis)
{
    PortCall call(env, port);
    int fd = call.fd();
    if (!call || blocking_request(fd, [fd] { return ioctl(fd, TIOCSBRK); }) < 0) {
        throw_io_exception(env, "sendBreak", errno);
        return;
    }
    pause_microseconds(fd, millis > 0 ? static_cast<long>(millis) * 1000 : 0);
    if (ioctl(fd, TIOCCBRK) < 0 && !port_closing(fd))
        throw_io_exception(env, "sendBreak", errno);
}

// Drops the bytes received and not read (input), those written and not
// sent (output), or both: the request tcflush makes, made as such.
JNIEXPORT void JNICALL Java_kvo_io_LineNatives_discard(JNIEnv* env, jclass, jobject port, jboolean input,
                                                       jboolean output)
{
    PortCall call(env, port);
    int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (!input && !output)
        return;
    if (!call || ioctl(call.fd(), TCFLSH, queue) < 0)
        throw_io_exception(env, "discard", errno);
}

}  // extern "C"
