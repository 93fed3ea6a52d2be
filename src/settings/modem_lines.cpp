// The RS-232 modem lines of an open port: six to read, three to drive. Each
// request is one read (and for a setter one write) of the driver's
// modem-line word; failures are not reported to Java.
#include "record/port_calls.h"
#include "settings/settings.h"

#include <sys/ioctl.h>

unsigned int get_modem_lines(int fd)
{
    int word = 0;
    ioctl(fd, TIOCMGET, &word);
    return static_cast<unsigned int>(word);
}

void set_modem_line(int fd, unsigned int bit, jboolean state)
{
    unsigned int lines = get_modem_lines(fd);
    lines = state == 1 ? lines | bit : lines & ~bit;
    int word = static_cast<int>(lines);
    ioctl(fd, TIOCMSET, &word);
}

namespace {

jboolean port_line(JNIEnv* env, jobject jobj, unsigned int bit)
{
    PortCall port(env, jobj);
    return port && (get_modem_lines(port.fd()) & bit) ? JNI_TRUE : JNI_FALSE;
}

void set_port_line(JNIEnv* env, jobject jobj, unsigned int bit, jboolean state)
{
    PortCall port(env, jobj);
    if (port)
        set_modem_line(port.fd(), bit, state);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isDSR(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_DSR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isCD(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_CAR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isCTS(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_CTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isRI(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_RNG);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isRTS(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_RTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_isDTR(JNIEnv* env, jobject jobj)
{
    return port_line(env, jobj, TIOCM_DTR);
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setRTS(JNIEnv* env, jobject jobj, jboolean state)
{
    set_port_line(env, jobj, TIOCM_RTS, state);
}

// Sent like the other lines; whether the driver can drive DSR is its matter.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setDSR(JNIEnv* env, jobject jobj, jboolean state)
{
    set_port_line(env, jobj, TIOCM_DSR, state);
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setDTR(JNIEnv* env, jobject jobj, jboolean state)
{
    set_port_line(env, jobj, TIOCM_DTR, state);
}

}  // extern "C"
