// The close of a port: the calls in flight made to return, the number kept
// until they have left, the driver put back, the lock files removed.
#ifndef VELK_RECORD_PORT_CLOSE_H
#define VELK_RECORD_PORT_CLOSE_H

#include <jni.h>

#include "base/status.h"
#include "record/driver_changes.h"

// nativeClose: ends the port that `owner` opened, the one in its "fd" or
// else the latest it opened, and touches nothing when it owns none (a
// second close, an object that opened nothing). New calls are refused at
// once and the threads of the calls in flight are woken out of their waits
// in the kernel (record/wake_signal.h); the driver gets back what the library
// changed as soon as no change holds it, and the number is then pointed at a
// descriptor that reads as end of file; once the calls have left, the
// descriptor is closed and the lock files removed. What is still undone
// after a bound (a call in flight, a driver change under way) is left to the
// last call out, so that nativeClose never waits for ever and the number
// stays reserved meanwhile. Fails with EBADF when the owner had no port.
Status close_owned_port(JNIEnv* env, jobject owner, driver_undo undo);

#endif
