// What VELKPort asks of the tty's input handling directly, none of which the
// timed reads use: the bytes waiting in the driver, the terminal's own
// inter-character timer (VTIME), and the sizes of the driver's buffers,
// which Java does not set.
#include "base/trace.h"
#include "bridge/bridge.h"
#include "record/port_calls.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace {

constexpr int LARGEST_VTIME = 255;

// Milliseconds as VTIME holds them: whole tenths of a second, at most 25.5 s.
unsigned char vtime_tenths(jint vtime_ms)
{
    if (vtime_ms <= 0)
        return 0;
    jint tenths = vtime_ms / 100;
    return static_cast<unsigned char>(tenths > LARGEST_VTIME ? LARGEST_VTIME : tenths);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeavailable(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    int result = 0;
    if (!port || ioctl(port.fd(), FIONREAD, &result) < 0 || result == -1) {
        report("ioctl(FIONREAD) failed\n");
        throw_io_exception(env, "nativeavailable", errno);
        return -1;
    }
    return result;
}

// Sets the terminal's inter-character timer from milliseconds, in whole
// tenths of a second; the minimum byte count stays 0.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_NativeEnableReceiveTimeoutThreshold(JNIEnv* env, jobject jobj, jint vtime,
                                                                                [[maybe_unused]] jint threshold,
                                                                                [[maybe_unused]] jint buffer)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "TimeoutThreshold", errno);
        return;
    }
    ttyset.c_cc[VTIME] = vtime_tenths(vtime);
    ttyset.c_cc[VMIN] = 0;
    if (tcsetattr(port.fd(), TCSANOW, &ttyset) < 0)
        throw_io_exception(env, "TimeoutThreshold", errno);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_NativegetReceiveTimeout(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "getReceiveTimeout", errno);
        return -1;
    }
    return ttyset.c_cc[VTIME] * 100;
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_NativeisReceiveTimeoutEnabled(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "isReceiveTimeoutEnabled", errno);
        return JNI_FALSE;
    }
    return ttyset.c_cc[VTIME] != 0 ? JNI_TRUE : JNI_FALSE;
}

// The driver's buffers are not sized from Java.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setInputBufferSize([[maybe_unused]] JNIEnv* env,
                                                               [[maybe_unused]] jobject jobj,
                                                               [[maybe_unused]] jint size)
{
    report("setInputBufferSize is not implemented\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_getInputBufferSize([[maybe_unused]] JNIEnv* env,
                                                               [[maybe_unused]] jobject jobj)
{
    report("getInputBufferSize is not implemented\n");
    return 1;
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setOutputBufferSize([[maybe_unused]] JNIEnv* env,
                                                                [[maybe_unused]] jobject jobj,
                                                                [[maybe_unused]] jint size)
{
    report("setOutputBufferSize is not implemented\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_getOutputBufferSize([[maybe_unused]] JNIEnv* env,
                                                                [[maybe_unused]] jobject jobj)
{
    report("getOutputBufferSize is not implemented\n");
    return 1;
}

}  // extern "C"
