// Native calls in flight on a port's descriptor. A descriptor number is
// reused by the next open as soon as it is closed, so a close that let a call
// in flight carry on could hand that call another port's device. Every
// instance method that acts on a port's descriptor holds a PortCall for the
// length of the call; nativeClose makes the calls in flight return and
// releases the number only once they have left.
#ifndef VELK_PORT_CALLS_H
#define VELK_PORT_CALLS_H

#include <jni.h>
#include <pthread.h>

struct port_calls;

// One call's entry in the bookkeeping of port_calls.cpp.
struct port_call_link {
    int fd;
    port_calls* port;        // null: the call was refused
    pthread_t thread;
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
    // (fd <= 0), its port is closing, or the object's port was closed
    // (EIS_PORT_CLOSED) and the number may be another's by now. errno is
    // then EBADF, as a system call on a closed descriptor leaves it, and the
    // caller fails as it does after such a call.
    explicit operator bool() const { return link_.port != nullptr; }
    int fd() const { return link_.fd; }

private:
    void release();  // leaves the port; the call is refused from here on

    port_call_link link_;
};

// True when the calling thread holds a call on descriptor fd whose port has
// begun to close. Loops that make more than one request on the descriptor
// ask before each further request, and make none once it is true.
bool port_closing(int fd);

// Closes a port's descriptor and removes its lock file (fhs_unlock with
// path and pid) once no call of another thread is in flight on it. Calls
// that come later are refused; calls in flight are made to return promptly:
// the number is pointed at a descriptor that reads as end of file, and their
// threads are signalled out of any wait in the kernel. A call that has still
// not left after a bound closes and unlocks itself when it leaves, so that
// nativeClose never waits for ever and the number stays reserved meanwhile.
void close_port(int fd, const char* path, int pid);

#endif
