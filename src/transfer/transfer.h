// Data transfer: timed reads into native memory.
#ifndef VELK_TRANSFER_TRANSFER_H
#define VELK_TRANSFER_TRANSFER_H

#include <jni.h>

int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout);

#endif
