// Data transfer: timed reads, waits for input, the clock they measure with,
// Java array checks, and the test of a port that is gone.
#ifndef VELK_TRANSFER_TRANSFER_H
#define VELK_TRANSFER_TRANSFER_H

#include <jni.h>
#include <sys/select.h>
#include <sys/time.h>

#include "SerialImp.h"

// Milliseconds of a monotonic clock; only differences are meaningful.
long GetTickCount();
// Milliseconds from the GetTickCount reading `start` to now, wrap included.
long ticks_since(long start);
int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout);
// Empties `set` and puts fd in it when select can hold fd.
void arm_input_set(fd_set* set, int fd);
// Waits until fd is readable or *timeout has passed (nullptr: no limit):
// select on `armed_set` (made by arm_input_set), or poll for a descriptor
// select cannot hold. Answers as select does and, as Linux select does,
// leaves in *timeout the part of it not waited.
int wait_for_input(int fd, fd_set* armed_set, struct timeval* timeout);
// Sleeps `us` microseconds, going on after a signal with the time left,
// unless the calling thread's call on port fd is closing (port_closing).
void pause_microseconds(int fd, long us);
// True when elements [offset, offset + length) lie inside `array`; otherwise
// raises java/lang/ArrayIndexOutOfBoundsException for `operation`.
bool array_slice_fits(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* operation);
// Raises java/io/IOException with the text of `error` for `operation`.
void throw_io_exception(JNIEnv* env, const char* operation, int error);
// True, with errno EIO, when the tty of fd has been hung up for good: its
// device was removed (a USB adapter pulled out) or the far end of a pty
// closed. Such a descriptor stays readable, reads 0 bytes, and a drain
// blocked on unsent output returns success.
bool port_is_lost(int fd);

#endif
