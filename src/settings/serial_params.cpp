// Line parameters of an open port: speed, character size, stop bits and
// parity. How a rate reaches the driver is line_speed.cpp's part.
#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "record/port_calls.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>

namespace {

// Failure 1 for a parameter the line cannot take, with errno telling why,
// since the by-name setter shows errno's text to Java.
int invalid_argument()
{
    errno = EINVAL;
    return 1;
}

void set_flags(tcflag_t* word, tcflag_t clear, tcflag_t set)
{
    *word = (*word & ~clear) | set;
}

jint read_speed_field(JNIEnv* env, jobject jobj, int serial_speed_info::*field)
{
    PortCall port(env, jobj);
    serial_speed_info info;
    if (!port || serial_get_speed_info(port.fd(), &info) != 0)
        return -1;
    return info.*field;
}

// True when the field was not written; a baud base or divisor below 1 means
// nothing to a UART and is refused.
jboolean write_speed_field(JNIEnv* env, jobject jobj, int serial_speed_info::*field, jint value)
{
    PortCall port(env, jobj);
    serial_speed_info info;
    if (!port || serial_get_speed_info(port.fd(), &info) != 0 || value < 1)
        return JNI_TRUE;
    info.*field = value;
    return serial_set_speed_info(port.fd(), info) != 0 ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

int translate_speed([[maybe_unused]] JNIEnv* env, jint speed)
{
    if (speed < 0)
        return -1;
    speed_t code;
    return speed_code_of(speed, &code) ? static_cast<int>(code) : speed;
}

int translate_data_bits([[maybe_unused]] JNIEnv* env, tcflag_t* cflag, jint dataBits)
{
    tcflag_t size;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return 1;
    }
    set_flags(cflag, CSIZE, size);
    return 0;
}

int translate_stop_bits(JNIEnv* env, tcflag_t* cflag, jint stopBits)
{
    switch (stopBits) {
    case 1: set_flags(cflag, CSTOPB, 0); return 0;
    case 2: set_flags(cflag, 0, CSTOPB); return 0;
    // One and a half stop bits exist only for five-bit characters.
    case 3: return translate_data_bits(env, cflag, 5);
    default: return 1;
    }
}

int translate_parity([[maybe_unused]] JNIEnv* env, tcflag_t* cflag, jint parity)
{
    switch (parity) {
    case JPARITY_NONE: set_flags(cflag, PARENB | PARODD, 0); return 0;
    case JPARITY_ODD: set_flags(cflag, PARENB | PARODD, PARENB | PARODD); return 0;
    case JPARITY_EVEN: set_flags(cflag, PARENB | PARODD, PARENB); return 0;
    default:
        std::printf("%s%i\n", TEXT_PARITY_MISSED, static_cast<int>(parity));
        std::fflush(stdout);
        return 1;
    }
}

int get_java_data_bits(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

int get_java_stop_bits(tcflag_t cflag)
{
    return (cflag & CSTOPB) ? 2 : 1;
}

int get_java_parity(tcflag_t cflag)
{
    switch (cflag & (PARENB | PARODD)) {
    case PARENB | PARODD: return JPARITY_ODD;
    case PARENB: return JPARITY_EVEN;
    case 0: return JPARITY_NONE;
    default: return -1;
    }
}

int set_port_params(JNIEnv* env, int fd, driver_changes* changes, jint speed, int dataBits, int stopBits, int parity)
{
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0) {
        report("Cannot Get Serial Port Settings\n");
        return 1;
    }
    if (translate_data_bits(env, &ttyset.c_cflag, dataBits) != 0) {
        report("Invalid Data Bits Selected\n");
        return invalid_argument();
    }
    if (translate_stop_bits(env, &ttyset.c_cflag, stopBits) != 0) {
        report("Invalid Stop Bits Selected\n");
        return invalid_argument();
    }
    if (translate_parity(env, &ttyset.c_cflag, parity) != 0) {
        report("Invalid Parity Selected\n");
        return invalid_argument();
    }
    // Hanging up: DTR goes low before the line changes.
    if (speed == 0)
        set_modem_line(fd, TIOCM_DTR, JNI_FALSE);
    return apply_line_settings(fd, changes, &ttyset, speed);
}

extern "C" {

// The result is a failure flag: true when the settings were not applied.
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetSerialPortParams(
    JNIEnv* env, jobject jobj, jint speed, jint dataBits, jint stopBits, jint parity)
{
    PortCall port(env, jobj);
    if (!port)
        return JNI_TRUE;
    if (translate_speed(env, speed) < 0) {
        report("invalid cspeed\n");
        return JNI_TRUE;
    }
    // The rate itself, not its code: a raw rate such as 13 is also the
    // number of a speed code (B9600).
    DriverChangesHold changes(port);
    if (!changes.get() || set_port_params(env, port.fd(), changes.get(), speed, dataBits, stopBits, parity) != 0) {
        report("set_port_params failed\n");
        return JNI_TRUE;
    }
    return JNI_FALSE;
}

// Unlike the by-name query, PARODD without PARENB reads as no parity here.
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeGetParity(JNIEnv* env, jobject jobj, jint fd)
{
    PortCall port(env, jobj, fd);
    struct termios ttyset;
    if (!port || tcgetattr(fd, &ttyset) < 0) {
        report("tcgetattr failed\n");
        return -1;
    }
    int parity = get_java_parity(ttyset.c_cflag);
    return parity < 0 ? JPARITY_NONE : parity;
}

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
