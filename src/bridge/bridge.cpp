// Load hooks, SIGIO set-up, Java field access, exceptions and diagnostics.
#include "SerialImp.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"
#include "bridge/jni_guards.h"
#include "port/port.h"
#include "port/port_calls.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

JavaVM* javaVM = nullptr;
int trace_level = 0;

namespace {

// VELK_TRACE=1 or 2 switches the trace channels on; anything else leaves them off.
int trace_level_from_environment()
{
    const char* value = std::getenv("VELK_TRACE");
    if (!value || std::strlen(value) != 1 || value[0] < '1' || value[0] > '2')
        return 0;
    return value[0] - '0';
}

// What the library changed in the drivers of ports still open (or prepared
// by name) goes back when the process ends or the library is unloaded: the
// next program that opens the device finds it as it was.
void put_drivers_back()
{
    undo_driver_changes_of_open_ports();
    undo_driver_changes_of_prepared_ports();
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

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* java_vm, [[maybe_unused]] void* reserved)
{
    javaVM = java_vm;
    trace_level = trace_level_from_environment();
    register_exit_hook();
    std::fputs(TEXT_ON_LOAD, stdout);
    std::fflush(stdout);
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL JNI_OnUnload([[maybe_unused]] JavaVM* vm, [[maybe_unused]] void* reserved)
{
    put_drivers_back();
    std::fputs(TEXT_ON_UNLOAD, stdout);
    std::fflush(stdout);
}

JNIEXPORT void JNICALL Java_kvo_io_VELKPort_Initialize([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass jclazz)
{
    make_sigio_harmless();
}

}  // extern "C"

// Every port raises SIGIO (O_ASYNC), whose default action ends the process;
// a handler or SIG_IGN that the program set up stays as it is.
void make_sigio_harmless()
{
    struct sigaction current {};
    sigaction(SIGIO, nullptr, &current);
    if (current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = SA_RESTART;
    sigaction(SIGIO, &ignore, nullptr);
}

// One trace line, written with one call so that lines of several threads do
// not mix: "velk trace: <function>: <text>", the text's own newline or one
// added. A text that starts with its function's name is not given it twice.
void write_trace(const char* function, const char* msg)
{
    std::string named = std::string(function) + ": ";
    std::string line = "velk trace: " + (std::strncmp(msg, named.c_str(), named.size()) == 0 ? "" : named) + msg;
    if (line.back() != '\n')
        line += '\n';
    std::fputs(line.c_str(), stderr);
}

// A trace text composed in full, of any length.
std::string trace_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

void report_error(const char* msg)
{
    std::fputs(msg, stderr);
}

void report_warning(const char* msg)
{
    std::fputs(msg, stderr);
}

int get_java_var(JNIEnv* env, jobject jobj, const char* id, const char* type)
{
    LocalRef<jclass> jclazz(env, env->GetObjectClass(jobj));
    jfieldID field = env->GetFieldID(jclazz.get(), id, type);
    if (!field) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return 0;
    }
    int value = env->GetIntField(jobj, field);
    if (value == 0 && std::strcmp(id, "fd") == 0)
        report_error(TEXT_INVALID_FD);
    return value;
}

// strerror speaks the process's language, and the JVM sets the process's
// locale from the user's environment; Java programs and log readers match the
// English texts. strerrordesc_np gives those from a constant table, without
// the buffer that makes strerror unsafe across threads.
const char* error_text(int error)
{
    if (const char* text = strerrordesc_np(error))
        return text;
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", error);
    return unknown;
}

void throw_java_exception(JNIEnv* env, const char* exc, const char* foo, const char* msg)
{
    raise_java_exception(env, exc, std::string(msg) + " in " + foo);
}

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
