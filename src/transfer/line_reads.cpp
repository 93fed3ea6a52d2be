// The reads that protocols need, for kvo.io.SerialLine: what has arrived
// now, without a wait, and a frame that ends after a silence between
// characters given in microseconds (Modbus RTU's t3.5), read alone or after
// a request the same call writes, so that a request and its reply cost one
// native call. A frame read answers the time its first byte came.
#include "base/clock.h"
#include "base/status.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/jni_guards.h"
#include "record/port_calls.h"
#include "transfer/read_steps.h"
#include "transfer/transfer.h"

#include <cerrno>
#include <string>

namespace {

// How long a frame read waits: for its first byte (negative: no limit),
// then after each arrival for the next.
struct frame_limits {
    long long first_byte_us;
    long long silence_us;
};

// A read of a frame into a slice: it ends when the slice is full, when the
// line has been silent for the silence since the latest bytes came, with no
// byte when none came within the first byte's limit, or when its port's close
// or hang-up cuts it short. Event 1 is held back by `hold`.
class FrameRead {
public:
    FrameRead(int fd, const frame_limits& limits, DataEventHold& hold)
        : input_(fd),
          silence_us_(limits.silence_us),
          deadline_(limits.first_byte_us < 0 ? Deadline::none() : Deadline::in_microseconds(limits.first_byte_us)),
          hold_(hold)
    {
    }
    // Answers as the timed reads do: a count, or -1 with errno.
    int into(ByteArraySlice& slice);
    // The monotonic time (monotonic_microseconds) the first bytes were read.
    long long first_byte_us() const { return first_byte_us_; }

private:
    void took(ByteArraySlice& slice, ssize_t got);

    PortInput input_;
    long long silence_us_;
    Deadline deadline_;
    DataEventHold& hold_;
    int bytes_ = 0;
    long long first_byte_us_ = 0;
};

int FrameRead::into(ByteArraySlice& slice)
{
    for (;;) {
        PortInput::Wait wait = input_.next_pass(deadline_);
        if (wait == PortInput::Wait::time_up)
            return bytes_;
        if (wait == PortInput::Wait::cut_short)
            return cut_short(input_.fd(), bytes_);
        if (wait == PortInput::Wait::nothing)
            continue;
        ssize_t got = input_.read_ready(slice.buffer(), slice.chunk_at(bytes_), deadline_);
        if (got < 0)
            return cut_short(input_.fd(), bytes_);
        if (got == 0)
            continue;
        took(slice, got);
        if (bytes_ >= slice.length())
            return bytes_;
    }
}

// Bytes came: the silence is counted from now.
void FrameRead::took(ByteArraySlice& slice, ssize_t got)
{
    long long now = monotonic_microseconds();
    if (bytes_ == 0)
        first_byte_us_ = now;
    deadline_ = Deadline::at(now + silence_us_);
    slice.store(bytes_, static_cast<jint>(got));
    hold_.took(got);
    bytes_ += static_cast<int>(got);
}

// A failed read or write raises IOException for `operation` with `error`;
// answers -1.
jint transfer_failed(JNIEnv* env, const char* operation, int error)
{
    throw_io_exception(env, operation, error);
    return -1;
}

// A frame read as Java asks for it: the slice it fills, its limits in
// Java's units, and where the first byte's time goes.
struct frame_request {
    jbyteArray buffer;
    jint offset;
    jint length;
    jint first_byte_ms;  // negative: no limit
    jint silence_us;
    jlongArray first_byte_nanos;
    const char* operation;  // the Java method's name, for its exceptions
};

// The frame read of a port call whose arguments were checked; stores the
// first byte's time, in nanoseconds of the monotonic clock, in
// first_byte_nanos[0] when bytes came.
jint frame_of_call(JNIEnv* env, PortCall& call, const frame_request& request)
{
    if (request.length == 0)
        return 0;
    frame_limits limits {request.first_byte_ms < 0 ? -1 : static_cast<long long>(request.first_byte_ms) * 1000,
                         request.silence_us < 0 ? 0 : static_cast<long long>(request.silence_us)};
    long long first_us = 0;
    int got;
    {
        DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
        ByteArraySlice slice(env, request.buffer, request.offset, request.length);
        FrameRead frame(call.fd(), limits, hold);
        got = frame.into(slice);
        first_us = frame.first_byte_us();
    }
    if (got < 0)
        return transfer_failed(env, request.operation, errno);
    if (got > 0) {
        jlong nanos = static_cast<jlong>(first_us) * 1000;
        env->SetLongArrayRegion(request.first_byte_nanos, 0, 1, &nanos);
    }
    return got;
}

// The checks every frame read makes first: the port, the slice, and a place
// for the first byte's time. False with an exception pending.
bool frame_arguments_fit(JNIEnv* env, const PortCall& call, const frame_request& request)
{
    if (!call) {
        throw_io_exception(env, request.operation, errno);
        return false;
    }
    if (!array_slice_fits(env, request.buffer, request.offset, request.length, request.operation))
        return false;
    if (!request.first_byte_nanos || env->GetArrayLength(request.first_byte_nanos) < 1) {
        raise_java_exception(env, "java/lang/IllegalArgumentException",
                             std::string("no place for the first byte's time in ") + request.operation);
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
        return transfer_failed(env, "readNow", errno);
    if (!array_slice_fits(env, buffer, offset, length, "readNow"))
        return -1;
    if (length == 0)
        return 0;
    PortInput input(call.fd());
    PortInput::Wait wait = input.wait_for_input(Deadline::passed());
    if (wait == PortInput::Wait::cut_short)
        return transfer_failed(env, "readNow", errno);
    if (wait == PortInput::Wait::nothing)
        return 0;
    DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
    ByteArraySlice slice(env, buffer, offset, length);
    ssize_t got = input.read_ready(slice.buffer(), slice.chunk_at(0), Deadline::passed());
    if (got < 0)
        return transfer_failed(env, "readNow", errno);
    slice.store(0, static_cast<jint>(got));
    hold.took(got);
    return static_cast<jint>(got);
}

JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_readFrame(JNIEnv* env, jclass, jobject port, jbyteArray buffer,
                                                         jint offset, jint length, jint first_byte_ms,
                                                         jint silence_us, jlongArray first_byte_nanos)
{
    PortCall call(env, port);
    frame_request frame {buffer, offset, length, first_byte_ms, silence_us, first_byte_nanos, "readFrame"};
    if (!frame_arguments_fit(env, call, frame))
        return -1;
    return frame_of_call(env, call, frame);
}

// Writes the request, then reads its reply as readFrame does.
JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_exchange(JNIEnv* env, jclass, jobject port, jbyteArray request,
                                                        jint request_offset, jint request_length, jbyteArray reply,
                                                        jint offset, jint length, jint first_byte_ms,
                                                        jint silence_us, jlongArray first_byte_nanos)
{
    PortCall call(env, port);
    frame_request frame {reply, offset, length, first_byte_ms, silence_us, first_byte_nanos, "exchange"};
    if (!frame_arguments_fit(env, call, frame)
        || !array_slice_fits(env, request, request_offset, request_length, "exchange"))
        return -1;
    Status written = write_array_slice(env, call, request, request_offset, request_length);
    if (!written)
        return transfer_failed(env, "exchange", written.error());
    return frame_of_call(env, call, frame);
}

}  // extern "C"
