// Test-only JNI library for kvo.bridge.BridgeProbe: reaches the bridge's
// internal functions (compiled into this library from the same objects as
// the shipped one), binds the shipped library's open and nativeClose to a
// class that lacks the port fields, and reads a descriptor's state.
#include "SerialImp.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"

#include <dlfcn.h>
#include <signal.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<int> sigio_count{0};

void count_sigio(int)
{
    sigio_count.fetch_add(1);
}

void throw_state(JNIEnv* env, const std::string& text)
{
    LocalRef<jclass> clazz(env, env->FindClass("java/lang/IllegalStateException"));
    if (clazz)
        env->ThrowNew(clazz.get(), text.c_str());
}

// The int fields of the port object, by their Java names.
struct int_field {
    const char* name;
    PortField which;
};
constexpr int_field INT_FIELDS[] = {
    {"fd", PortField::fd},       {"pid", PortField::pid},          {"timeout", PortField::timeout},
    {"eis", PortField::eis},     {"speed", PortField::speed},      {"dataBits", PortField::data_bits},
    {"stopBits", PortField::stop_bits}, {"parity", PortField::parity},
};

// An exported function of the shipped library, which must be loaded already.
void* shipped_symbol(JNIEnv* env, jstring library, const char* name)
{
    UtfChars path(env, library, null_is_absent);
    if (!path)
        return nullptr;
    void* handle = dlopen(path.get(), RTLD_NOW | RTLD_NOLOAD);
    void* symbol = handle ? dlsym(handle, name) : nullptr;
    if (handle)
        dlclose(handle);  // the VM keeps its own reference
    if (!symbol)
        throw_state(env, std::string(name) + " not found in " + path.get());
    return symbol;
}

}  // namespace

extern "C" {

// The int field named `id`, read as the library's native methods read it:
// "fd" as the port's descriptor, any other as a plain int field.
JNIEXPORT jint JNICALL Java_kvo_bridge_BridgeProbe_getJavaVar(JNIEnv* env, jclass, jobject obj,
                                                                  jstring id)
{
    UtfChars name(env, id, null_is_absent);
    if (!name)
        return 0;
    for (const int_field& field : INT_FIELDS) {
        if (std::strcmp(field.name, name.get()) == 0) {
            PortObject object(env, obj);
            return field.which == PortField::fd ? object.descriptor() : object.int_field(field.which);
        }
    }
    throw_state(env, std::string("no int field of the port object is named ") + name.get());
    return 0;
}

JNIEXPORT void JNICALL Java_kvo_bridge_BridgeProbe_throwJavaException(JNIEnv* env, jclass,
                                                                          jstring class_name, jstring operation,
                                                                          jstring message)
{
    UtfChars class_chars(env, class_name, null_is_absent), operation_chars(env, operation, null_is_absent),
        message_chars(env, message, null_is_absent);
    if (class_chars && operation_chars && message_chars)
        throw_java_exception(env, class_chars.get(), operation_chars.get(), message_chars.get());
}

JNIEXPORT void JNICALL Java_kvo_bridge_BridgeProbe_reportError(JNIEnv* env, jclass, jstring msg)
{
    UtfChars text(env, msg, null_is_absent);
    if (text)
        report_error(text.get());
}

// Binds clazz's "int open(String)" and "void nativeClose(String)" to the
// shipped library's entry points of VELKPort.
JNIEXPORT void JNICALL Java_kvo_bridge_BridgeProbe_bindPortNatives(JNIEnv* env, jclass,
                                                                       jclass clazz, jstring library)
{
    void* open_entry = shipped_symbol(env, library, "Java_kvo_io_VELKPort_open");
    void* close_entry = open_entry ? shipped_symbol(env, library, "Java_kvo_io_VELKPort_nativeClose") : nullptr;
    if (!close_entry)
        return;
    JNINativeMethod methods[] = {
        {const_cast<char*>("open"), const_cast<char*>("(Ljava/lang/String;)I"), open_entry},
        {const_cast<char*>("nativeClose"), const_cast<char*>("(Ljava/lang/String;)V"), close_entry},
    };
    env->RegisterNatives(clazz, methods, 2);
}

// The shipped get_java_environment on this (attached) thread, with a null VM,
// and on a new thread that it must attach. Answers {same environment as
// this call's, was_attached cleared, null for a null VM, flag untouched then,
// environment on the new thread, was_attached set there}, 1 for true.
JNIEXPORT jintArray JNICALL Java_kvo_bridge_BridgeProbe_getJavaEnvironmentCases(JNIEnv* env, jclass,
                                                                                    jstring library)
{
    using get_env_fn = JNIEnv* (*)(JavaVM*, jboolean*);
    auto get_java_environment_of = reinterpret_cast<get_env_fn>(shipped_symbol(env, library, "get_java_environment"));
    JavaVM* vm = nullptr;
    if (!get_java_environment_of || env->GetJavaVM(&vm) != JNI_OK)
        return nullptr;

    jboolean here_attached = JNI_TRUE;
    JNIEnv* here = get_java_environment_of(vm, &here_attached);
    jboolean untouched = 7;
    JNIEnv* none = get_java_environment_of(nullptr, &untouched);
    JNIEnv* there = nullptr;
    jboolean there_attached = JNI_FALSE;
    std::thread([&] {
        there = get_java_environment_of(vm, &there_attached);
        if (there)
            vm->DetachCurrentThread();
    }).join();

    jint values[] = {here == env, here_attached == JNI_FALSE, none == nullptr, untouched == 7,
                     there != nullptr, there_attached == JNI_TRUE};
    jintArray result = env->NewIntArray(6);
    if (result)
        env->SetIntArrayRegion(result, 0, 6, values);
    return result;
}

// A handler of the program's own, which Initialize must leave in place.
JNIEXPORT void JNICALL Java_kvo_bridge_BridgeProbe_installSigioCounter(JNIEnv*, jclass)
{
    struct sigaction action {};
    action.sa_handler = count_sigio;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGIO, &action, nullptr);
}

JNIEXPORT jint JNICALL Java_kvo_bridge_BridgeProbe_sigioCount(JNIEnv*, jclass)
{
    return sigio_count.load();
}

JNIEXPORT jint JNICALL Java_kvo_bridge_BridgeProbe_owner(JNIEnv*, jclass, jint fd)
{
    return fcntl(fd, F_GETOWN);
}

JNIEXPORT jint JNICALL Java_kvo_bridge_BridgeProbe_statusFlags(JNIEnv*, jclass, jint fd)
{
    return fcntl(fd, F_GETFL);
}

JNIEXPORT jboolean JNICALL Java_kvo_bridge_BridgeProbe_closedOnExec(JNIEnv*, jclass, jint fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? JNI_TRUE : JNI_FALSE;
}

// {c_iflag, c_oflag, c_cflag, c_lflag, VMIN, VTIME, input speed, output
// speed}, or null when the descriptor has no terminal settings.
JNIEXPORT jintArray JNICALL Java_kvo_bridge_BridgeProbe_termios(JNIEnv* env, jclass, jint fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return nullptr;
    jint values[] = {static_cast<jint>(t.c_iflag),     static_cast<jint>(t.c_oflag),
                     static_cast<jint>(t.c_cflag),     static_cast<jint>(t.c_lflag),
                     t.c_cc[VMIN],                     t.c_cc[VTIME],
                     static_cast<jint>(cfgetispeed(&t)), static_cast<jint>(cfgetospeed(&t))};
    jintArray result = env->NewIntArray(8);
    if (result)
        env->SetIntArrayRegion(result, 0, 8, values);
    return result;
}

}  // extern "C"
