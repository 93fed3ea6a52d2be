// libvelkvm: what the guest checks need of a UART beyond the library's own
// calls, done on the descriptor the library opened. The loopback bit and
// OUT1/OUT2 have no library call, and a second open of the device would not
// do: every open of a tty raises DTR and RTS.
#include <jni.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/jni_guards.h"
#include "settings/serial_driver.h"

namespace {

void throw_io_exception(JNIEnv* env, const char* request)
{
    LocalRef<jclass> io_exception(env, env->FindClass("java/io/IOException"));
    std::string message = std::string(request) + ": " + std::strerror(errno);
    env->ThrowNew(io_exception.get(), message.c_str());
}

}  // namespace

extern "C" {

// Raises the bits of `raise` and lowers those of `lower` in one
// read-modify-write of the modem-line word; answers the word read back.
JNIEXPORT jint JNICALL Java_kvo_vm_UartControl_changeModemLines(JNIEnv* env, jclass, jint fd, jint raise,
                                                                 jint lower)
{
    int word = 0;
    if (ioctl(fd, TIOCMGET, &word) < 0) {
        throw_io_exception(env, "TIOCMGET");
        return -1;
    }
    word = (word | raise) & ~lower;
    if ((raise | lower) != 0 && ioctl(fd, TIOCMSET, &word) < 0) {
        throw_io_exception(env, "TIOCMSET");
        return -1;
    }
    if (ioctl(fd, TIOCMGET, &word) < 0) {
        throw_io_exception(env, "TIOCMGET");
        return -1;
    }
    return word;
}

// The driver's speed record: {baud_base, custom_divisor, 1 if ASYNC_SPD_CUST}.
JNIEXPORT jintArray JNICALL Java_kvo_vm_UartControl_speedRecord(JNIEnv* env, jclass, jint fd)
{
    serial_speed_info info {};
    if (serial_get_speed_info(fd, &info) < 0) {
        throw_io_exception(env, "TIOCGSERIAL");
        return nullptr;
    }
    const jint fields[] = {info.baud_base, info.custom_divisor, info.spd_cust ? 1 : 0};
    jintArray record = env->NewIntArray(3);
    if (record)
        env->SetIntArrayRegion(record, 0, 3, fields);
    return record;
}

}  // extern "C"
