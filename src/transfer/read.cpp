// Timed reads into Java, the bytes waiting in the driver, and the terminal's
// own inter-character timer (VTIME), which the timed reads never consult.
#include "base/clock.h"
#include "base/input_wait.h"
#include "base/lost_port.h"
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"
#include "record/port_calls.h"
#include "record/wake_signal.h"
#include "transfer/read_steps.h"
#include "transfer/transfer.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

// A read returns after this many waits even with time left, so a port that
// dribbles bytes or keeps reporting readiness cannot hold a caller forever.
constexpr int READ_PASS_LIMIT = 20;
// After a read of nothing from a readable port that is not lost (another
// reader took the bytes, or the input was flushed), so that it does not spin
// the processor.
constexpr useconds_t EMPTY_READ_PAUSE_US = 1000;
constexpr int LARGEST_VTIME = 255;
// How long a read that EIO ended waits for the kernel to finish a hang-up
// before it takes the EIO for a failure of a line that stays up.
constexpr int HANG_UP_SETTLE_MS = 20;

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

struct timeval milliseconds_to_timeval(long ms)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

unsigned char vtime_tenths(jint vtime_ms)
{
    if (vtime_ms <= 0)
        return 0;
    jint tenths = vtime_ms / 100;
    return static_cast<unsigned char>(tenths > LARGEST_VTIME ? LARGEST_VTIME : tenths);
}

// Both terminator bytes, or an ArrayIndexOutOfBoundsException.
bool read_terminator(JNIEnv* env, jbyteArray jterminator, jbyte terminator[2])
{
    if (!array_slice_fits(env, jterminator, 0, 2, "readArray"))
        return false;
    env->GetByteArrayRegion(jterminator, 0, 2, terminator);
    return true;
}

}  // namespace

// A read that its port's close cut short keeps the bytes it has; with none,
// it fails as a read of a closed descriptor does.
static int cut_short_by_close(int bytes)
{
    if (bytes > 0)
        return bytes;
    errno = EBADF;
    return -1;
}

// Asked with errno as a failed read left it. A pty whose master closed
// answers reads with EIO a moment before the kernel has hung it up, and only
// from then on does tcgetattr answer EIO too; an EIO on a line that stays up
// (a failed transfer) is no hang-up, and is given that moment to show it.
bool hung_up(int fd)
{
    if (errno != EIO)
        return port_is_lost(fd);
    KeepErrno kept;
    for (int waited_ms = 0; waited_ms < HANG_UP_SETTLE_MS; ++waited_ms) {
        if (port_is_lost(fd))
            return true;
        pause_microseconds(fd, 1000);
    }
    return port_is_lost(fd);
}

// A read that failed after it stored bytes: cut short by its port's close,
// or by a hang-up (a pty's far end gone, an adapter pulled out), it answers
// the bytes it has, and the next read raises; any other failure raises now.
int cut_short(int fd, int bytes)
{
    if (port_closing(fd))
        return cut_short_by_close(bytes);
    return bytes > 0 && hung_up(fd) ? bytes : -1;
}

static long long timeval_us(const struct timeval& tv)
{
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Waits until fd is readable or *wait has passed (null: no limit), and
// leaves in *wait the time not waited. In slices, the time left is what the
// slices did not use. Answers as select does, and 0 when the port began to close
// between two slices.
int wait_readable(int fd, struct timeval* wait, SlicedWaits& slices)
{
    for (;;) {
        struct timeval slice = {0, WAKE_SLICE_US};
        bool sliced = slices.next(wait);
        struct timeval* this_wait = sliced ? &slice : wait;
        int found = blocking_request(fd, [fd, this_wait] {
            fd_set ready;
            arm_input_set(&ready, fd);
            return wait_for_input(fd, &ready, this_wait);
        });
        if (sliced && wait) {
            long long left = timeval_us(*wait) - (WAKE_SLICE_US - timeval_us(slice));
            wait->tv_sec = left / 1000000;
            wait->tv_usec = left % 1000000;
        }
        if (found != 0 || port_closing(fd) || !sliced)
            return found;
        slices.slice_passed();
    }
}

ssize_t read_port(int fd, void* space, int room)
{
    ssize_t got = blocking_request(fd, [fd, space, room] { return read(fd, space, room); });
    return got < 0 && errno == EAGAIN ? 0 : got;
}

bool SlicedWaits::next(const struct timeval* wait) const
{
    return answer_ != Answer::whole && (!wait || timeval_us(*wait) > WAKE_SLICE_US);
}

void SlicedWaits::slice_passed()
{
    if (answer_ == Answer::unknown)
        answer_ = waits_in_slices_here() ? Answer::sliced : Answer::whole;
}

namespace {

// The passes of a timed read of `length` (> 0) bytes into `target`, with
// event 1 held back by `hold`; answers as read_byte_array does.
template <typename Target>
int timed_read(DataEventHold& hold, int fd, Target& target, int length, int timeout)
{
    SlicedWaits slices;
    long start = timeout >= 0 ? GetTickCount() : 0;
    int bytes = 0;
    for (int pass = 1;; ++pass) {
        if (port_closing(fd))
            return cut_short_by_close(bytes);
        struct timeval limit;
        struct timeval* wait = nullptr;
        if (timeout >= 0) {
            long waited = ticks_since(start);
            if (waited >= timeout)
                return bytes;
            limit = milliseconds_to_timeval(timeout - waited);
            wait = &limit;
        }
        int found = wait_readable(fd, wait, slices);
        if (found < 0) {
            report("select returned -1\n");
            return cut_short(fd, bytes);
        }
        if (found > 0) {
            int room;
            unsigned char* space = target.space(bytes, &room);
            ssize_t got = read_port(fd, space, room);
            if (got < 0 || (got == 0 && port_is_lost(fd)))
                return cut_short(fd, bytes);
            if (got == 0)
                pause_microseconds(fd, EMPTY_READ_PAUSE_US);
            target.took(bytes, got);
            hold.took(got);
            bytes += got;
        }
        if (bytes >= length || pass == READ_PASS_LIMIT)
            return bytes;
    }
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
    return timed_read(hold, fd, target, length, timeout);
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
    int got = timed_read(hold, call.fd(), into, length, call.timeout());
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
    if (!array_slice_fits(env, jbarray, offset, length, "readArray") || !read_terminator(env, jterminator, terminator))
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
        got = timed_read(hold, call.fd(), into, 1, call.timeout());
        if (got < 0 && total > 0 && (hung_up(call.fd()) || port_closing(call.fd())))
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

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeavailable(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    int result = 0;
    if (!port || ioctl(port.fd(), FIONREAD, &result) < 0 || result == -1) {
        report("ioctl(FIONREAD) failed\n");
        throw_io_exception(env, "nativeavailable", errno);
        return -1;
    }
    return result;
}

// Sets the terminal's inter-character timer from milliseconds, in whole
// tenths of a second; the minimum byte count stays 0.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_NativeEnableReceiveTimeoutThreshold(JNIEnv* env, jobject jobj, jint vtime,
                                                                                [[maybe_unused]] jint threshold,
                                                                                [[maybe_unused]] jint buffer)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "TimeoutThreshold", errno);
        return;
    }
    ttyset.c_cc[VTIME] = vtime_tenths(vtime);
    ttyset.c_cc[VMIN] = 0;
    if (tcsetattr(port.fd(), TCSANOW, &ttyset) < 0)
        throw_io_exception(env, "TimeoutThreshold", errno);
}

JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_NativegetReceiveTimeout(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "getReceiveTimeout", errno);
        return -1;
    }
    return ttyset.c_cc[VTIME] * 100;
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_NativeisReceiveTimeoutEnabled(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        throw_io_exception(env, "isReceiveTimeoutEnabled", errno);
        return JNI_FALSE;
    }
    return ttyset.c_cc[VTIME] != 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
