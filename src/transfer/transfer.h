// Data transfer: the timed read into native memory, the write of a Java array
// slice and the wait for the output to leave, which the Java calls that move
// bytes or send a break are built on.
#ifndef VELK_TRANSFER_TRANSFER_H
#define VELK_TRANSFER_TRANSFER_H

#include <jni.h>

#include "base/status.h"

class PortCall;

// Reads up to `length` bytes of port fd into `buffer` within `timeout` ms
// (negative: no limit), holding back event 1 of the monitor whose handle
// *jobj's "eis" holds: the count, or -1 with errno.
int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout);
// Writes elements [offset, offset + count) of the array, which the caller has
// checked, to the call's port as writeArray does.
Status write_array_slice(JNIEnv* env, const PortCall& port, jbyteArray jbarray, jint offset, jint count);
// Waits until all that was written to the calling thread's port fd has left
// it, in slices when `in_slices` (record/wake_signal.h: waits_in_slices_here).
// Fails when the port closes meanwhile, or is lost with the bytes unsent.
Status wait_until_sent(int fd, bool in_slices);

#endif
