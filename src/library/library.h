// The library's exported C helpers for programs that load it.
#ifndef VELK_LIBRARY_LIBRARY_H
#define VELK_LIBRARY_LIBRARY_H

#include <jni.h>
#include <termios.h>

#include "base/export.h"

VELK_EXPORT JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached);
VELK_EXPORT void dump_termios(char* foo, struct termios* ttyset);

#endif
