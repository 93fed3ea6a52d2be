// Opening a port under its lock file, the raw line state of a fresh port,
// and closing.
#include "SerialImp.h"
#include "bridge/bridge.h"
#include "bridge/jni_guards.h"
#include "lock/lock.h"
#include "port/port.h"
#include "port/port_calls.h"
#include "settings/settings.h"
#include "syscall_guards.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Records the process id in "pid"; false when the class has no such field.
bool record_pid(JNIEnv* env, jobject jobj)
{
    LocalRef<jclass> jclazz(env, env->GetObjectClass(jobj));
    jfieldID field = env->GetFieldID(jclazz.get(), "pid", "I");
    if (!field) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return false;
    }
    env->SetIntField(jobj, field, getpid());
    return true;
}

void set_eis(JNIEnv* env, jobject jobj, jint value)
{
    LocalRef<jclass> jclazz(env, env->GetObjectClass(jobj));
    jfieldID field = env->GetFieldID(jclazz.get(), "eis", "I");
    if (!field) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return;
    }
    env->SetIntField(jobj, field, value);
}

}  // namespace

bool port_object_closed(JNIEnv* env, jobject jobj)
{
    return get_java_var(env, jobj, "eis", "I") == EIS_PORT_CLOSED;
}

int open_port_device(const char* path)
{
    return retry_on_eintr([path] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK); });
}

int open_locked_device(const char* path, int pid, int* fd)
{
    Descriptor opened(open_port_device(path));
    if (configure_port(opened.get()) == 0) {
        *fd = opened.release();
        return 0;
    }
    KeepErrno kept;
    opened.close();  // before the lock goes: the next owner opens the device afresh
    fhs_unlock(path, pid);
    return 1;
}

int lock_and_open_port(const char* path, int pid, int* fd, bool* from_registry)
{
    if (fhs_lock(path, pid) != 0)
        return 1;
    *fd = preopened_fd(path);
    *from_registry = *fd != 0;
    return *from_registry ? 0 : open_locked_device(path, pid, fd);
}

int configure_port(int fd)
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
    fcntl(fd, F_SETOWN, getpid());
    make_sigio_harmless();  // also when Initialize was never called
    fcntl(fd, F_SETFL, O_ASYNC);
    return 0;
}

void set_java_vars(JNIEnv* env, jobject jobj, int fd)
{
    jfieldID jspeed, jdataBits, jstopBits, jparity;
    {
        LocalRef<jclass> jclazz(env, env->GetObjectClass(jobj));
        jspeed = env->GetFieldID(jclazz.get(), "speed", "I");
        jdataBits = jspeed ? env->GetFieldID(jclazz.get(), "dataBits", "I") : nullptr;
        jstopBits = jdataBits ? env->GetFieldID(jclazz.get(), "stopBits", "I") : nullptr;
        jparity = jstopBits ? env->GetFieldID(jclazz.get(), "parity", "I") : nullptr;
    }
    if (!jparity) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return;
    }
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
int lock_and_take_port(const char* path, int pid, int* fd, bool* prepared)
{
    {
        std::lock_guard<std::mutex> hold(by_name_lock);
        if (fhs_lock(path, pid) != 0)
            return 1;
        *fd = find_preopened_ports(path);  // the port owns the descriptor from here
    }
    *prepared = *fd != 0;
    return *prepared ? 0 : open_locked_device(path, pid, fd);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_open(JNIEnv* env, jobject jobj, jstring jstr)
{
    if (!record_pid(env, jobj))
        return -1;
    int pid = getpid();
    UtfChars path(env, jstr, "open");
    if (!path)
        return -1;

    int fd;
    bool prepared;
    if (lock_and_take_port(path.get(), pid, &fd, &prepared) != 0) {
        throw_java_exception(env, "kvo/io/PortInUseException", "open", error_text(errno));
        return -1;
    }
    if (prepared)
        set_java_vars(env, jobj, fd);
    if (port_object_closed(env, jobj))
        set_eis(env, jobj, 0);  // the object holds a port again
    return fd;
}

// A null name is refused before anything is touched: without the name the
// lock file could not be removed, and the device would stay refused to every
// program. The object is marked closed before its calls are ended, so that a
// monitor starting meanwhile ends at once (EIS_PORT_CLOSED), and a second
// close touches nothing.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeClose(JNIEnv* env, jobject jobj, jstring jstr)
{
    UtfChars path(env, jstr, "nativeClose");
    if (!path)
        return;
    int fd = get_java_var(env, jobj, "fd", "I");
    int pid = get_java_var(env, jobj, "pid", "I");
    if (pid == 0 || fd <= 0 || port_object_closed(env, jobj))
        return;
    undo_custom_speed(fd);  // while the number is still the device
    set_eis(env, jobj, EIS_PORT_CLOSED);
    close_port(fd, path.get(), pid);
}

}  // extern "C"
