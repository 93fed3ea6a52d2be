// Load hooks: the trace channels, the exit hook that puts the drivers back,
// Initialize, and the exported C helpers.
#include "library/library.h"

#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/port_object.h"
#include "port/port.h"
#include "port/preopened.h"
#include "record/port_calls.h"
#include "settings/settings.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The longest the exit hook waits for the locks of the records: other
// threads hold them for bookkeeping and for one driver change at a time,
// never across a JNI call, so they come free within milliseconds unless a
// driver request stalls. The process ends in any case.
constexpr std::chrono::milliseconds EXIT_WAIT {2000};

// What the library changed in the drivers of ports still open (or prepared
// by name) goes back when the process ends or the library is unloaded: the
// next program that opens the device finds it as it was. Other threads may
// still be inside the library: at exit the VM parks each one that calls into
// it, wherever it is, so the hook waits for no lock without a bound.
void put_drivers_back()
{
    auto give_up = std::chrono::steady_clock::now() + EXIT_WAIT;
    undo_driver_changes_of_open_ports(undo_driver_changes, give_up);
    undo_driver_changes_of_preopened_ports(give_up);
}

// The process that loaded the library. A child made by fork that calls exit
// inherits the exit handler, and must not undo the ports its parent still uses.
pid_t loading_process = 0;

void put_drivers_back_at_exit()
{
    if (getpid() == loading_process)
        put_drivers_back();
}

void register_exit_hook()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        loading_process = getpid();
        std::atexit(put_drivers_back_at_exit);
    });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad([[maybe_unused]] JavaVM* java_vm, [[maybe_unused]] void* reserved)
{
    read_trace_level();
    register_exit_hook();
    std::fputs(TEXT_ON_LOAD, stdout);
    std::fflush(stdout);
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, [[maybe_unused]] void* reserved)
{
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

JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached)
{
    if (!java_vm)
        return nullptr;
    *was_attached = JNI_FALSE;
    JNIEnv* env = nullptr;
    jint status = java_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    if (status == JNI_OK)
        return env;
    if (status != JNI_EDETACHED)
        return nullptr;
    env = nullptr;
    if (java_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK && env)
        *was_attached = JNI_TRUE;
    return env;
}

void dump_termios([[maybe_unused]] char* foo, [[maybe_unused]] struct termios* ttyset) {}
