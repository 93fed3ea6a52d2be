// JNI methods of kvo.sim.Pty, kvo.sim.SimUart and kvo.sim.Capture.
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/java_arrays.h"
#include "bridge/jni_guards.h"
#include "sim_device.h"
#include "sim_pty.h"

namespace {

// If the class isn't found, FindClass has left its own exception pending and that one reaches Java
// instead. Either way the exception is only pending: native code runs on, so a caller has to
// return by itself and leave further JNI work alone.
void throw_new(JNIEnv* env, const char* class_name, const std::string& message)
{
    LocalRef<jclass> type(env, env->FindClass(class_name));
    if (type)
        env->ThrowNew(type.get(), message.c_str());
}

// The text comes from errno as it stands at this call, so nothing that may change errno can come
// between the failing call and this one. stopBytes saves and restores errno for that reason.
void throw_errno(JNIEnv* env, const char* what)
{
    throw_new(env, "java/lang/IllegalStateException", std::string(what) + ": " + std::strerror(errno));
}

// Runs fn on the simulated UART of a master descriptor, under the registry
// lock; raises IllegalArgumentException when the master has none.
template <typename Fn>
auto on_device(JNIEnv* env, jint master, Fn fn) -> decltype(fn(std::declval<sim::Device&>()))
{
    {
        // One hold covers both the lookup and fn, so the device found is still the registered one
        // while fn uses it. The mutex is not recursive: fn, and whatever it calls, must not lock
        // the registry again.
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        if (sim::Device* device = sim::device_of_master(master))
            return fn(*device);
    }
    // Reached only when no device was found. The inner block has ended by then, so the registry is
    // unlocked before the JVM is called.
    throw_new(env, "java/lang/IllegalArgumentException",
              "no simulated UART on master descriptor " + std::to_string(master));
    // A value-initialised result fills the return slot: 0 for the jint getters, an empty vector
    // for breakArguments, nothing for the setters. Java sees the exception, not this value.
    return decltype(fn(std::declval<sim::Device&>()))();
}

// The call a test names, or false with NullPointerException or
// IllegalArgumentException raised.
bool named_call(JNIEnv* env, jstring name, sim::Call* call)
{
    UtfChars chars(env, name, "the simulated UART", "call name");
    if (!chars)
        return false;
    if (sim::call_from_name(chars.get(), call))
        return true;
    throw_new(env, "java/lang/IllegalArgumentException", std::string("no such call or request: ") + chars.get());
    return false;
}

// Reads by explicit offset with pread, because a descriptor's file position stands after the last
// write and a plain read would find nothing there. The size is taken once at the start, so bytes
// appended later are left out.
bool read_whole(int fd, std::vector<char>* bytes)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    bytes->resize(st.st_size);
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, done);
        // A read of 0 bytes before the expected size also counts as failure; otherwise a file that
        // shrank would keep the loop turning forever.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Captured descriptors and the duplicates that keep their original files.
std::mutex capture_mutex;
// Maps a captured descriptor number to the duplicate of its original file. An entry exists just as
// long as the capture does, and the map owns the duplicate, which stopBytes closes. Both are used
// only under capture_mutex.
std::map<int, int> saved_descriptors;

}  // namespace

// ---- kvo.sim.Pty ----------------------------------------------------------------

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_Pty_openPair(JNIEnv* env, jclass, jstring link,
                                                            jobjectArray slave_out, jboolean simulated)
{
    // A Java null means that no link is wanted and goes on; a string whose characters could not be
    // obtained ends the call. The test of link itself tells the two apart, here and in closePair
    // and unplugPair.
    UtfChars link_chars(env, link, null_is_absent);
    if (link && !link_chars)
        return -1;
    sim::PairMade made = sim::open_pair(link_chars.get(), simulated);
    if (made.master < 0) {
        throw_new(env, "java/lang/IllegalStateException", made.error);
        return -1;
    }
    // The pair is registered and open already at this point. If the path string can't be made,
    // Java never learns the master's number, so the pair has to be closed here or it would stay
    // open for good.
    LocalRef<jstring> slave(env, env->NewStringUTF(made.slave.c_str()));
    if (!slave) {
        sim::close_pair(made.master, link_chars.get());
        return -1;
    }
    // The call has two results: the slave's path goes into element 0 and the master is returned.
    // The caller's array therefore needs at least one element.
    env->SetObjectArrayElement(slave_out, 0, slave.get());
    return made.master;
}

// Returns normally once the whole array is written; an error part of the way leaves the earlier
// bytes sent. A short write continues where it stopped: with a chunk of 10 of which write takes 4,
// the next call starts at from + 4 and offers 6.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Pty_writeMaster(JNIEnv* env, jclass, jint master, jbyteArray data)
{
    if (!data)
        return;
    ByteArraySlice bytes(env, data, 0, env->GetArrayLength(data));
    for (jint done = 0; done < bytes.length();) {
        jint chunk = bytes.chunk_at(done);
        const jbyte* from = bytes.load(done, chunk);
        for (jint written = 0; written < chunk;) {
            ssize_t n = write(master, from + written, chunk - written);
            if (n < 0 && errno != EINTR) {
                throw_errno(env, "writeMaster");
                return;
            }
            // An interrupted write has n = -1 and adds 0, so the same bytes are offered again.
            written += n > 0 ? n : 0;
        }
        done += chunk;
    }
}

// Waits up to timeout_ms for the first byte and takes what is there. A slave
// that hung up reads as nothing.
extern "C" JNIEXPORT jbyteArray JNICALL Java_kvo_sim_Pty_readMaster(JNIEnv* env, jclass, jint master, jint max,
                                                                    jint timeout_ms)
{
    pollfd ready {master, POLLIN, 0};
    int polled = poll(&ready, 1, timeout_ms);
    // A poll interrupted by a signal is no error here: it falls through with nothing read and
    // gives an empty array, possibly before the timeout is over. A caller waiting for a certain
    // amount has to loop.
    if (polled < 0 && errno != EINTR) {
        throw_errno(env, "readMaster");
        return nullptr;
    }
    // A negative max would turn into a huge unsigned size, so it becomes 0 and the result is
    // empty.
    std::vector<jbyte> buffer(max > 0 ? max : 0);
    // POLLIN is asked for explicitly because poll also returns above 0 for a mere hang-up. Even
    // with it, Linux may answer EIO once the slave is closed, which the next check lets pass as
    // nothing read.
    ssize_t n = polled > 0 && (ready.revents & POLLIN) ? read(master, buffer.data(), buffer.size()) : 0;
    if (n < 0 && errno != EIO) {
        throw_errno(env, "readMaster");
        return nullptr;
    }
    jsize length = n > 0 ? static_cast<jsize>(n) : 0;
    jbyteArray result = env->NewByteArray(length);
    if (result)
        env->SetByteArrayRegion(result, 0, length, buffer.data());
    return result;
}

// Termios requests on the master act on the slave, so this sees the rate that was set through the
// slave's descriptor. c_ospeed holds the rate as a plain number, not as a B constant.
extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_Pty_outputRate(JNIEnv* env, jclass, jint master)
{
    serial_line line;
    if (ioctl(master, SERIAL_TCGETS2, &line) != 0) {
        throw_errno(env, "TCGETS2");
        return -1;
    }
    return static_cast<jint>(line.c_ospeed);
}

// Puts the file at path on descriptor fd in place of what it held there, as
// a terminal sits on the standard input of a program started from it.
extern "C" JNIEXPORT jboolean JNICALL Java_kvo_sim_Pty_putOnDescriptor(JNIEnv* env, jclass, jstring path, jint fd)
{
    UtfChars chars(env, path, null_is_absent);
    if (!chars)
        return JNI_FALSE;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
    // whose signals and hang-up would then reach it.
    int opened = ::open(chars.get(), O_RDWR | O_NOCTTY);
    if (opened < 0)
        return JNI_FALSE;
    // If fd was closed before, open may hand out that very number, the lowest free one. Then the
    // file is in place already, and closing opened would undo it, hence the check before the close
    // too.
    bool moved = opened == fd || dup2(opened, fd) == fd;
    if (opened != fd)
        ::close(opened);
    return moved ? JNI_TRUE : JNI_FALSE;
}

// The link is removed by its path, not looked up from the master, so the caller passes the same
// link as to openPair. After this the master number no longer names a pair and may be reused by
// the system.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Pty_closePair(JNIEnv* env, jclass, jint master, jstring link)
{
    UtfChars link_chars(env, link, null_is_absent);
    if (link && !link_chars)
        return;
    sim::close_pair(master, link_chars.get());
}

// Both steps that can fail come before the device is marked as removed and before the link goes,
// so after an exception neither has happened. After success the SimUart methods still find the
// device by its master, and closePair is still due.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Pty_unplugPair(JNIEnv* env, jclass, jint master, jstring link)
{
    UtfChars link_chars(env, link, null_is_absent);
    if (link && !link_chars)
        return;
    std::string error = sim::unplug_pair(master, link_chars.get());
    if (!error.empty())
        throw_new(env, "java/lang/IllegalStateException", error);
}

// ---- kvo.sim.SimUart --------------------------------------------------------------

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_holdDrains(JNIEnv* env, jclass, jint master, jboolean held)
{
    on_device(env, master, [&](sim::Device& d) { d.drains_held = held; });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_readNothing(JNIEnv* env, jclass, jint master, jboolean empty)
{
    on_device(env, master, [&](sim::Device& d) { d.reads_empty = empty; });
}

// A null name returns before the master is looked up: nothing changes and no exception is raised,
// even for a master without a device.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setDriver(JNIEnv* env, jclass, jint master, jstring name)
{
    UtfChars chars(env, name, null_is_absent);
    if (!chars)
        return;
    on_device(env, master, [&](sim::Device& d) { d.driver = chars.get(); });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setInputLines(JNIEnv* env, jclass, jint master, jint bits)
{
    on_device(env, master, [&](sim::Device& d) { d.set_input_lines(bits); });
}

// A bit set in either group shows in the result, so the caller can't tell from it which side
// raised the line; writtenLines answers from a separate field.
extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_lines(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.output_lines | d.input_lines); });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_writtenLines(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.written_lines); });
}

// The cast checks nothing, so the numbers used on the Java side have to follow the values of
// sim::CustomSpeeds.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setCustomSpeeds(JNIEnv* env, jclass, jint master, jint kind)
{
    on_device(env, master, [&](sim::Device& d) { d.set_custom_speeds(static_cast<sim::CustomSpeeds>(kind)); });
}

// The divisor, baud base and flags of the record each have their own setter and each setter locks
// for itself. Another thread may therefore see the record between two of them; set them before the
// library starts using the port.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setCustomDivisor(JNIEnv* env, jclass, jint master,
                                                                        jint divisor)
{
    on_device(env, master, [&](sim::Device& d) { d.record.custom_divisor = divisor; });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setBaudBase(JNIEnv* env, jclass, jint master, jint baud_base)
{
    on_device(env, master, [&](sim::Device& d) { d.record.baud_base = baud_base; });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_baudBase(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.record.baud_base); });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_customDivisor(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.record.custom_divisor); });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_serialFlags(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.record.flags); });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setSerialFlags(JNIEnv* env, jclass, jint master, jint flags)
{
    on_device(env, master, [&](sim::Device& d) { d.record.flags = flags; });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_cflag(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.cflag); });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_refuse(JNIEnv* env, jclass, jint master, jstring request,
                                                              jint error)
{
    sim::Call call;
    // The name is resolved before the master, and a bad name skips the lookup, so at most one
    // exception is pending on return. The other methods that take a call name work in the same
    // order.
    if (named_call(env, request, &call))
        on_device(env, master, [&](sim::Device& d) { d.injection(call).refused_errno = error; });
}

// Adds to the counters: frame = 2 on a count of 3 gives 5, and 0 leaves a count alone. All four
// change under one hold of the lock.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_addErrors(JNIEnv* env, jclass, jint master, jint frame,
                                                                 jint overrun, jint parity, jint brk)
{
    on_device(env, master, [&](sim::Device& d) {
        d.counters.frame += frame;
        d.counters.overrun += overrun;
        d.counters.parity += parity;
        d.counters.brk += brk;
    });
}

// Replaces all four counters, so a 0 here clears a count, where in addErrors it would leave it as
// it is.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setErrors(JNIEnv* env, jclass, jint master, jint frame,
                                                                 jint overrun, jint parity, jint brk)
{
    on_device(env, master, [&](sim::Device& d) {
        d.counters.frame = frame;
        d.counters.overrun = overrun;
        d.counters.parity = parity;
        d.counters.brk = brk;
    });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_setLineStatus(JNIEnv* env, jclass, jint master, jint lsr)
{
    on_device(env, master, [&](sim::Device& d) { d.line_status = lsr; });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_failAfter(JNIEnv* env, jclass, jint master, jstring function,
                                                                 jint succeeding, jint count, jint error)
{
    // Checked before anything is stored, so a rejected call leaves an earlier plan for that
    // function untouched.
    if (error <= 0) {
        throw_new(env, "java/lang/IllegalArgumentException", "a failure needs an errno value above 0");
        return;
    }
    sim::Call call;
    if (named_call(env, function, &call)) {
        // The three values form one plan and are written under one hold of the lock, so that no
        // reader holding it finds a new count beside an old error.
        on_device(env, master, [&](sim::Device& d) {
            d.injection(call).fail_after = succeeding;
            d.injection(call).fail_count = count;
            d.injection(call).fail_errno = error;
        });
    }
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_shortWriteNext(JNIEnv* env, jclass, jint master,
                                                                      jint max_bytes)
{
    on_device(env, master, [&](sim::Device& d) { d.short_write = max_bytes; });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_limitReads(JNIEnv* env, jclass, jint master, jint max_bytes)
{
    // Zero and negative limits are both stored as 0; 64 is stored as 64.
    on_device(env, master, [&](sim::Device& d) { d.read_limit = max_bytes > 0 ? max_bytes : 0; });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_slowDown(JNIEnv* env, jclass, jint master, jstring function,
                                                                jint micros)
{
    sim::Call call;
    if (named_call(env, function, &call))
        on_device(env, master, [&](sim::Device& d) { d.injection(call).slow_us = micros; });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_calls(JNIEnv* env, jclass, jint master, jstring function)
{
    sim::Call call;
    if (!named_call(env, function, &call))
        return 0;
    return on_device(env, master, [&](sim::Device& d) { return jint(d.injection(call).calls); });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_resetCalls(JNIEnv* env, jclass, jint master)
{
    // Only the counts go back to 0. Refusals, planned failures and delays sit in the same
    // injections and stay as they were set.
    on_device(env, master, [](sim::Device& d) {
        for (sim::Injection& plan : d.injections)
            plan.calls = 0;
    });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_lastBreakDuration(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jint(d.last_break); });
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_SimUart_timeBreaks(JNIEnv* env, jclass, jint master, jboolean on)
{
    // Switching off clears the record just as switching on does, so breakArguments and
    // breakHeldMillis have to be read before timing is turned off.
    on_device(env, master, [&](sim::Device& d) {
        d.breaks_timed = on;
        d.break_arguments.clear();
        d.break_held_ms = 0;
    });
}

extern "C" JNIEXPORT jintArray JNICALL Java_kvo_sim_SimUart_breakArguments(JNIEnv* env, jclass, jint master)
{
    // The list is copied out under the lock and the Java array is built after its release, so an
    // allocation that waits for the garbage collector doesn't hold up the threads that need the
    // registry.
    std::vector<int> arguments = on_device(env, master, [](sim::Device& d) { return d.break_arguments; });
    jintArray array = env->NewIntArray(static_cast<jsize>(arguments.size()));
    if (array)
        env->SetIntArrayRegion(array, 0, static_cast<jsize>(arguments.size()), arguments.data());
    return array;
}

extern "C" JNIEXPORT jlong JNICALL Java_kvo_sim_SimUart_breakHeldMillis(JNIEnv* env, jclass, jint master)
{
    return on_device(env, master, [](sim::Device& d) { return jlong(d.break_held_ms); });
}

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_SimUart_openDescriptors(JNIEnv* env, jclass, jint master)
{
    // open_descriptors runs with the registry lock held by on_device and so must not take it
    // itself.
    return on_device(env, master, [](sim::Device& d) { return jint(sim::open_descriptors(&d)); });
}

// ---- kvo.sim.Capture ----------------------------------------------------------------

// Points fd at an anonymous in-memory file. C stdio is flushed first so that
// what was written before belongs to the original file.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Capture_start(JNIEnv* env, jclass, jint fd)
{
    // Held over the check, the duplication and the new entry. Without it two threads could both
    // start on one descriptor, and the second would save the first one's memory file as the
    // original.
    std::lock_guard<std::mutex> hold(capture_mutex);
    if (saved_descriptors.count(fd)) {
        throw_new(env, "java/lang/IllegalStateException", "descriptor " + std::to_string(fd) + " is captured already");
        return;
    }
    std::fflush(nullptr);
    // The duplicate is closed on exec, so programs started during the capture don't inherit the
    // original file through it.
    int saved = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int sink = memfd_create("velksim-capture", MFD_CLOEXEC);
    // dup2 comes last, so if any of the three steps fails, fd still refers to its original file.
    // The copy on fd does not carry the close-on-exec flag of sink, so child programs can write
    // into the capture too.
    if (saved < 0 || sink < 0 || dup2(sink, fd) < 0) {
        // Raised before the closes below, which could change errno.
        throw_errno(env, "Capture.start");
        if (saved >= 0)
            close(saved);
    } else {
        saved_descriptors[fd] = saved;
    }
    // Closed in both cases: after success fd itself keeps the memory file alive, and it is the
    // only descriptor this code leaves on it.
    if (sink >= 0)
        close(sink);
}

extern "C" JNIEXPORT jbyteArray JNICALL Java_kvo_sim_Capture_stopBytes(JNIEnv* env, jclass, jint fd)
{
    std::lock_guard<std::mutex> hold(capture_mutex);
    auto found = saved_descriptors.find(fd);
    if (found == saved_descriptors.end()) {
        throw_new(env, "java/lang/IllegalStateException", "descriptor " + std::to_string(fd) + " is not captured");
        return nullptr;
    }
    // Text still in stdio buffers was written during the capture, so it is pushed into the memory
    // file before that is read and before fd points back.
    std::fflush(nullptr);
    std::vector<char> bytes;
    // The memory file can be reached only through fd, so it is read before dup2 puts the original
    // back. With descriptor 1 saved as 7, the steps are: read 1, copy 7 onto 1, close 7, erase the
    // entry.
    bool complete = read_whole(fd, &bytes);
    // Kept because dup2 and close may overwrite errno before the exception is raised.
    int error = errno;
    dup2(found->second, fd);
    close(found->second);
    // Erased even when reading failed, so the descriptor is restored and can be captured again
    // after an exception.
    saved_descriptors.erase(found);
    if (!complete) {
        errno = error;
        throw_errno(env, "Capture.stop");
        return nullptr;
    }
    // The Java array comes after the restoring, so a failed allocation doesn't leave the
    // descriptor captured.
    jbyteArray result = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (result)
        env->SetByteArrayRegion(result, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return result;
}

// ---- signals, as another library or an application's own handler uses them ----

namespace {

// Indexed directly by signal number, so callers must stay from 0 to _NSIG - 1. The counts start at
// 0, cover the whole process, and are not cleared by installing or resetting a handler.
std::atomic<long> handled_signals[_NSIG];

// Runs in signal context on whichever thread takes the signal, so it does no more than an atomic
// add; a mutex could deadlock with the very code it interrupted.
void count_signal(int signal)
{
    handled_signals[signal].fetch_add(1);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_Signals_realTimeMax(JNIEnv*, jclass)
{
    // In glibc this is a run-time call rather than a constant, so Java has to ask for it instead
    // of holding a number of its own.
    return SIGRTMAX;
}

// A handler that counts, installed without SA_RESTART as a profiler's or an
// application's often is.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Signals_installCountingHandler(JNIEnv*, jclass, jint signal)
{
    struct sigaction action {};
    // The flags stay 0, so a blocking read interrupted by this handler fails with EINTR instead of
    // resuming. The handler counts for the whole process, and the one it replaces is not kept.
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The count runs on over the life of the process, so a test compares two readings: 3 before and 5
// after mean 2 signals handled in between.
extern "C" JNIEXPORT jlong JNICALL Java_kvo_sim_Signals_handled(JNIEnv*, jclass, jint signal)
{
    return handled_signals[signal].load();
}

// The default action of a real-time signal ends the process, so one delivered after this takes the
// JVM down.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Signals_resetToDefault(JNIEnv*, jclass, jint signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

extern "C" JNIEXPORT jboolean JNICALL Java_kvo_sim_Signals_isDefault(JNIEnv*, jclass, jint signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // sa_handler and sa_sigaction may share storage, so sa_handler is compared only when
    // SA_SIGINFO says that it is the member in use.
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Signals_raiseHere(JNIEnv*, jclass, jint signal)
{
    // raise sends to the calling thread and, if the signal isn't blocked there, returns only after
    // the handler has run. A handled call right after it already includes this signal.
    raise(signal);
}

// Blocks every real-time signal in the calling thread, as a mask inherited
// from a launcher would.
extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Signals_blockRealTimeSignalsHere(JNIEnv*, jclass)
{
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&mask, signal);
    // Adds to the mask already in force and lasts after the return to Java; threads started from
    // this one inherit it. It suits a thread that the test can let end.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

// The calling thread's id, to which signalThread sends.
extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_Signals_threadId(JNIEnv*, jclass)
{
    return static_cast<jint>(syscall(SYS_gettid));
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Signals_signalThread(JNIEnv*, jclass, jint tid, jint signal)
{
    // Naming the process as well as the thread keeps the signal from reaching another process to
    // which the thread id has since passed.
    syscall(SYS_tgkill, getpid(), tid, signal);
}

// Signals queued on the thread and not yet delivered (blocked ones), from
// the pending set of /proc: the real-time ones queue, one per sending.
extern "C" JNIEXPORT jint JNICALL Java_kvo_sim_Signals_queuedOn(JNIEnv*, jclass, jint tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    FILE* status = std::fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    // Stays -1 if no line matches, the same answer as for a status file that can't be opened, so 0
    // always means that a 0 was read.
    int queued = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "SigQ: %d/", &queued) == 1)
            break;
    std::fclose(status);
    return queued;
}

// The system's text for an error number in the JVM's locale, as the JDK's
// own exception messages give it.
extern "C" JNIEXPORT jstring JNICALL Java_kvo_sim_Errno_systemText(JNIEnv* env, jclass, jint error)
{
    char buffer[256];
    // This is the GNU form, which returns the text and may leave buffer unused, so the returned
    // pointer is passed on and not buffer.
    return env->NewStringUTF(strerror_r(error, buffer, sizeof buffer));
}
