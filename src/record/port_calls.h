// The library's record of each open port, and the calls in flight on it.
//
// `open` makes one `open_port` record per descriptor it hands out; the record
// belongs to the Java object that called `open` and holds what the library
// knows of the port: the descriptor, the lock files and their pid, the
// closing mark, the calls in flight with their threads, what the library
// changed in the driver, and the port's running monitor. Every instance
// method reaches the descriptor through a PortCall, which finds the record
// and refuses any object that is not its owner. A closed port's record is
// gone from the table, so nothing a Java field holds can lead a call of a
// closed object to whatever port has the number next.
//
// A descriptor number is reused by the next open as soon as it is closed, so
// a close that let a call in flight carry on could hand that call another
// port's device: nativeClose makes the calls in flight return and releases
// the number only once they have left.
//
// The words for a port that is going, from the widest to the narrowest:
//   closing (open_port)    nativeClose has begun on the port: no call
//                          enters any more, and those in flight leave.
//   lost (port_call_link)  the port closed while this call was out for a
//                          Java callback: the call makes no further request.
//   port_closing(fd)       asked by a call in flight: closing or lost holds
//                          for its port. Every wait and every further
//                          request asks it first.
//   eis->closing           the monitor's own stop mark, set by
//                          interruptEventLoop (with eventloop_interrupted,
//                          which tells the monitor why); the port stays open.
//   monitor_stopping(eis)  the monitor's question before each step:
//                          eis->closing, or port_closing of its port.
// A Java port object outlives all of them: once its port is closed its
// calls are refused (PortCall is false) until it opens another.
//
// No JNI call is made under a lock of this file, nor under any lock that a
// close or the exit hook takes: at exit the VM parks for good every thread
// that enters it, and a lock such a thread held would stop the exit hook, and
// the process, with it. The owner test (IsSameObject) is made after the
// table's lock is let go, on a record that the call's own entry keeps alive.
#ifndef VELK_RECORD_PORT_CALLS_H
#define VELK_RECORD_PORT_CALLS_H

#include <jni.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/syscall_guards.h"
#include "bridge/port_object.h"
#include "record/driver_changes.h"

struct open_port;
struct event_info_struct;

// The timed reads of a port, as its monitor sees them: while one is in
// progress the monitor holds its data-available event back, and the bytes
// they took tell it that bytes it announced were read. In the port's record,
// which outlives every call on the port, so that a read reaches it through
// its own call: no search of the monitors and no lock. A read holds the
// event when its object's "eis" names the running monitor.
struct port_reads {
    std::atomic<int> in_progress {0};
    std::atomic<unsigned int> bytes_taken {0};  // wraps; only differences count
    std::atomic<jint> monitor_handle {0};       // the running monitor's, 0 while none runs
};

// Puts back what `changes` says the library changed in the driver of fd
// (settings/: undo_driver_changes), and clears it.
using driver_undo = void (*)(int fd, driver_changes* changes);

// One call's entry in the bookkeeping of port_calls.cpp.
struct port_call_link {
    int fd;
    open_port* port;         // null: refused, or out for a Java callback
    unsigned long serial;    // the record's, to find it again after a callback
    bool lost;               // the port closed while the call was out for a callback
    pthread_t thread;
    pid_t tid;
    port_call_link* next;    // the port's other calls in flight
    port_call_link* prev;
    port_call_link* outer;   // the calling thread's enclosing call, if any
};

class PortCall {
public:
    // Takes the descriptor in the port object's "fd".
    PortCall(JNIEnv* env, jobject jobj);
    // Takes a descriptor that the Java method is given as an argument.
    PortCall(JNIEnv* env, jobject jobj, int fd);
    ~PortCall();
    PortCall(const PortCall&) = delete;
    PortCall& operator=(const PortCall&) = delete;

    // False when the call may not touch the descriptor: there is none
    // (fd <= 0), no open port has it, the port belongs to another object,
    // or it is closing. errno is then EBADF, as a system call on a closed
    // descriptor leaves it, and the caller fails as it does after such a call.
    explicit operator bool() const { return link_.port != nullptr; }
    int fd() const { return link_.fd; }
    // The object's "timeout" and "eis" (bridge/port_object.h), read once
    // for the call, at the first use.
    int timeout();
    jint monitor_handle();
    // The port's timed reads; null when the call is refused.
    port_reads* reads() const;

    // The port's monitor: known to the record from its set-up to its
    // tear-down, so that interruptEventLoop reaches it through the owner,
    // and timed reads of objects whose "eis" holds its handle hold it back.
    void attach_monitor(event_info_struct* eis, jint handle);
    void detach_monitor(event_info_struct* eis);
    open_port* record() const { return link_.port; }

private:
    // The open records a call may join, one at a time: the one of
    // descriptor fd, or any; each below the serial `below`.
    using candidate_finder = open_port* (*)(int fd, unsigned long below);
    // Joins the first candidate that jobj owns, the descriptor being fd or
    // the one in the object's "fd". The close takes the latest port its
    // object opened this way, whatever its "fd" holds.
    PortCall(JNIEnv* env, jobject jobj, int fd, bool fd_from_object, candidate_finder candidate);
    friend bool close_owned_port(JNIEnv* env, jobject owner, driver_undo undo);

    void enter(JNIEnv* env, jobject jobj, candidate_finder candidate);

    port_call_link link_;
    JNIEnv* env_;
    jobject jobj_;
    PortObject object_;  // the object's fields, its class taken once for the call
    bool timeout_read_ = false;
    int timeout_ = 0;
    bool handle_read_ = false;
    jint handle_ = 0;
};

// While a Java callback runs on a thread that holds a call on fd (the
// monitor's "sendEvent", a drain's output-empty event), that call is not in
// flight: the callback touches no descriptor of the library's, so a close
// does not wait for Java code. The call comes back when the callback
// returns, unless the port closed meanwhile: port_closing(fd) is then true
// and the call makes no further request. Calls the callback itself makes
// count as usual.
class CallbackWindow {
public:
    // env: the calling thread's, with which the call's port is freed should
    // it close meanwhile and this call be the last out.
    CallbackWindow(JNIEnv* env, int fd);
    ~CallbackWindow();
    CallbackWindow(const CallbackWindow&) = delete;
    CallbackWindow& operator=(const CallbackWindow&) = delete;

private:
    JNIEnv* env_;
    port_call_link* call_;
};

// A call's hold of what the library changed in its port's driver: one
// change at a time per port, and none once the port has begun to close.
// get() is null (errno EBADF) when the call is refused or the port is
// closing. No JNI call may be made while it is held: the exit hook and a
// close wait for it.
class DriverChangesHold {
public:
    explicit DriverChangesHold(const PortCall& call);
    ~DriverChangesHold();
    DriverChangesHold(const DriverChangesHold&) = delete;
    DriverChangesHold& operator=(const DriverChangesHold&) = delete;
    driver_changes* get() const { return changes_; }

private:
    open_port* port_;
    driver_changes* changes_;
};

// The timed reads of the port of the calling thread's call on fd; null when
// the thread holds no call on fd.
port_reads* reads_of_this_threads_call(int fd);

// True when the calling thread holds a call on descriptor fd whose port has
// begun to close. Loops that make more than one request on the descriptor
// ask before each further request, and make none once it is true; a wait
// that a signal interrupted goes on unless it is true.
bool port_closing(int fd);

// What open() found and took for a port.
struct port_facts {
    int fd;
    std::string lock_name;    // the name given to open
    std::string kernel_lock;  // the device's own name when the name was a link to it; else empty
    int pid;
    driver_changes changes;   // made by name before the open took the descriptor
};

// Makes the record of a port that `owner` opened. False (errno ENOMEM, or
// that of the end-of-file descriptor) when it cannot be kept: the caller
// then closes the port again.
bool register_open_port(JNIEnv* env, jobject owner, const port_facts& facts);

// nativeClose: ends the port that `owner` opened, the one in its "fd" or
// else the latest it opened, and touches nothing when it owns none (a
// second close, an object that opened nothing). New calls are refused at
// once and the threads of the calls in flight are signalled out of their
// waits in the kernel; the driver gets back what the library changed as soon
// as no change holds it, and the number is then pointed at a descriptor that
// reads as end of file; once the calls have left, the descriptor is closed
// and the lock files removed. What is still undone after a bound (a call in
// flight, a driver change under way) is left to the last call out, so that
// nativeClose never waits for ever and the number stays reserved meanwhile.
// False when the owner had no port.
bool close_owned_port(JNIEnv* env, jobject owner, driver_undo undo);

enum class MonitorRequest { asked, not_started, no_port };
// interruptEventLoop: asks the monitor of owner's open port to end, by
// calling `ask` on its record under the table's lock, while the record is
// sure to exist.
MonitorRequest ask_monitor_to_end(JNIEnv* env, jobject owner, void (*ask)(event_info_struct* monitor));

// At exit or unload: puts back in the driver of every port whose record is
// still there (open, or closing with its driver not yet put back) what the
// library changed, and refuses later changes. Waits for the table and for a
// change under way no later than `give_up`: a port whose change still holds
// its driver then is left as that change leaves it, and the process ends.
void undo_driver_changes_of_open_ports(driver_undo undo, std::chrono::steady_clock::time_point give_up);

// While a write of the call waits for room in slices (the calling thread
// cannot be signalled), the port's open file is non-blocking, so that no
// write of it blocks in the kernel, where only a signal or the line moving
// ends the wait. Writers of the port on other threads then meet EAGAIN
// and wait for room too. Should fcntl refuse, the write blocks as usual.
class NonBlockingWrites {
public:
    // Touches nothing unless `wanted` (the call waits in slices).
    NonBlockingWrites(const PortCall& call, bool wanted);
    ~NonBlockingWrites();
    NonBlockingWrites(const NonBlockingWrites&) = delete;
    NonBlockingWrites& operator=(const NonBlockingWrites&) = delete;

private:
    open_port* port_;
};

// A blocking request of a call on port fd, made again after a signal
// interrupted it (EINTR) unless the calling thread's call on fd is closing,
// whose signal is what ended it: then it answers -1 with errno EINTR. A
// wait with a time limit goes on with the time left, as the request itself
// leaves it (select, poll and nanosleep do; epoll_wait's is computed by the
// request). Every blocking request on a port's descriptor goes through here.
template <typename Request>
auto blocking_request(int fd, Request request) -> decltype(request())
{
    return retry_on_eintr(request, [fd] { return !port_closing(fd); });
}

// Sleeps `us` microseconds, going on after a signal with the time left,
// unless the calling thread's call on port fd is closing (port_closing).
void pause_microseconds(int fd, long us);

#endif
