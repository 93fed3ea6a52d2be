// Writing from Java, waiting for the output to drain, and sending a break.
// The descriptor is blocking: a write waits until the driver has taken the
// bytes, and a signal can cut it short after part of them went through.
#include "base/lost_port.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "events/event_record.h"
#include "record/port_calls.h"
#include "transfer/transfer.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int BREAK_UNITS_MS = 250;

// One attempt, on the trace channel under this function's name.
int drain_output(int fd)
{
    report_verbose("trying tcdrain\n");
    return tcdrain(fd);
}

// tcdrain waits for the transmitter. A signal that interrupts it is no
// failure; the port's close is, and its signal ends a line that never drains.
int drain_with_retries(int fd)
{
    int result = blocking_request(fd, [fd] { return drain_output(fd); });
    // A drain blocked on unsent output returns success when the adapter is
    // pulled out: the bytes never left.
    if (result == 0 && port_is_lost(fd))
        result = -1;
    return result;
}

// Delivers event 2 on the draining thread, through a copy of the monitor's
// record made for this thread: the record's own environment and references
// belong to the monitor thread.
void report_output_empty(JNIEnv* env, jobject* jobj, jint handle, int fd)
{
    event_info_struct copy;
    if (!output_empty_copy(env, jobj, handle, fd, &copy))
        return;
    LocalRef<jclass> copy_class(env, copy.jclazz);
    send_event(&copy, SPE_OUTPUT_BUFFER_EMPTY, 1);
}

}  // namespace

// A write interrupted before it moved a byte is made again; a write cut
// short is followed by a write of the rest. A write that moves nothing ends
// it, and so does the port's close: its signal interrupts a write the line
// holds up, and the rest then meets the descriptor that close left. The
// slice goes out a chunk at a time, each fetched from the array once the one
// before has been written.
int write_array_slice(JNIEnv* env, int fd, jbyteArray jbarray, jint offset, jint count)
{
    ByteArraySlice slice(env, jbarray, offset, count);
    int total = 0;
    int chunk_start = 0;
    int chunk_length = 0;
    ssize_t result;
    do {
        if (total == chunk_start + chunk_length) {
            chunk_start = total;
            chunk_length = slice.chunk_at(total);
            slice.load(chunk_start, chunk_length);
        }
        const jbyte* rest = slice.buffer() + (total - chunk_start);
        size_t left = chunk_start + chunk_length - total;
        result = blocking_request(fd, [fd, rest, left] { return write(fd, rest, left); });
        if (result > 0)
            total += result;
    } while (total < count && result > 0);
    return result < 0 ? -1 : 0;
}

extern "C" {

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_writeByte(JNIEnv* env, jobject jobj, jint ji,
                                                      [[maybe_unused]] jboolean interrupted)
{
    unsigned char byte = static_cast<unsigned char>(ji & 0xff);
    PortCall port(env, jobj);
    ssize_t result = -1;
    if (port) {
        int fd = port.fd();
        result = blocking_request(fd, [fd, &byte] { return write(fd, &byte, 1); });
    }
    if (result < 0)
        throw_io_exception(env, "writeByte", errno);
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_writeArray(JNIEnv* env, jobject jobj, jbyteArray jbarray, jint offset,
                                                       jint count, [[maybe_unused]] jboolean interrupted)
{
    PortCall port(env, jobj);
    if (!port) {
        throw_io_exception(env, "writeArray", errno);
        return;
    }
    if (!array_slice_fits(env, jbarray, offset, count, "writeArray"))
        return;
    if (write_array_slice(env, port.fd(), jbarray, offset, count) < 0)
        throw_io_exception(env, "writeArray", errno);
}

// Always answers false. After a successful drain the port's monitor, if it
// has event 2 enabled, hears of the empty output on this thread, unless the
// caller was interrupted.
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeDrain(JNIEnv* env, jobject jobj, jboolean interrupted)
{
    PortCall port(env, jobj);
    if (!port) {
        throw_io_exception(env, "nativeDrain", errno);
        return JNI_FALSE;
    }
    int fd = port.fd();
    jint handle = port.monitor_handle();
    int result = drain_with_retries(fd);
    if (result < 0) {
        throw_io_exception(env, "nativeDrain", errno);
        return JNI_FALSE;
    }
    if (!interrupted && handle)
        report_output_empty(env, &jobj, handle, fd);
    return JNI_FALSE;
}

// The duration is in milliseconds, in units of a quarter second; how long
// the line stays in the break state for a unit is the driver's matter.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_sendBreak(JNIEnv* env, jobject jobj, jint duration)
{
    PortCall port(env, jobj);
    if (!port)
        return;
    int fd = port.fd();
    blocking_request(fd, [fd, duration] { return tcsendbreak(fd, duration / BREAK_UNITS_MS); });
}

// The driver's buffers are not sized from Java.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setInputBufferSize([[maybe_unused]] JNIEnv* env,
                                                               [[maybe_unused]] jobject jobj,
                                                               [[maybe_unused]] jint size)
{
    report("setInputBufferSize is not implemented\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_getInputBufferSize([[maybe_unused]] JNIEnv* env,
                                                               [[maybe_unused]] jobject jobj)
{
    report("getInputBufferSize is not implemented\n");
    return 1;
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setOutputBufferSize([[maybe_unused]] JNIEnv* env,
                                                                [[maybe_unused]] jobject jobj,
                                                                [[maybe_unused]] jint size)
{
    report("setOutputBufferSize is not implemented\n");
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_getOutputBufferSize([[maybe_unused]] JNIEnv* env,
                                                                [[maybe_unused]] jobject jobj)
{
    report("getOutputBufferSize is not implemented\n");
    return 1;
}

}  // extern "C"
