// Hooks at the opens of the process, which the interposer sees before libc
// does: a symbolic link retargeted at the moment a given path is opened (what
// another user who may write to the link's directory can do at the worst
// moment), and a record of the opens under a path prefix with their flags.
//
// Test-only code, never part of the shipped library.
#include <jni.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/jni_guards.h"
#include "sim_device.h"

namespace {

std::mutex hooks_mutex;
std::atomic<bool> hooks_armed {false};  // the fast path of every other open

struct link_swap {
    std::string opened;  // the path whose open retargets the link, once
    std::string link;
    std::string target;
};
std::vector<link_swap> swaps;

bool recording = false;
std::string recorded_prefix;
std::vector<std::string> records;  // "FLAGS PATH", flags in hexadecimal

void rearm()
{
    hooks_armed.store(!swaps.empty() || recording, std::memory_order_release);
}

// The link now leads to target: a new link renamed over it, so that no
// moment passes without one.
void retarget(const link_swap& swap)
{
    std::string fresh = swap.link + ".velksim-swap";
    unlink(fresh.c_str());
    if (symlink(swap.target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), swap.link.c_str()) != 0)
        unlink(fresh.c_str());
}

std::string text_of(JNIEnv* env, jstring value)
{
    UtfChars chars(env, value, "the open hooks", "path");
    return chars ? std::string(chars.get()) : std::string();
}

}  // namespace

void sim::before_open(const char* path, int flags)
{
    if (!hooks_armed.load(std::memory_order_acquire) || !path)
        return;
    std::lock_guard<std::mutex> hold(hooks_mutex);
    if (recording && std::strncmp(path, recorded_prefix.c_str(), recorded_prefix.size()) == 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x ", static_cast<unsigned>(flags));
        records.push_back(hex + std::string(path));
    }
    for (auto swap = swaps.begin(); swap != swaps.end(); ++swap) {
        if (swap->opened == path) {
            retarget(*swap);
            swaps.erase(swap);
            break;
        }
    }
    rearm();
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Opens_swapLinkAt(JNIEnv* env, jclass, jstring opened, jstring link,
                                                                jstring target)
{
    link_swap swap {text_of(env, opened), text_of(env, link), text_of(env, target)};
    if (env->ExceptionCheck())
        return;
    std::lock_guard<std::mutex> hold(hooks_mutex);
    swaps.push_back(swap);
    rearm();
}

extern "C" JNIEXPORT void JNICALL Java_kvo_sim_Opens_startRecording(JNIEnv* env, jclass, jstring prefix)
{
    std::string under = text_of(env, prefix);
    if (env->ExceptionCheck())
        return;
    std::lock_guard<std::mutex> hold(hooks_mutex);
    recorded_prefix = under;
    records.clear();
    recording = true;
    rearm();
}

extern "C" JNIEXPORT jobjectArray JNICALL Java_kvo_sim_Opens_stopRecording0(JNIEnv* env, jclass)
{
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> hold(hooks_mutex);
        taken.swap(records);
        recording = false;
        rearm();
    }
    LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
    if (!string_class)
        return nullptr;
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(taken.size()), string_class.get(), nullptr);
    for (jsize i = 0; result && i < static_cast<jsize>(taken.size()); ++i) {
        LocalRef<jstring> text(env, env->NewStringUTF(taken[i].c_str()));
        env->SetObjectArrayElement(result, i, text.get());
    }
    return result;
}
