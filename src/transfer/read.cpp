// The timed reads into Java: one byte, an array, and an array that ends at a
// two-byte terminator, each a timed read of its port that ends at its deadline
// or after a bounded number of passes.
#include "base/clock.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"
#include "record/port_calls.h"
#include "transfer/read_steps.h"
#include "transfer/transfer.h"

#include <cerrno>
#include <memory>
#include <new>

namespace {

// A read returns after this many passes (a wait, and a read when the port is
// readable) even with time left, so a port that dribbles bytes or keeps
// reporting readiness cannot hold a caller forever.
constexpr int READ_PASS_LIMIT = 20;

// Where the passes of a timed read put their bytes: straight into memory...
class MemoryTarget {
public:
    MemoryTarget(unsigned char* buffer, int length) : buffer_(buffer), length_(length) {}
    unsigned char* space(int stored, int* room)
    {
        *room = length_ - stored;
        return buffer_ + stored;
    }
    void took(int, int) {}

private:
    unsigned char* buffer_;
    int length_;
};

// ...or into a Java array slice, each read's bytes as soon as they are read,
// so bytes read before a failure reach the array too. A read of more than
// the slice's chunk goes through a buffer of its own, up to LARGE_READ_MAX,
// so each read asks for all it still wants: a quiet machine's pty hands a
// reader tens of kilobytes per read, and chunks of 16 KiB cost a select and
// a read for each.
class SliceTarget {
public:
    static constexpr int LARGE_READ_MAX = 256 * 1024;

    explicit SliceTarget(ByteArraySlice& slice)
        : slice_(slice), large_room_(slice.length() > ByteArraySlice::CHUNK ? slice.length() : 0)
    {
        if (large_room_ > LARGE_READ_MAX)
            large_room_ = LARGE_READ_MAX;
        if (large_room_)
            large_.reset(new (std::nothrow) jbyte[large_room_]);  // without it: the slice's chunks
    }
    unsigned char* space(int stored, int* room)
    {
        if (!large_) {
            *room = slice_.chunk_at(stored);
            return reinterpret_cast<unsigned char*>(slice_.buffer());
        }
        int left = slice_.length() - stored;
        *room = left < large_room_ ? left : large_room_;
        return reinterpret_cast<unsigned char*>(large_.get());
    }
    void took(int at, int count)
    {
        if (large_)
            slice_.store(at, count, large_.get());
        else
            slice_.store(at, count);
    }

private:
    ByteArraySlice& slice_;
    int large_room_;
    std::unique_ptr<jbyte[]> large_;
};

// A read of up to `length` (> 0) bytes of port fd into a target within
// `timeout_ms` (negative: no limit), with event 1 held back by `hold`. It
// ends when the bytes are there, at its deadline, after READ_PASS_LIMIT
// passes, or when its port's close or hang-up cuts it short; answers as
// read_byte_array does.
class TimedRead {
public:
    TimedRead(int fd, int timeout_ms, DataEventHold& hold)
        : input_(fd),
          deadline_(timeout_ms < 0 ? Deadline::none() : Deadline::in_milliseconds(timeout_ms)),
          hold_(hold)
    {
    }
    template <typename Target>
    int into(Target& target, int length);

private:
    PortInput input_;
    Deadline deadline_;
    DataEventHold& hold_;
    int bytes_ = 0;
};

// A pass that read nothing pauses the whole EMPTY_READ_PAUSE_US, deadline or
// not: READ_PASS_LIMIT such passes bound a read without a time limit.
template <typename Target>
int TimedRead::into(Target& target, int length)
{
    for (int pass = 1;; ++pass) {
        PortInput::Wait wait = input_.next_pass(deadline_);
        if (wait == PortInput::Wait::time_up)
            return bytes_;
        if (wait == PortInput::Wait::cut_short)
            return cut_short(input_.fd(), bytes_);
        if (wait == PortInput::Wait::readable) {
            int room;
            unsigned char* space = target.space(bytes_, &room);
            ssize_t got = input_.read_ready(space, room, Deadline::none());
            if (got < 0)
                return cut_short(input_.fd(), bytes_);
            target.took(bytes_, static_cast<int>(got));
            hold_.took(got);
            bytes_ += static_cast<int>(got);
        }
        if (bytes_ >= length || pass == READ_PASS_LIMIT)
            return bytes_;
    }
}

// Both terminator bytes, or an ArrayIndexOutOfBoundsException and false.
bool terminator_fits(JNIEnv* env, jbyteArray jterminator, jbyte terminator[2])
{
    if (!array_slice_fits(env, jterminator, 0, 2, "readArray"))
        return false;
    env->GetByteArrayRegion(jterminator, 0, 2, terminator);
    return true;
}

// A read that failed raises IOException with its errno; answers -1.
jint read_failed(JNIEnv* env, const char* operation)
{
    KeepErrno kept;
    report("bytes < 0\n");
    throw_io_exception(env, operation, kept.value());
    return -1;
}

}  // namespace

int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout)
{
    if (length <= 0)
        return 0;
    DataEventHold hold(monitor_of_this_threads_call(fd), [env, jobj] { return monitor_handle_field(env, *jobj); });
    MemoryTarget target(buffer, length);
    return TimedRead(fd, timeout, hold).into(target, length);
}

extern "C" {

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_readByte(JNIEnv* env, jobject jobj)
{
    PortCall call(env, jobj);
    if (!call) {
        throw_io_exception(env, "readByte", errno);
        return -1;
    }
    unsigned char byte;
    int got = read_byte_array(env, &jobj, call.fd(), &byte, 1, call.timeout());
    if (got < 0)
        return read_failed(env, "readByte");
    return got == 0 ? -1 : byte;
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_readArray(JNIEnv* env, jobject jobj, jbyteArray jbarray, jint offset,
                                                      jint length)
{
    PortCall call(env, jobj);
    if (!call) {
        throw_io_exception(env, "readArray", errno);
        return -1;
    }
    if (!array_slice_fits(env, jbarray, offset, length, "readArray"))
        return -1;
    if (length == 0)
        return 0;
    DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
    ByteArraySlice slice(env, jbarray, offset, length);
    SliceTarget into(slice);
    int got = TimedRead(call.fd(), call.timeout(), hold).into(into, length);
    if (got < 0)
        return read_failed(env, "readArray");
    return got;
}

// Reads byte by byte, each with its own time limit, until the two terminator
// bytes arrive in a row, `length` bytes are stored, or a byte's wait runs out.
// Answers the outcome of the last single-byte read: 1, or 0 when it ran out.
// Event 1 is held back for the whole call, as for one readArray. A hang-up
// or a close of the port after some bytes were stored answers their count,
// as readArray does; the next read raises.
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_readTerminatedArray(JNIEnv* env, jobject jobj, jbyteArray jbarray,
                                                                jint offset, jint length, jbyteArray jterminator)
{
    PortCall call(env, jobj);
    if (!call) {
        throw_io_exception(env, "readArray", errno);
        return -1;
    }
    jbyte terminator[2];
    if (!array_slice_fits(env, jbarray, offset, length, "readArray") || !terminator_fits(env, jterminator, terminator))
        return -1;
    if (length == 0)
        return 0;
    DataEventHold hold(call.monitor(), [&call] { return call.monitor_handle(); });
    int total = 0;
    int got;
    // The last two bytes this call stored, the latest in [1].
    jbyte last[2] = {0, 0};
    do {
        unsigned char byte;
        MemoryTarget into(&byte, 1);
        got = TimedRead(call.fd(), call.timeout(), hold).into(into, 1);
        if (got < 0 && total > 0 && cut_short(call.fd(), total) > 0)
            return total;
        if (got < 0)
            return read_failed(env, "readArray");
        if (got == 0)
            break;
        last[0] = last[1];
        last[1] = static_cast<jbyte>(byte);
        env->SetByteArrayRegion(jbarray, offset + total, 1, &last[1]);
        total += got;
        if (total >= 2 && last[0] == terminator[0] && last[1] == terminator[1]) {
            report("Got terminator!\n");
            break;
        }
    } while (total < length);
    return got;
}

}  // extern "C"
