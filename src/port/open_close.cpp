// Opening a port under its lock file, the raw line state of a fresh port,
// and closing.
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
#include "settings/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

// Every port raises SIGIO (O_ASYNC), whose default action ends the process;
// a handler or SIG_IGN that the program set up stays as it is.
void make_sigio_harmless()
{
    struct sigaction current {};
    sigaction(SIGIO, nullptr, &current);
    if (current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = SA_RESTART;
    sigaction(SIGIO, &ignore, nullptr);
}

int open_port_device(const char* path)
{
    return retry_on_eintr([path] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
}

namespace {

// How many opens through a name that led to another device than the one
// just locked are made before the port is refused.
constexpr int DEVICE_MOVED_TRIES = 3;

}  // namespace

int open_locked_name(const char* path, int pid, device_lock* lock, bool* moved)
{
    *moved = false;
    for (int attempt = 1;; ++attempt) {
        Descriptor opened(open_port_device(path));
        if (!opened || is_locked_device(opened.get(), *lock))
            return opened.release();
        opened.close();
        if (attempt == DEVICE_MOVED_TRIES) {
            *moved = true;
            errno = EBUSY;
            return -1;
        }
        if (!relock_kernel_name(path, pid, lock))
            return -1;
    }
}

int open_locked_device(const char* path, device_lock* lock, int pid, int* fd, driver_changes* changes)
{
    bool moved;
    Descriptor opened(open_locked_name(path, pid, lock, &moved));
    int result = moved ? DEVICE_MOVED : 1;
    if (opened && retry_on_eintr([&opened] { return flock(opened.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            errno = EBUSY;
            result = DEVICE_FLOCKED;
        }
    } else if (configure_port(opened.get(), pid) == 0) {
        set_low_latency(opened.get(), changes);
        *fd = opened.release();
        return 0;
    }
    KeepErrno kept;
    opened.close();  // before the lock goes: the next owner opens the device afresh
    unlock_device(path, lock->kernel_lock, pid);
    return result;
}

int configure_port(int fd, int owner)
{
    if (fd < 0)
        return 1;
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0)
        return 1;
    ttyset.c_iflag = INPCK;
    ttyset.c_oflag = 0;
    ttyset.c_cflag = CS8 | CREAD | CLOCAL;
    ttyset.c_lflag = 0;
    ttyset.c_cc[VMIN] = 0;
    ttyset.c_cc[VTIME] = 0;
    if (cfsetispeed(&ttyset, B9600) < 0 || cfsetospeed(&ttyset, B9600) < 0)
        return 1;
    if (tcsetattr(fd, TCSANOW, &ttyset) < 0)
        return 1;
    fcntl(fd, F_SETOWN, owner);
    make_sigio_harmless();  // also when Initialize was never called
    // The status flags become O_ASYNC alone: the O_NONBLOCK of the open,
    // which kept it from waiting for carrier before CLOCAL was set, goes,
    // and the descriptor blocks from here on: a write waits until the
    // driver has taken the bytes, and the timed reads wait in select.
    if (fcntl(fd, F_SETFL, O_ASYNC) < 0)
        return 1;
    return 0;
}

void set_java_vars(JNIEnv* env, jobject jobj, int fd)
{
    jfieldID jspeed = port_field(env, jobj, "speed", "I");
    jfieldID jdataBits = jspeed ? port_field(env, jobj, "dataBits", "I") : nullptr;
    jfieldID jstopBits = jdataBits ? port_field(env, jobj, "stopBits", "I") : nullptr;
    jfieldID jparity = jstopBits ? port_field(env, jobj, "parity", "I") : nullptr;
    if (!jparity)
        return;
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0)
        return;
    env->SetIntField(jobj, jspeed, get_line_rate(fd));
    env->SetIntField(jobj, jdataBits, get_java_data_bits(ttyset.c_cflag));
    env->SetIntField(jobj, jstopBits, get_java_stop_bits(ttyset.c_cflag));
    env->SetIntField(jobj, jparity, get_java_parity(ttyset.c_cflag));
}

namespace {

// open()'s lock-and-take step, as one step for the by-name operations of
// this process: a setter or query on the same name never sees it half done.
// Opening a device that was not prepared needs no such step: the lock file
// is this port's by then, so no by-name setter can prepare the device
// meanwhile, and a slow device does not hold back other ports' opens.
int lock_and_take_port(const char* path, int pid, port_facts* port, bool* prepared)
{
    device_lock lock;
    {
        std::lock_guard<std::mutex> hold(by_name_lock);
        if (!lock_device(path, pid, &lock))
            return 1;
        port->fd = take_preopened_port(path, &port->changes);  // the port owns the descriptor from here
    }
    *prepared = port->fd != 0;
    int result = *prepared ? 0 : open_locked_device(path, &lock, pid, &port->fd, &port->changes);
    port->kernel_lock = std::move(lock.kernel_lock);
    return result;
}

void throw_open_failure(JNIEnv* env, int result)
{
    const char* text = result == DEVICE_FLOCKED ? TEXT_DEVICE_FLOCKED
                       : result == DEVICE_MOVED  ? TEXT_DEVICE_MOVED
                                                 : error_text(errno);
    throw_java_exception(env, "kvo/io/PortInUseException", "open", text);
}

}  // namespace

extern "C" {

// The port belongs to this object from here on, whether or not the caller
// stores the descriptor in "fd".
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_open(JNIEnv* env, jobject jobj, jstring jstr)
{
    int pid = getpid();
    if (!set_pid_field(env, jobj, pid))
        return -1;
    UtfChars path(env, jstr, "open");
    if (!path)
        return -1;

    port_facts port {0, std::string(), std::string(), pid, driver_changes {}};
    bool prepared;
    int result = lock_and_take_port(path.get(), pid, &port, &prepared);
    if (result != 0) {
        throw_open_failure(env, result);
        return -1;
    }
    bool kept = false;
    try {
        port.lock_name = path.get();
        kept = register_open_port(env, jobj, port);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    if (!kept) {
        KeepErrno error;
        undo_driver_changes(port.fd, &port.changes);
        close(port.fd);
        unlock_device(path.get(), port.kernel_lock, pid);
        throw_open_failure(env, 1);
        return -1;
    }
    if (prepared)
        set_java_vars(env, jobj, port.fd);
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
