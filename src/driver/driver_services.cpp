// Services of the port-discovery driver: version, device directory, a probe
// of one device under its lock file, and a test of device-name prefixes.
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "lock/lock.h"
#include "port/port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

constexpr int serial_port_type = 1;
constexpr int highest_probed_number = 63;

// One byte read in raw, non-blocking mode; nothing waiting counts as a pass.
bool read_probe_byte(int fd)
{
    unsigned char byte;
    if (read(fd, &byte, 1) >= 0 || errno == EAGAIN)
        return true;
    report("read failed\n");
    return false;
}

// The terminal test of a serial port: switch it to raw non-blocking mode,
// read once, and put the settings and file status flags back as found.
bool probe_terminal(int fd)
{
    struct termios saved;
    if (tcgetattr(fd, &saved) < 0)
        return false;
    int saved_flags = fcntl(fd, F_GETFL);
    if (saved_flags < 0) {
        report("fcntl(F_GETFL) failed\n");
        return false;
    }
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        report("fcntl(F_SETFL) failed\n");
        return false;
    }
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) < 0) {
        report("tcsetattr failed\n");
        tcsetattr(fd, TCSANOW, &saved);
        return false;
    }
    bool passed = read_probe_byte(fd);
    tcsetattr(fd, TCSANOW, &saved);
    fcntl(fd, F_SETFL, saved_flags);
    return passed;
}

// A character device (stat follows links) that opens for reading. The probe
// must never become the controlling terminal of the Java process, whose
// hang-up would end it, hence O_NOCTTY.
bool opens_as_character_device(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    Descriptor opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return static_cast<bool>(opened);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_kvo_io_VELKCommDriver_nativeGetVersion(JNIEnv* env, [[maybe_unused]] jclass jclazz)
{
    return env->NewStringUTF(VELK_VERSION);
}

JNIEXPORT jstring JNICALL Java_kvo_io_VELKCommDriver_getDeviceDirectory(JNIEnv* env, [[maybe_unused]] jobject jobj)
{
    return env->NewStringUTF(DEVICEDIR);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKCommDriver_isPortPrefixValid(JNIEnv* env, [[maybe_unused]] jobject jobj,
                                                                        jstring tty_name)
{
    UtfChars prefix(env, tty_name, null_is_absent);
    if (!prefix)
        return JNI_FALSE;
    std::string base = std::string(DEVICEDIR) + prefix.get();
    bool found = false;
    for (int i = 0; i <= highest_probed_number && !found; ++i)
        found = opens_as_character_device(base + std::to_string(i));
    if (opens_as_character_device(base))
        found = true;
    return found ? JNI_TRUE : JNI_FALSE;
}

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
    bool passed = false;
    bool moved;
    Descriptor opened(open_locked_name(name.get(), pid, &lock, &moved));
    if (!opened)
        report_verbose("open failed\n");
    else
        passed = port_type != serial_port_type || probe_terminal(opened.get());
    opened.close();  // before the lock goes
    unlock_device(name.get(), lock.kernel_lock, pid);
    return passed ? JNI_TRUE : JNI_FALSE;
}

// Nothing is registered for any type.
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKCommDriver_registerKnownPorts([[maybe_unused]] JNIEnv* env,
                                                                         [[maybe_unused]] jobject jobj, jint portType)
{
    if ((portType < 1 || portType > 5) && tracing(1))
        report(trace_text("unknown portType %d handed to \t\t\t\tnative VELKCommDriver.registerKnownPorts() "
                          "\t\t\t\t method.\n",
                          static_cast<int>(portType))
                   .c_str());
    return JNI_FALSE;
}

}  // extern "C"
