// The wake signal: a signal whose handler does nothing, sent to a thread to
// end its wait in the kernel with EINTR, and whether a thread's waits must go
// in slices because no such signal can reach it.
#ifndef VELK_RECORD_WAKE_SIGNAL_H
#define VELK_RECORD_WAKE_SIGNAL_H

#include <pthread.h>
#include <sys/types.h>

// A thread as the wake signal reaches it: pthread_kill sends to `thread`, and
// its kernel id `tid` names its signal mask in /proc.
struct wakeable_thread {
    pthread_t thread;
    pid_t tid;
};

// The calling thread.
wakeable_thread calling_thread();

enum class Wake { sent, blocked, no_signal_left };

// Sends the wake signal to `thread`, unless the thread blocks it (it would
// only queue there, and come as a stray EINTR later). The signal is the first
// of SIGRTMAX-3 ... SIGRTMAX-10 whose action was still the default, given a
// handler that does nothing, without SA_RESTART; it is looked at before each
// sending and chosen again once its action is no longer the library's (its
// default action would end the process). no_signal_left: every candidate is
// another's, and nothing was sent.
Wake wake(const wakeable_thread& thread);

// Whether the calling thread's blocking calls must wait in slices, asking
// after each whether to go on: there is no wake signal, or this thread blocks
// it. The thread's mask is looked at (a system call) once per 64 questions: a
// thread that starts blocking the signal between its calls is seen within 64
// of them.
bool waits_in_slices_here();

// The length of those slices: whoever would wake such a thread waits no
// longer than this for it to see why.
constexpr long WAKE_SLICE_US = 50000;

#endif
