// Java exceptions and the error texts they carry, and the fields of the
// Java port object.
#ifndef VELK_BRIDGE_BRIDGE_H
#define VELK_BRIDGE_BRIDGE_H

#include <jni.h>

#include <string>

// The system's English text for an error number in every locale, safe to
// use from any thread; what the library's messages use where strerror
// would be called.
const char* error_text(int error);
// Raises a Java exception of the named class with the text as its message:
// every exception of the library is raised here. An exception already
// pending stays, as the first the caller is told of. A class the VM cannot
// find raises nothing: its error is described and cleared, so that no
// unexpected error reaches the caller. ThrowNew fails only when the VM
// cannot make the exception; the error it left pending (OutOfMemoryError)
// then reaches the caller instead.
inline void raise_java_exception(JNIEnv* env, const char* class_name, const std::string& text)
{
    if (env->ExceptionCheck())
        return;
    jclass type = env->FindClass(class_name);
    if (!type) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return;
    }
    env->ThrowNew(type, text.c_str());
    env->DeleteLocalRef(type);
}
// raise_java_exception with the text "<msg> in <foo>".
void throw_java_exception(JNIEnv* env, const char* exc, const char* foo, const char* msg);
// Raises java/io/IOException with the text of `error` for `operation`.
void throw_io_exception(JNIEnv* env, const char* operation, int error);
// True when elements [offset, offset + length) lie inside `array`; otherwise
// raises java/lang/ArrayIndexOutOfBoundsException for `operation`.
bool array_slice_fits(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* operation);
// An int field of the port object (bridge/port_object.h names each);
// 0 when the class lacks it.
int get_java_var(JNIEnv* env, jobject jobj, const char* id, const char* type);

#endif
