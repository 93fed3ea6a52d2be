// The driver's probe of one device: opened under its lock files as open()
// opens it, and for a serial port the terminal test of raw mode and one read.
#include "base/status.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/jni_guards.h"
#include "lock/lock.h"
#include "port/port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int serial_port_type = 1;

// One byte read in raw, non-blocking mode; nothing waiting counts as a pass.
Status read_probe_byte(int fd)
{
    unsigned char byte;
    if (read(fd, &byte, 1) >= 0 || errno == EAGAIN)
        return Status::done();
    report("read failed\n");
    return Status::from_errno();
}

// The terminal test of a serial port: switch it to raw non-blocking mode,
// read once, and put the settings and file status flags back as found.
Status probe_terminal(int fd)
{
    struct termios saved;
    if (tcgetattr(fd, &saved) < 0)
        return Status::from_errno();
    int saved_flags = fcntl(fd, F_GETFL);
    if (saved_flags < 0) {
        report("fcntl(F_GETFL) failed\n");
        return Status::from_errno();
    }
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        report("fcntl(F_SETFL) failed\n");
        return Status::from_errno();
    }
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) < 0) {
        Status failed = Status::from_errno();
        report("tcsetattr failed\n");
        tcsetattr(fd, TCSANOW, &saved);
        return failed;
    }
    Status read = read_probe_byte(fd);
    tcsetattr(fd, TCSANOW, &saved);
    fcntl(fd, F_SETFL, saved_flags);
    return read;
}

}  // namespace

extern "C" {

// Locks and opens the device as open() does (under its kernel name too, when
// the name is a link to it); a serial port (type 1) must also take raw mode
// and one read. The device is left unlocked, closed and as it was found.
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKCommDriver_testRead(JNIEnv* env, [[maybe_unused]] jobject jobj,
                                                               jstring tty_name, jint port_type)
{
    UtfChars name(env, tty_name, null_is_absent);
    int pid = getpid();
    device_lock lock;
    if (!name || !lock_device(name.get(), pid, &lock))
        return JNI_FALSE;
    Descriptor opened(-1);
    Status passed = open_locked_name(name.get(), pid, &lock, &opened).status;
    if (!passed)
        report_verbose("open failed\n");
    else if (port_type == serial_port_type)
        passed = probe_terminal(opened.get());
    opened.close();  // before the lock goes
    unlock_device(name.get(), lock.kernel_lock, pid);
    return passed ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
