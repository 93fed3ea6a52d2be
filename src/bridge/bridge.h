// The bridge's services beyond the diagnostics and Java access that every
// module uses (those are in SerialImp.h): signal set-up and the exported C
// helpers.
#ifndef VELK_BRIDGE_BRIDGE_H
#define VELK_BRIDGE_BRIDGE_H

#include <jni.h>
#include <termios.h>

#include "SerialImp.h"

// Sets SIGIO to SIG_IGN while it is at its default action, which would end the
// process: done by Initialize and before the library turns O_ASYNC on, so
// that no order of calls lets a port's SIGIO kill the JVM.
void make_sigio_harmless();
VELK_EXPORT JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached);
VELK_EXPORT void dump_termios(char* foo, struct termios* ttyset);

#endif
