// The driver record's baud base and custom divisor, as Java reads and writes
// them directly. The setters answer true when the field was not written.
#include "record/port_calls.h"
#include "settings/serial_driver.h"

namespace {

jint read_speed_field(JNIEnv* env, jobject jobj, int serial_speed_info::*field)
{
    PortCall port(env, jobj);
    serial_speed_info info;
    if (!port || !serial_get_speed_info(port.fd(), &info))
        return -1;
    return info.*field;
}

// A baud base or divisor below 1 means nothing to a UART and is refused.
jboolean write_speed_field(JNIEnv* env, jobject jobj, int serial_speed_info::*field, jint value)
{
    PortCall port(env, jobj);
    serial_speed_info info;
    if (!port || !serial_get_speed_info(port.fd(), &info) || value < 1)
        return JNI_TRUE;
    info.*field = value;
    return serial_set_speed_info(port.fd(), info) ? JNI_FALSE : JNI_TRUE;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetBaudBase(JNIEnv* env, jobject jobj, jint BaudBase)
{
    return write_speed_field(env, jobj, &serial_speed_info::baud_base, BaudBase);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeGetBaudBase(JNIEnv* env, jobject jobj)
{
    return read_speed_field(env, jobj, &serial_speed_info::baud_base);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetDivisor(JNIEnv* env, jobject jobj, jint Divisor)
{
    return write_speed_field(env, jobj, &serial_speed_info::custom_divisor, Divisor);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeGetDivisor(JNIEnv* env, jobject jobj)
{
    return read_speed_field(env, jobj, &serial_speed_info::custom_divisor);
}

}  // extern "C"
