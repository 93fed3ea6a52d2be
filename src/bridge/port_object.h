// The fields of the Java port object, read and written here only: "fd",
// "pid", "timeout", "eis", "MonitorThreadLock", and the line settings open
// publishes. Each is looked up on every call, as native methods may be
// bound to any class that declares them.
#ifndef VELK_BRIDGE_PORT_OBJECT_H
#define VELK_BRIDGE_PORT_OBJECT_H

#include <jni.h>

// The field `name` of the object's class; null when the class lacks it, the
// look-up error then described and cleared, so that the call goes on
// without that field.
jfieldID port_field(JNIEnv* env, jobject jobj, const char* name, const char* signature);
// "fd": the descriptor open answered; 0 when none (or no such field).
int port_fd_field(JNIEnv* env, jobject jobj);
// "timeout": the read time limit in milliseconds, negative for none.
int port_timeout_field(JNIEnv* env, jobject jobj);
// "eis": the handle of the port's monitor record; 0 when none.
jint monitor_handle_field(JNIEnv* env, jobject jobj);
void set_monitor_handle_field(JNIEnv* env, jobject jobj, jint handle);
// "pid": the process that opened the port. False when there is no such field.
bool set_pid_field(JNIEnv* env, jobject jobj, jint pid);
// "MonitorThreadLock" to false: the Java side waits for it after starting
// the monitor thread.
void release_monitor_thread_lock(JNIEnv* env, jobject jobj);

#endif
