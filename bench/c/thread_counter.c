/* The instructions a JVM thread retires, for the benchmark's figures per MiB
   and per cycle: the same counter the C references read. */
#include "bench_common.h"

#include <jni.h>
#include <unistd.h>

JNIEXPORT jint JNICALL Java_kvo_bench_Meter_openCounter([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass cls,
                                                        jboolean user_only)
{
    return instruction_counter_open(user_only);
}

JNIEXPORT jlong JNICALL Java_kvo_bench_Meter_readCounter([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass cls,
                                                         jint counter)
{
    return instruction_counter_read(counter);
}

JNIEXPORT void JNICALL Java_kvo_bench_Meter_closeCounter([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass cls,
                                                         jint counter)
{
    if (counter >= 0)
        close(counter);
}
