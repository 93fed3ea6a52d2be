// libvelkvm: what the guest checks need of a UART beyond the library's own
// calls, done on the descriptor the library opened. The loopback bit and
// OUT1/OUT2 have no library call, and a second open of the device would not
// do: every open of a tty raises DTR and RTS. Also the far ends of the lines
// that end inside the guest (a gadget's tty, a pty), opened raw.
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
    if (!serial_get_speed_info(fd, &info)) {
        throw_io_exception(env, "TIOCGSERIAL");
        return nullptr;
    }
    const jint fields[] = {info.baud_base, info.custom_divisor, info.spd_cust ? 1 : 0};
    jintArray record = env->NewIntArray(3);
    if (record)
        env->SetIntArrayRegion(record, 0, 3, fields);
    return record;
}

// Writes the driver record's speed field and divisor, as an administrator's
// setserial does (spd_cust and divisor, or nothing: 0, 0).
JNIEXPORT void JNICALL Java_kvo_vm_UartControl_setSpeedRecord(JNIEnv* env, jclass, jint fd, jint spd_flags,
                                                              jint divisor)
{
    serial_speed_info info {};
    if (!serial_get_speed_info(fd, &info)) {
        throw_io_exception(env, "TIOCGSERIAL");
        return;
    }
    info.spd_flags = spd_flags;
    info.custom_divisor = divisor;
    if (!serial_set_speed_info(fd, info))
        throw_io_exception(env, "TIOCSSERIAL");
}

// Opens a far-end tty raw, 8N1, no flow control, reads that return what is
// there; answers the descriptor.
JNIEXPORT jint JNICALL Java_kvo_vm_UartControl_openFarEnd(JNIEnv* env, jclass, jstring jpath)
{
    const char* path = env->GetStringUTFChars(jpath, nullptr);
    if (!path)
        return -1;
    int fd = open(path, O_RDWR | O_NOCTTY);
    env->ReleaseStringUTFChars(jpath, path);
    termios settings {};
    if (fd < 0 || tcgetattr(fd, &settings) < 0) {
        throw_io_exception(env, "open far end");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~CRTSCTS;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) < 0) {
        throw_io_exception(env, "tcsetattr far end");
        close(fd);
        return -1;
    }
    return fd;
}

// Opens a kernel text stream (usbmon's) to be read in the order the kernel
// queued its events; answers the descriptor.
JNIEXPORT jint JNICALL Java_kvo_vm_UartControl_openStream(JNIEnv* env, jclass, jstring jpath)
{
    const char* path = env->GetStringUTFChars(jpath, nullptr);
    if (!path)
        return -1;
    // Non-blocking: a read of usbmon's text waits for the next event otherwise.
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    env->ReleaseStringUTFChars(jpath, path);
    if (fd < 0)
        throw_io_exception(env, "open stream");
    return fd;
}

JNIEXPORT void JNICALL Java_kvo_vm_UartControl_closeFarEnd(JNIEnv*, jclass, jint fd)
{
    close(fd);
}

JNIEXPORT void JNICALL Java_kvo_vm_UartControl_writeFarEnd(JNIEnv* env, jclass, jint fd, jbyteArray jbytes)
{
    jsize length = env->GetArrayLength(jbytes);
    std::string bytes(static_cast<size_t>(length), '\0');
    env->GetByteArrayRegion(jbytes, 0, length, reinterpret_cast<jbyte*>(&bytes[0]));
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            throw_io_exception(env, "write far end");
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Reads what arrives within timeoutMs (at most `limit` bytes, up to the first
// pause once something came); an empty array when nothing came.
JNIEXPORT jbyteArray JNICALL Java_kvo_vm_UartControl_readFarEnd(JNIEnv* env, jclass, jint fd, jint limit,
                                                                jint timeout_ms)
{
    std::string bytes(static_cast<size_t>(limit), '\0');
    pollfd readable {fd, POLLIN, 0};
    ssize_t n = 0;
    int ready = poll(&readable, 1, timeout_ms);
    if (ready > 0)
        n = read(fd, &bytes[0], bytes.size());
    if (n < 0 && errno == EAGAIN)
        n = 0;
    if (ready < 0 || n < 0) {
        throw_io_exception(env, "read far end");
        return nullptr;
    }
    jbyteArray got = env->NewByteArray(static_cast<jsize>(n));
    if (got)
        env->SetByteArrayRegion(got, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(bytes.data()));
    return got;
}

JNIEXPORT void JNICALL Java_kvo_vm_UartControl_sendBreakFarEnd(JNIEnv* env, jclass, jint fd)
{
    if (tcsendbreak(fd, 0) < 0)
        throw_io_exception(env, "tcsendbreak far end");
}

}  // extern "C"
