// The fields of the Java port object.
#include "bridge/port_object.h"

#include "bridge/bridge.h"
#include "bridge/jni_guards.h"

// Reaches a Java object's fields by name: setters call port_field themselves, getters go through
// get_java_var, and a missing field turns a write into nothing and a read into 0.
jfieldID port_field(JNIEnv* env, jobject jobj, const char* name, const char* signature)
{
    LocalRef<jclass> jclazz(env, env->GetObjectClass(jobj));
    jfieldID field = env->GetFieldID(jclazz.get(), name, signature);
    if (!field) {
        // The failed look-up left an exception pending, and calls such as SetIntField must not be
        // made under one.
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    return field;
}

int port_fd_field(JNIEnv* env, jobject jobj)
{
    // A field that holds 0 also writes TEXT_INVALID_FD to standard error; a missing field answers
    // 0 without that text.
    return get_java_var(env, jobj, "fd", "I");
}

int port_timeout_field(JNIEnv* env, jobject jobj)
{
    return get_java_var(env, jobj, "timeout", "I");
}

jint monitor_handle_field(JNIEnv* env, jobject jobj)
{
    return get_java_var(env, jobj, "eis", "I");
}

void set_monitor_handle_field(JNIEnv* env, jobject jobj, jint handle)
{
    if (jfieldID field = port_field(env, jobj, "eis", "I"))
        env->SetIntField(jobj, field, handle);
}

bool set_pid_field(JNIEnv* env, jobject jobj, jint pid)
{
    jfieldID field = port_field(env, jobj, "pid", "I");
    if (field)
        env->SetIntField(jobj, field, pid);
    return field != nullptr;
}

void release_monitor_thread_lock(JNIEnv* env, jobject jobj)
{
    // The signature must match too: a MonitorThreadLock not declared boolean counts as missing and
    // stays unchanged.
    if (jfieldID field = port_field(env, jobj, "MonitorThreadLock", "Z"))
        env->SetBooleanField(jobj, field, JNI_FALSE);
}
