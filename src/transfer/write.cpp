// The output of VELKPort: writes from Java, and the drain that waits until
// they have left the port. The descriptor is blocking: a write waits until
// the driver has taken the bytes, and a signal can cut it short after part of
// them went through. On a thread that no wake signal reaches
// (record/wake_signal.h) nothing waits in the kernel without a bound: a write
// waits for room in slices on a non-blocking open file, a drain for the
// output to leave, so that the port's close is seen within a slice.
#include "base/lost_port.h"
#include "base/status.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "events/monitor_holds.h"
#include "record/nonblocking_writes.h"
#include "record/port_calls.h"
#include "record/wake_signal.h"
#include "transfer/transfer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The first wait of a drain in slices for the output to leave; it doubles
// up to a slice, so a drain overshoots by no more than it waited.
constexpr long FIRST_DRAIN_POLL_US = 1000;

// A call that its port's close ended fails as a call on a closed descriptor.
Status ended_by_close()
{
    return Status::failed(EBADF);
}

// Waits for room in the port's output: without a limit (a signal ends the
// wait), or in slices; fails as poll does, or once the port is closing.
Status wait_for_room(int fd, bool in_slices)
{
    for (;;) {
        struct pollfd port = {fd, POLLOUT, 0};
        int slice_ms = in_slices ? static_cast<int>(WAKE_SLICE_US / 1000) : -1;
        int ready = blocking_request(fd, [&port, slice_ms] { return poll(&port, 1, slice_ms); });
        if (ready != 0)
            return Status::of_call(ready);
        if (port_closing(fd))
            return ended_by_close();
    }
}

// One write of the rest. While a writer in slices has made the port's open
// file non-blocking, a full output answers EAGAIN: then it waits for room
// and writes again.
ssize_t write_some(int fd, const void* data, size_t length, bool in_slices)
{
    for (;;) {
        ssize_t written = blocking_request(fd, [fd, data, length] { return write(fd, data, length); });
        if (written >= 0 || errno != EAGAIN)
            return written;
        Status room = wait_for_room(fd, in_slices);
        if (!room) {
            room.restore_errno();
            return -1;
        }
    }
}

// In slices: waits until the driver holds no more output (TIOCOUTQ), so that
// the tcdrain that follows only waits out the transmitter. A driver that
// cannot tell leaves the whole wait to tcdrain.
Status wait_for_output_to_leave(int fd)
{
    for (long pause_us = FIRST_DRAIN_POLL_US;; pause_us = std::min(pause_us * 2, WAKE_SLICE_US)) {
        if (port_closing(fd))
            return ended_by_close();
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) < 0 || queued <= 0)
            return Status::done();
        pause_microseconds(fd, pause_us);
    }
}

// One tcdrain, on the trace channel under this function's name.
int drain_output(int fd)
{
    report_verbose("trying tcdrain\n");
    return tcdrain(fd);
}

}  // namespace

// tcdrain waits for the transmitter. A signal that interrupts it is no
// failure; the port's close is, and its signal ends a line that never drains.
Status wait_until_sent(int fd, bool in_slices)
{
    if (in_slices) {
        Status left = wait_for_output_to_leave(fd);
        if (!left)
            return left;
    }
    if (blocking_request(fd, [fd] { return drain_output(fd); }) < 0)
        return Status::from_errno();
    // A drain blocked on unsent output returns success when the adapter is
    // pulled out: the bytes never left.
    return port_is_lost(fd) ? Status::failed(EIO) : Status::done();
}

// A write interrupted before it moved a byte is made again; a write cut
// short is followed by a write of the rest. A write that moves nothing ends
// it, and so does the port's close: its signal interrupts a write the line
// holds up, and the rest then meets the descriptor that close left. The
// slice goes out a chunk at a time, each fetched from the array once the one
// before has been written.
Status write_array_slice(JNIEnv* env, const PortCall& port, jbyteArray jbarray, jint offset, jint count)
{
    ByteArraySlice slice(env, jbarray, offset, count);
    bool in_slices = waits_in_slices_here();
    NonBlockingWrites nonblocking(port, in_slices);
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
        result = write_some(port.fd(), rest, left, in_slices);
        if (result > 0)
            total += result;
    } while (total < count && result > 0);
    return result < 0 ? Status::from_errno() : Status::done();
}

extern "C" {

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_writeByte(JNIEnv* env, jobject jobj, jint ji,
                                                      [[maybe_unused]] jboolean interrupted)
{
    unsigned char byte = static_cast<unsigned char>(ji & 0xff);
    PortCall port(env, jobj);
    ssize_t result = -1;
    if (port) {
        bool in_slices = waits_in_slices_here();
        NonBlockingWrites nonblocking(port, in_slices);
        result = write_some(port.fd(), &byte, 1, in_slices);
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
    Status written = write_array_slice(env, port, jbarray, offset, count);
    if (!written)
        throw_io_exception(env, "writeArray", written.error());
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
    Status sent = wait_until_sent(fd, waits_in_slices_here());
    if (!sent) {
        throw_io_exception(env, "nativeDrain", sent.error());
        return JNI_FALSE;
    }
    if (!interrupted && handle)
        report_output_empty(env, jobj, port, handle);
    return JNI_FALSE;
}

}  // extern "C"
