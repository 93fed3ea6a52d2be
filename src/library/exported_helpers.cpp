// The exported C helpers for programs that load the library.
#include "library/library.h"

// Asks the VM for the calling thread's environment and attaches the thread only when GetEnv
// answers JNI_EDETACHED, so a thread already attached keeps its attachment and *was_attached stays
// false.
JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached)
{
    if (!java_vm)
        return nullptr;
    *was_attached = JNI_FALSE;
    JNIEnv* env = nullptr;
    jint status = java_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    if (status == JNI_OK)
        return env;
    // Any other status, such as JNI_EVERSION, is not cured by attaching.
    if (status != JNI_EDETACHED)
        return nullptr;
    env = nullptr;
    if (java_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK && env)
        *was_attached = JNI_TRUE;
    return env;
}

void dump_termios(char*, struct termios*) {}
