// Modem lines and serial parameters set and read by device name, before any
// port object opens the device. A setter leaves the descriptor open in the
// pre-opened registry, and a later open() takes it over with its settings.
#include "SerialImp.h"
#include "bridge/jni_guards.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A device locked for a by-name setter, with its descriptor.
struct prepared_port {
    int fd;
    bool from_registry;  // recorded by an earlier setter, not opened here
};

// Ends a setter. The descriptor is recorded before the lock goes, so that an
// open() which takes the lock next finds it. A descriptor that this call
// opened for a failed change is closed; one taken from the registry goes
// back, and the device stays prepared as it was.
void release_port(const char* name, int pid, const prepared_port& port, bool changed)
{
    if (changed || port.from_registry)
        static_add_filename(name, port.fd);
    else
        close(port.fd);
    fhs_unlock(name, pid);
}

jboolean set_line_by_name(JNIEnv* env, jstring jstr, unsigned int bit, jboolean flag)
{
    UtfChars name(env, jstr);
    int pid = getpid();
    prepared_port port;
    if (!name || lock_and_open_port(name.get(), pid, &port.fd, &port.from_registry) != 0)
        return JNI_FALSE;
    set_modem_line(port.fd, bit, flag);
    release_port(name.get(), pid, port, true);
    return JNI_TRUE;
}

// Queries borrow the recorded descriptor and put it back; they take no lock.
jboolean line_by_name(JNIEnv* env, jstring jstr, unsigned int bit)
{
    UtfChars name(env, jstr);
    int fd = name ? find_preopened_ports(name.get()) : 0;
    if (!fd)
        return JNI_FALSE;
    unsigned int lines = get_modem_lines(fd);
    static_add_filename(name.get(), fd);
    return (lines & bit) ? JNI_TRUE : JNI_FALSE;
}

// Decodes the recorded descriptor's settings with `decode`; -1 when the name
// has no record or the settings cannot be read.
jint param_by_name(JNIEnv* env, jstring jstr, int (*decode)(int, tcflag_t), const char* failure_trace)
{
    UtfChars name(env, jstr);
    int fd = name ? find_preopened_ports(name.get()) : 0;
    if (!fd)
        return -1;
    struct termios ttyset;
    bool read = tcgetattr(fd, &ttyset) == 0;
    int value = read ? decode(fd, ttyset.c_cflag) : -1;
    static_add_filename(name.get(), fd);
    if (!read)
        report(failure_trace);
    return value;
}

template <int (*decode)(tcflag_t)>
int of_cflag(int fd, tcflag_t cflag)
{
    return decode(cflag);
}

// The rate the line runs at, also for an exact (BOTHER) rate or a divisor.
int line_rate_of(int fd, tcflag_t cflag)
{
    return get_line_rate(fd);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetDSR(JNIEnv* env, jclass jclazz, jstring jstr,
                                                                   jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_DSR, flag);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetRTS(JNIEnv* env, jclass jclazz, jstring jstr,
                                                                   jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_RTS, flag);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetDTR(JNIEnv* env, jclass jclazz, jstring jstr,
                                                                   jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_DTR, flag);
}

// A device that cannot be locked, opened or configured ends the call
// silently; refused parameters raise UnsupportedCommOperationException.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeStaticSetSerialPortParams(
    JNIEnv* env, jclass jclazz, jstring jstr, jint baudrate, jint dataBits, jint stopBits, jint parity)
{
    UtfChars name(env, jstr);
    int cspeed = translate_speed(env, baudrate);
    int pid = getpid();
    prepared_port port;
    if (!name || lock_and_open_port(name.get(), pid, &port.fd, &port.from_registry) != 0)
        return;
    if (cspeed < 0) {
        release_port(name.get(), pid, port, false);
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "",
                             "BaudRate could not be set to the specified value");
        return;
    }
    if (set_port_params(env, port.fd, baudrate, dataBits, stopBits, parity) != 0) {
        int saved = errno;
        release_port(name.get(), pid, port, false);
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "nativeStaticSetSerialPortParams",
                             std::strerror(saved));
        return;
    }
    release_port(name.get(), pid, port, true);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsRTS(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_RTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsDSR(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_DSR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsDTR(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_DTR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsCD(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_CAR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsCTS(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_CTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsRI(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_RNG);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetBaudRate(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return param_by_name(env, jstr, line_rate_of,
                         "nativeStaticGetBaudRate: Cannot Get Serial Port Settings\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetDataBits(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_data_bits>,
                         "nativeStaticGetDataBits: Cannot Get Serial Port Settings\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetParity(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_parity>, "nativeStaticGetParity: Cannot Get Serial Port Settings\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetStopBits(JNIEnv* env, jclass jclazz, jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_stop_bits>,
                         "nativeStaticGetStopBits: Cannot Get Serial Port Settings\n");
}

}  // extern "C"
