// Java exceptions: raising them, with the English error texts they carry.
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
// raise_java_exception with the text "<message> in <operation>".
void throw_java_exception(JNIEnv* env, const char* class_name, const char* operation, const char* message);
// Raises java/io/IOException with the text of `error` for `operation`.
void throw_io_exception(JNIEnv* env, const char* operation, int error);

#endif
