// Modem lines and serial parameters set and read by device name, before any
// port object opens the device. A setter leaves the descriptor open in the
// pre-opened registry, and a later open() takes it over with its settings.
#include "base/status.h"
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

namespace {

// A device locked for a by-name setter, with its descriptor.
struct setter_port {
    setter_port(const char* device_name, int process) : name(device_name), pid(process) {}

    const char* name;
    int pid;
    device_lock lock;
    // The registry's record when an earlier setter prepared the device
    // (it stays recorded); null when this call opened fd.
    preopened_port* recorded = nullptr;
    int fd = -1;
    driver_changes changes;  // what this call changed in the driver of a descriptor it opened
};

// A by-name setter's step under by_name_lock: locks the device, then finds
// its descriptor prepared by name in the registry (and leaves it recorded
// there), or opens the device and puts it into the raw state. (open()'s own
// step, lock_and_take_port, takes the descriptor out.) On failure nothing
// is left locked or open.
Status lock_and_prepare_port(setter_port* port) REQUIRES(by_name_lock)
{
    if (Status locked = lock_device(port->name, port->pid, &port->lock); !locked)
        return locked;
    port->recorded = look_up_preopened_port(port->name);
    if (port->recorded) {
        port->fd = port->recorded->fd;
        return Status::done();
    }
    return open_locked_device(port->name, port->pid, &port->lock, &port->fd, &port->changes).status;
}

// What the library changed in the driver of the setter's descriptor, kept
// with the descriptor.
driver_changes* driver_changes_of(setter_port& port)
{
    return port.recorded ? &port.recorded->changes : &port.changes;
}

// Ends a setter. A descriptor that this call opened is recorded before the
// lock goes, so that an open() which takes the lock next finds it, or closed
// after a failed change; one found in the registry stays recorded there, and
// the device stays prepared.
void release_port(setter_port& port, bool changed) REQUIRES(by_name_lock)
{
    if (!port.recorded) {
        Descriptor opened(port.fd);  // closed here unless recorded
        if (changed)
            record_preopened_port(port.name, opened.release(), port.changes);
        else
            undo_driver_changes(opened.get(), &port.changes);
    }
    unlock_device(port.name, port.lock.kernel_lock, port.pid);
}

jboolean set_line_by_name(JNIEnv* env, jstring jstr, unsigned int bit, jboolean flag)
{
    UtfChars name(env, jstr, null_is_absent);
    if (!name)
        return JNI_FALSE;
    setter_port port(name.get(), getpid());
    Hold hold(by_name_lock);
    if (!lock_and_prepare_port(&port))
        return JNI_FALSE;
    set_modem_line(port.fd, bit, flag);
    release_port(port, true);
    return JNI_TRUE;
}

// Queries read the recorded descriptor in place; they take no lock file.
jboolean line_by_name(JNIEnv* env, jstring jstr, unsigned int bit)
{
    UtfChars name(env, jstr, null_is_absent);
    unsigned int lines = 0;
    if (!name || !query_preopened_port(name.get(), [&lines](int fd) { lines = get_modem_lines(fd); }))
        return JNI_FALSE;
    return (lines & bit) ? JNI_TRUE : JNI_FALSE;
}

// Decodes the recorded descriptor's settings with `decode`; -1 when the name
// has no record or the settings cannot be read, traced under `operation`.
jint param_by_name(JNIEnv* env, jstring jstr, int (*decode)(int fd, tcflag_t cflag), const char* operation)
{
    UtfChars name(env, jstr, null_is_absent);
    Status read = Status::done();
    int value = -1;
    auto decode_settings = [&](int fd) {
        struct termios ttyset;
        read = Status::of_call(tcgetattr(fd, &ttyset));
        if (read)
            value = decode(fd, ttyset.c_cflag);
    };
    if (!name || !query_preopened_port(name.get(), decode_settings))
        return -1;
    if (!read)
        report("Cannot Get Serial Port Settings\n", operation);
    return value;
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
// silently; refused parameters raise UnsupportedCommOperationException,
// once by_name_lock is let go: the VM may run class loaders for it.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeStaticSetSerialPortParams(JNIEnv* env, [[maybe_unused]] jclass jclazz,
                                                                            jstring jstr, jint baudrate, jint dataBits,
                                                                            jint stopBits, jint parity)
{
    UtfChars name(env, jstr, null_is_absent);
    bool speed_refused = !is_line_speed(baudrate);
    if (!name)
        return;
    setter_port port(name.get(), getpid());
    Status set = Status::done();
    {
        Hold hold(by_name_lock);
        if (!lock_and_prepare_port(&port))
            return;
        if (!speed_refused)
            set = set_port_params(port.fd, driver_changes_of(port), {baudrate, dataBits, stopBits, parity});
        release_port(port, !speed_refused && set.ok());
    }
    if (speed_refused)
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "", TEXT_BY_NAME_SPEED_REFUSED);
    else if (!set)
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "nativeStaticSetSerialPortParams",
                             error_text(set.error()));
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
