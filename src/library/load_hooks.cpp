// The library's load and unload hooks, and Initialize, the port class's
// start-up call.
#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/port_object.h"
#include "library/exit_hook.h"
#include "port/port.h"

#include <jni.h>

#include <cstdio>

extern "C" {

// Ties driver restoration to the library's life: loading registers it for process exit, and
// unloading runs it at once.
JNIEXPORT jint JNICALL JNI_OnLoad([[maybe_unused]] JavaVM* java_vm, [[maybe_unused]] void* reserved)
{
    read_trace_level();
    register_exit_hook();
    std::fputs(TEXT_ON_LOAD, stdout);
    // Stdout to a pipe or file is usually fully buffered; the flush brings the text out now.
    std::fflush(stdout);
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, [[maybe_unused]] void* reserved)
{
    // Needs no JNI environment, so it runs even when GetEnv below fails.
    put_drivers_back();
    JNIEnv* env = nullptr;
    if (vm && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) == JNI_OK && env)
        forget_port_classes(env);
    std::fputs(TEXT_ON_UNLOAD, stdout);
    std::fflush(stdout);
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_Initialize([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass jclazz)
{
    make_sigio_harmless();
}

}  // extern "C"
