// Data transfer: timed reads into native memory, and writes of Java array slices.
#ifndef VELK_TRANSFER_TRANSFER_H
#define VELK_TRANSFER_TRANSFER_H

#include <jni.h>

class PortCall;

int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout);
// Writes elements [offset, offset + count) of the array, which the caller has
// checked, to the call's port as writeArray does. 0, or -1 with errno.
int write_array_slice(JNIEnv* env, const PortCall& port, jbyteArray jbarray, jint offset, jint count);

#endif
