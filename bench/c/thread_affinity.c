/* Pins threads of the benchmark's JVM to chosen CPUs, so that the library,
   the peer and the references run on the same CPU in every figure and the
   far end on another. */
#define _GNU_SOURCE
#include <jni.h>
#include <sched.h>

/* Pins the calling thread to the given CPUs; threads it starts later inherit
   the set. False when the kernel refused. */
JNIEXPORT jboolean JNICALL Java_kvo_bench_Affinity_pinCurrentThread(JNIEnv* env, [[maybe_unused]] jclass cls,
                                                                    jintArray cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    jsize n = (*env)->GetArrayLength(env, cpus);
    jint* list = (*env)->GetIntArrayElements(env, cpus, NULL);
    if (!list)
        return JNI_FALSE;
    for (jsize i = 0; i < n; ++i) {
        if (list[i] >= 0 && list[i] < CPU_SETSIZE)
            CPU_SET(list[i], &set);
    }
    (*env)->ReleaseIntArrayElements(env, cpus, list, JNI_ABORT);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? JNI_TRUE : JNI_FALSE;
}
