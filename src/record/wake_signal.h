// The signal with which a close wakes the threads of its calls in flight out
// of their waits in the kernel, and whether a thread's waits must go in slices
// because no such signal can reach it.
#ifndef VELK_RECORD_WAKE_SIGNAL_H
#define VELK_RECORD_WAKE_SIGNAL_H

#include <sys/types.h>

// The wake signal, chosen at its first use (a close with threads to wake, a
// blocking call asking how to wait): the first of SIGRTMAX-3 ... SIGRTMAX-10
// whose action was still the default, given a handler that does nothing,
// installed without SA_RESTART so that the interrupted call returns EINTR.
// 0 when every candidate was another's.
int wake_signal();

// The wake signal to send now: the chosen one while its action is still the
// library's, else chosen again, so that a signal another library reset to its
// default (or took) is never sent: its default action ends the process. 0
// when none is left. Asked before every sending.
int wake_signal_to_send();

// Whether thread tid of this process blocks signal, from its SigBlk mask in
// /proc; false when that cannot be read.
bool thread_blocks(pid_t tid, int signal);

// Whether the calling thread's blocking calls must wait in slices, looking at
// their port's closing mark after each: there is no wake signal, or this
// thread blocks it. The thread's mask is looked at (a system call) once per
// 64 questions: a thread that starts blocking the signal between its calls
// is seen within 64 of them.
bool waits_in_slices_here();

// The length of those slices: a close waits no longer than this for such a
// call to see it.
constexpr long WAKE_SLICE_US = 50000;

#endif
