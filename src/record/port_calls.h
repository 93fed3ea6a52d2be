// The table of open ports, and the guard through which every call on a port
// reaches it: PortCall.
//
// `open` makes one record per descriptor it hands out (register_open_port);
// the record belongs to the Java object that called `open` and holds what the
// library knows of the port: the descriptor, the lock files and their pid,
// the calls in flight with their threads, what the library changed in the
// driver, and what its running monitor shares with the other calls. Every
// instance method reaches the descriptor through a PortCall, which finds the
// record and refuses any object that is not its owner. A closed port's record
// is gone from the table, so nothing a Java field holds can lead a call of a
// closed object to whatever port has the number next.
//
// One word says the port is going: closing. Once nativeClose has begun
// (record/port_close.h), no call joins the port any more, and the calls in
// flight see port_closing(fd) true, make no further request and leave; the
// number stays the port's until they have left. A Java port object outlives
// its port: once the port is closed its calls are refused until it opens
// another.
//
// No JNI call is made under a lock of record/, nor under any lock that a
// close or the exit hook takes: at exit the VM parks for good every thread
// that enters it, and a lock such a thread held would stop the exit hook, and
// the process, with it. The owner test (IsSameObject) is made after the
// table's lock is let go, on a record that the call's own entry keeps alive.
#ifndef VELK_RECORD_PORT_CALLS_H
#define VELK_RECORD_PORT_CALLS_H

#include <jni.h>

#include <string>

#include "base/status.h"
#include "base/syscall_guards.h"
#include "bridge/port_object.h"
#include "record/driver_changes.h"
#include "record/wake_signal.h"

class MonitorShare;
struct open_port;

// One call's entry among the calls in flight on its port. The links `next`
// and `prev` are guarded by the table's lock, as the list they make
// (open_port::holders).
struct port_call_link {
    int fd;
    open_port* port;         // null: refused, or out for a Java callback
    unsigned long serial;    // the record's, to find it again after a callback
    bool closed_while_out;   // the port began to close while the call was out for a callback
    wakeable_thread thread;  // for the close's wake signal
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
    // What the port's running monitor shares with its calls; null when the
    // call is refused, or its port closed while it was out for a callback.
    MonitorShare* monitor() const;
    // The port's record, for the files of record/.
    open_port* record() const { return link_.port; }

private:
    // The open records a call may join, one at a time: the one of
    // descriptor fd, or any; each below the serial `below`.
    using candidate_finder = open_port* (*)(int fd, unsigned long below);
    // Joins the first candidate that jobj owns, the descriptor being fd or
    // the one in the object's "fd". The close takes the latest port its
    // object opened this way, whatever its "fd" holds.
    PortCall(JNIEnv* env, jobject jobj, int fd, bool fd_from_object, candidate_finder candidate);
    friend Status close_owned_port(JNIEnv* env, jobject owner, driver_undo undo);

    void enter(JNIEnv* env, jobject jobj, candidate_finder candidate);

    port_call_link link_;
    JNIEnv* env_;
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
// returns, unless the port began to close meanwhile: port_closing(fd) is then
// true and the call makes no further request. Calls the callback itself
// makes count as usual.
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

// What the port's running monitor shares with its calls, as the calling
// thread's call on fd reaches it; null when the thread holds no call on fd.
MonitorShare* monitor_of_this_threads_call(int fd);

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

// Makes the record of a port that `owner` opened. Fails (ENOMEM, or the errno
// of the end-of-file descriptor a close needs) when it cannot be kept: the
// caller then closes the port again.
Status register_open_port(JNIEnv* env, jobject owner, const port_facts& facts);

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
