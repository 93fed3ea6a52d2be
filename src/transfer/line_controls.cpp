// Output-side controls of kvo.io.SerialLine: a break of a given length in
// milliseconds, and the discarding of bytes not yet read or not yet sent.
#include "bridge/bridge.h"
#include "record/port_calls.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

extern "C" {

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
