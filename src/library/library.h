// The library's exported C helpers for programs that load it.
#ifndef VELK_LIBRARY_LIBRARY_H
#define VELK_LIBRARY_LIBRARY_H

#include <jni.h>
#include <termios.h>

#include "base/export.h"

// The calling thread's JNI environment for java_vm, the thread attached to
// it first where it was not; *was_attached says whether this call attached
// it. Null for a null VM (*was_attached then untouched) or a failed attach.
VELK_EXPORT JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached);
// Does nothing with the terminal settings and their label: programs built
// against the library may still call it.
VELK_EXPORT void dump_termios(char* label, struct termios* settings);

#endif
