// The reads that protocols need, for kvo.io.SerialLine: what has arrived
// now, without a wait, and a frame that ends after a silence between
// characters given in microseconds (Modbus RTU's t3.5), read alone or after
// a request the same call writes, so that a request and its reply cost one
// native call. A frame read answers the time its first byte came.
#include "base/clock.h"
#include "base/input_wait.h"
#include "base/lost_port.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/jni_guards.h"
#include "record/port_calls.h"
#include "transfer/read_steps.h"
#include "transfer/transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// After a read of nothing from a readable port that is not lost (another
// reader took the bytes), at most this long, so that it does not spin.
constexpr long long EMPTY_READ_PAUSE_US = 1000;

struct timeval microseconds_to_timeval(long long us)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

long long timeval_microseconds(const struct timeval& tv)
{
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// How long a frame read waits: for its first byte (negative: no limit),
// then after each arrival for the next.
struct frame_limits {
    long long first_byte_us;
    long long silence_us;
};

// The wait before the next read: up to the first byte's limit, or the
// silence left since the latest arrival. False when that time is up.
bool next_wait(const frame_limits& limits, int bytes, long long start_us, long long last_us,
               struct timeval* limit, struct timeval** wait)
{
    long long now = monotonic_microseconds();
    long long left;
    if (bytes == 0) {
        *wait = nullptr;
        if (limits.first_byte_us < 0)
            return true;
        left = limits.first_byte_us - (now - start_us);
    } else {
        left = limits.silence_us - (now - last_us);
    }
    if (left <= 0)
        return false;
    *limit = microseconds_to_timeval(left);
    *wait = limit;
    return true;
}

// Reads into `slice` until it is full or the line has been silent for the
// silence since the latest bytes came; with no byte within the first byte's
// limit, answers 0. *first_us gets the monotonic time the first bytes were
// read. Answers as the timed reads do: a count, or -1 with errno.
int read_frame(DataEventHold& hold, int fd, ByteArraySlice& slice, const frame_limits& limits, long long* first_us)
{
    SlicedWaits slices;
    long long start_us = monotonic_microseconds();
    long long last_us = start_us;
    int bytes = 0;
    for (;;) {
        struct timeval limit;
        struct timeval* wait;
        if (port_closing(fd))
            return cut_short(fd, bytes);
        if (!next_wait(limits, bytes, start_us, last_us, &limit, &wait))
            return bytes;
        int found = wait_readable(fd, wait, slices);
        if (found < 0)
            return cut_short(fd, bytes);
        if (found == 0)
            continue;
        int room = slice.chunk_at(bytes);
        jbyte* space = slice.buffer();
        ssize_t got = read_port(fd, space, room);
        if (got < 0 || (got == 0 && port_is_lost(fd)))
            return cut_short(fd, bytes);
        if (got == 0) {
            pause_microseconds(fd, wait && timeval_microseconds(limit) < EMPTY_READ_PAUSE_US
                                       ? static_cast<long>(timeval_microseconds(limit))
                                       : static_cast<long>(EMPTY_READ_PAUSE_US));
            continue;
        }
        last_us = monotonic_microseconds();
        if (bytes == 0)
            *first_us = last_us;
        slice.store(bytes, static_cast<jint>(got));
        hold.took(got);
        bytes += static_cast<int>(got);
        if (bytes >= slice.length())
            return bytes;
    }
}

// A failed read or write raises IOException for `operation`; answers -1.
jint transfer_failed(JNIEnv* env, const char* operation)
{
    throw_io_exception(env, operation, errno);
    return -1;
}

// The frame read of a port call whose arguments were checked; stores the
// first byte's time, in nanoseconds of the monotonic clock, in
// first_byte_nanos[0] when bytes came.
jint frame_of_call(JNIEnv* env, PortCall& call, jbyteArray buffer, jint offset, jint length, jint first_byte_ms,
                   jint silence_us, jlongArray first_byte_nanos, const char* operation)
{
    if (length == 0)
        return 0;
    frame_limits limits {first_byte_ms < 0 ? -1 : static_cast<long long>(first_byte_ms) * 1000,
                         silence_us < 0 ? 0 : static_cast<long long>(silence_us)};
    long long first_us = 0;
    int got;
    {
        DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
        ByteArraySlice slice(env, buffer, offset, length);
        got = read_frame(hold, call.fd(), slice, limits, &first_us);
    }
    if (got < 0)
        return transfer_failed(env, operation);
    if (got > 0) {
        jlong nanos = static_cast<jlong>(first_us) * 1000;
        env->SetLongArrayRegion(first_byte_nanos, 0, 1, &nanos);
    }
    return got;
}

// The checks every frame read makes first: the port, the slice, and a place
// for the first byte's time. False with an exception pending.
bool frame_arguments_fit(JNIEnv* env, const PortCall& call, jbyteArray buffer, jint offset, jint length,
                         jlongArray first_byte_nanos, const char* operation)
{
    if (!call) {
        throw_io_exception(env, operation, errno);
        return false;
    }
    if (!array_slice_fits(env, buffer, offset, length, operation))
        return false;
    if (!first_byte_nanos || env->GetArrayLength(first_byte_nanos) < 1) {
        raise_java_exception(env, "java/lang/IllegalArgumentException",
                             std::string("no place for the first byte's time in ") + operation);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// What the driver holds now, up to `length` bytes; 0 when nothing has come.
JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_readNow(JNIEnv* env, jclass, jobject port, jbyteArray buffer,
                                                       jint offset, jint length)
{
    PortCall call(env, port);
    if (!call)
        return transfer_failed(env, "readNow");
    if (!array_slice_fits(env, buffer, offset, length, "readNow"))
        return -1;
    if (length == 0)
        return 0;
    int fd = call.fd();
    int found = blocking_request(fd, [fd] {
        struct timeval none = {0, 0};
        fd_set ready;
        arm_input_set(&ready, fd);
        return wait_for_input(fd, &ready, &none);
    });
    if (found < 0)
        return transfer_failed(env, "readNow");
    if (found == 0)
        return 0;
    DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
    ByteArraySlice slice(env, buffer, offset, length);
    int room = slice.chunk_at(0);
    jbyte* space = slice.buffer();
    ssize_t got = read_port(fd, space, room);
    if (got < 0 || (got == 0 && port_is_lost(fd)))
        return transfer_failed(env, "readNow");
    slice.store(0, static_cast<jint>(got));
    hold.took(got);
    return static_cast<jint>(got);
}

JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_readFrame(JNIEnv* env, jclass, jobject port, jbyteArray buffer,
                                                         jint offset, jint length, jint first_byte_ms,
                                                         jint silence_us, jlongArray first_byte_nanos)
{
    PortCall call(env, port);
    if (!frame_arguments_fit(env, call, buffer, offset, length, first_byte_nanos, "readFrame"))
        return -1;
    return frame_of_call(env, call, buffer, offset, length, first_byte_ms, silence_us, first_byte_nanos, "readFrame");
}

// Writes the request, then reads its reply as readFrame does.
JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_exchange(JNIEnv* env, jclass, jobject port, jbyteArray request,
                                                        jint request_offset, jint request_length, jbyteArray reply,
                                                        jint offset, jint length, jint first_byte_ms,
                                                        jint silence_us, jlongArray first_byte_nanos)
{
    PortCall call(env, port);
    if (!frame_arguments_fit(env, call, reply, offset, length, first_byte_nanos, "exchange")
        || !array_slice_fits(env, request, request_offset, request_length, "exchange"))
        return -1;
    if (write_array_slice(env, call, request, request_offset, request_length) < 0)
        return transfer_failed(env, "exchange");
    return frame_of_call(env, call, reply, offset, length, first_byte_ms, silence_us, first_byte_nanos, "exchange");
}

}  // extern "C"
