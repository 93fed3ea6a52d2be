// Modem lines and serial parameters set and read by device name, before any
// port object opens the device. A setter leaves the descriptor open in the
// pre-opened registry, and a later open() takes it over with its settings.
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "lock/lock.h"
#include "port/port.h"
#include "port/preopened.h"
#include "settings/settings.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// A device locked for a by-name setter, with its descriptor.
struct prepared_port {
    int fd;
    bool from_registry;  // recorded by an earlier setter, not opened here
    device_lock lock;
    driver_changes changes;  // what this call changed in the driver of a descriptor it opened
};

// A by-name setter's step under by_name_lock: locks the device, then finds
// its descriptor prepared by name in the registry (and leaves it recorded
// there), or opens the device and puts it into the raw state. (open()'s own
// step, lock_and_take_port, takes the descriptor out.) 0 on success, with
// port->from_registry telling which; else as open_locked_device, with
// nothing left locked or open.
int lock_and_prepare_port(const char* path, int pid, prepared_port* port)
{
    if (!lock_device(path, pid, &port->lock))
        return 1;
    port->fd = preopened_fd(path);
    port->from_registry = port->fd != 0;
    return port->from_registry ? 0 : open_locked_device(path, &port->lock, pid, &port->fd, &port->changes);
}

// Ends a setter. A descriptor that this call opened is recorded before the
// lock goes, so that an open() which takes the lock next finds it, or closed
// after a failed change; one found in the registry stays recorded there, and
// the device stays prepared.
void release_port(const char* name, int pid, prepared_port& port, bool changed)
{
    if (!port.from_registry) {
        Descriptor opened(port.fd);  // closed here unless recorded
        if (changed)
            record_prepared_port(name, opened.release(), port.changes);
        else
            undo_driver_changes(opened.get(), &port.changes);
    }
    unlock_device(name, port.lock.kernel_lock, pid);
}

jboolean set_line_by_name(JNIEnv* env, jstring jstr, unsigned int bit, jboolean flag)
{
    UtfChars name(env, jstr, null_is_absent);
    int pid = getpid();
    prepared_port port;
    std::lock_guard<std::mutex> hold(by_name_lock);
    if (!name || lock_and_prepare_port(name.get(), pid, &port) != 0)
        return JNI_FALSE;
    set_modem_line(port.fd, bit, flag);
    release_port(name.get(), pid, port, true);
    return JNI_TRUE;
}

void read_modem_lines(int fd, void* lines)
{
    *static_cast<unsigned int*>(lines) = get_modem_lines(fd);
}

// Queries read the recorded descriptor in place; they take no lock file.
jboolean line_by_name(JNIEnv* env, jstring jstr, unsigned int bit)
{
    UtfChars name(env, jstr, null_is_absent);
    unsigned int lines = 0;
    if (!name || !query_preopened_port(name.get(), read_modem_lines, &lines))
        return JNI_FALSE;
    return (lines & bit) ? JNI_TRUE : JNI_FALSE;
}

// A by-name parameter query, answered on the recorded descriptor in place.
struct settings_query {
    int (*decode)(int fd, tcflag_t cflag);
    bool read;
    int value;
};

void decode_settings(int fd, void* answer)
{
    settings_query* query = static_cast<settings_query*>(answer);
    struct termios ttyset;
    query->read = tcgetattr(fd, &ttyset) == 0;
    query->value = query->read ? query->decode(fd, ttyset.c_cflag) : -1;
}

// Decodes the recorded descriptor's settings with `decode`; -1 when the name
// has no record or the settings cannot be read, traced under `operation`.
jint param_by_name(JNIEnv* env, jstring jstr, int (*decode)(int, tcflag_t), const char* operation)
{
    UtfChars name(env, jstr, null_is_absent);
    settings_query query {decode, false, -1};
    if (!name || !query_preopened_port(name.get(), decode_settings, &query))
        return -1;
    if (!query.read)
        report("Cannot Get Serial Port Settings\n", operation);
    return query.value;
}

template <int (*decode)(tcflag_t)>
int of_cflag(int, tcflag_t cflag)
{
    return decode(cflag);
}

// The rate the line runs at, also for an exact (BOTHER) rate or a divisor.
int line_rate_of(int fd, tcflag_t)
{
    return get_line_rate(fd);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetDSR(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                   jstring jstr, jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_DSR, flag);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetRTS(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                   jstring jstr, jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_RTS, flag);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetDTR(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                   jstring jstr, jboolean flag)
{
    return set_line_by_name(env, jstr, TIOCM_DTR, flag);
}

// A device that cannot be locked, opened or configured ends the call
// silently; refused parameters raise UnsupportedCommOperationException.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeStaticSetSerialPortParams(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                            jstring jstr, jint baudrate, jint dataBits,
                                                                            jint stopBits, jint parity)
{
    UtfChars name(env, jstr, null_is_absent);
    int cspeed = translate_speed(env, baudrate);
    int pid = getpid();
    prepared_port port;
    std::unique_lock<std::mutex> hold(by_name_lock);
    if (!name || lock_and_prepare_port(name.get(), pid, &port) != 0)
        return;
    if (cspeed < 0) {
        release_port(name.get(), pid, port, false);
        hold.unlock();  // the JVM may run class loaders for the exception
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "", TEXT_BY_NAME_SPEED_REFUSED);
        return;
    }
    driver_changes* changes = port.from_registry ? preopened_changes(name.get()) : &port.changes;
    if (set_port_params(env, port.fd, changes, baudrate, dataBits, stopBits, parity) != 0) {
        KeepErrno kept;
        release_port(name.get(), pid, port, false);
        hold.unlock();
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "nativeStaticSetSerialPortParams",
                             error_text(kept.value()));
        return;
    }
    release_port(name.get(), pid, port, true);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsRTS(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                  jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_RTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsDSR(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                  jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_DSR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsDTR(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                  jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_DTR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsCD(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                 jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_CAR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsCTS(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                  jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_CTS);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsRI(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                 jstring jstr)
{
    return line_by_name(env, jstr, TIOCM_RNG);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetBaudRate(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                    jstring jstr)
{
    return param_by_name(env, jstr, line_rate_of, "nativeStaticGetBaudRate");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetDataBits(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                    jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_data_bits>, "nativeStaticGetDataBits");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetParity(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                  jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_parity>, "nativeStaticGetParity");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetStopBits(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                    jstring jstr)
{
    return param_by_name(env, jstr, of_cflag<get_java_stop_bits>, "nativeStaticGetStopBits");
}

}  // extern "C"
