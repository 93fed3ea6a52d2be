// The port-discovery driver's answers that need no lock: its version, the
// device directory, a test of device-name prefixes, and the registration of
// known ports, which registers nothing. The probe of one device is
// port_probe.cpp.
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace {

constexpr int highest_probed_number = 63;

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
