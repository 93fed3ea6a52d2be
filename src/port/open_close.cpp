// The Java methods open and nativeClose: a port opened under its lock files,
// or taken over from the by-name registry, and handed to its object's
// record; and closed.
#include "base/status.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"
#include "lock/lock.h"
#include "port/port.h"
#include "port/preopened.h"
#include "record/port_calls.h"
#include "record/port_close.h"
#include "settings/settings.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

// Publishes the line settings of a descriptor prepared by name in the
// object's "speed", "dataBits", "stopBits" and "parity"; nothing when the
// class lacks one of them or the settings cannot be read.
void store_line_settings_fields(JNIEnv* env, jobject jobj, int fd)
{
    PortObject object(env, jobj);
    jfieldID speed = object.field(PortField::speed);
    jfieldID data_bits = speed ? object.field(PortField::data_bits) : nullptr;
    jfieldID stop_bits = data_bits ? object.field(PortField::stop_bits) : nullptr;
    jfieldID parity = stop_bits ? object.field(PortField::parity) : nullptr;
    if (!parity)
        return;
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0)
        return;
    env->SetIntField(jobj, speed, get_line_rate(fd));
    env->SetIntField(jobj, data_bits, get_java_data_bits(ttyset.c_cflag));
    env->SetIntField(jobj, stop_bits, get_java_stop_bits(ttyset.c_cflag));
    env->SetIntField(jobj, parity, get_java_parity(ttyset.c_cflag));
}

// open()'s lock-and-take step, as one step for the by-name operations of
// this process: a setter or query on the same name never sees it half done.
// Opening a device that was not prepared needs no such step: the lock file
// is this port's by then, so no by-name setter can prepare the device
// meanwhile, and a slow device does not hold back other ports' opens.
DeviceOpening lock_and_take_port(const char* path, port_facts* port, bool* prepared)
{
    device_lock lock;
    std::optional<preopened_port> taken;
    {
        Hold hold(by_name_lock);
        if (Status locked = lock_device(path, port->pid, &lock); !locked)
            return {locked};
        taken = take_preopened_port(path);  // the port owns the descriptor from here
    }
    *prepared = taken.has_value();
    DeviceOpening opening {Status::done()};
    if (taken) {
        port->fd = taken->fd;
        port->changes = taken->changes;
    } else {
        opening = open_locked_device(path, port->pid, &lock, &port->fd, &port->changes);
    }
    port->kernel_lock = std::move(lock.kernel_lock);
    return opening;
}

void throw_open_failure(JNIEnv* env, const DeviceOpening& opening)
{
    const char* text = opening.busy_cause == BusyCause::flock_held   ? TEXT_DEVICE_FLOCKED
                       : opening.busy_cause == BusyCause::name_moved ? TEXT_DEVICE_MOVED
                                                                     : error_text(opening.status.error());
    throw_java_exception(env, "kvo/io/PortInUseException", "open", text);
}

// Hands the port to its object's record; on failure closes it again, with
// its locks, and says why.
Status keep_open_port(JNIEnv* env, jobject jobj, const char* path, port_facts& port)
{
    Status kept = Status::failed(ENOMEM);
    try {
        port.lock_name = path;
        kept = register_open_port(env, jobj, port);
    } catch (const std::bad_alloc&) {
    }
    if (kept)
        return kept;
    undo_driver_changes(port.fd, &port.changes);
    close(port.fd);
    unlock_device(path, port.kernel_lock, port.pid);
    return kept;
}

}  // namespace

extern "C" {

// The port belongs to this object from here on, whether or not the caller
// stores the descriptor in "fd".
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_open(JNIEnv* env, jobject jobj, jstring jstr)
{
    int pid = getpid();
    jfieldID pid_field = PortObject(env, jobj).field(PortField::pid);
    if (!pid_field)
        return -1;
    env->SetIntField(jobj, pid_field, pid);
    UtfChars path(env, jstr, "open");
    if (!path)
        return -1;

    port_facts port {0, std::string(), std::string(), pid, driver_changes {}};
    bool prepared = false;
    DeviceOpening opening = lock_and_take_port(path.get(), &port, &prepared);
    if (opening.ok())
        opening.status = keep_open_port(env, jobj, path.get(), port);
    if (!opening.ok()) {
        throw_open_failure(env, opening);
        return -1;
    }
    if (prepared)
        store_line_settings_fields(env, jobj, port.fd);
    return port.fd;
}

// A null name is refused before anything is touched. The port closed is the
// one this object opened, whatever its fields hold; an object that opened
// nothing, or whose port is closed already, touches nothing.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeClose(JNIEnv* env, jobject jobj, jstring jstr)
{
    UtfChars path(env, jstr, "nativeClose");
    if (!path)
        return;
    if (!close_owned_port(env, jobj, undo_driver_changes))
        report("the object has no open port\n");
}

}  // extern "C"
