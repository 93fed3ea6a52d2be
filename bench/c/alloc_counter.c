/* Counts the heap allocations that chosen threads make, so the benchmark can
   tell whether a monitor pass allocates. Preloaded into the benchmark's JVM
   (LD_PRELOAD) so that its malloc, calloc and realloc stand in front of
   libc's for every library; the Java side loads the same file for the
   methods of kvo.bench.AllocCounter. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <jni.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

enum { MAX_WATCHED = 512 };

static pid_t watched[MAX_WATCHED];
static atomic_int watched_count;
static atomic_uint generation = 1; /* bumped when the watch list changes */
static atomic_long allocations;

/* Per thread: whether it is watched, valid for one generation of the list. */
static __thread unsigned int seen_generation;
static __thread int is_watched;

static void count_if_watched(void)
{
    unsigned int now = atomic_load_explicit(&generation, memory_order_acquire);
    if (seen_generation != now) {
        pid_t self = (pid_t)syscall(SYS_gettid);
        int n = atomic_load_explicit(&watched_count, memory_order_relaxed);
        is_watched = 0;
        for (int i = 0; i < n; ++i)
            is_watched |= watched[i] == self;
        seen_generation = now;
    }
    if (is_watched)
        atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
}

#define SHIM __attribute__((visibility("default")))

SHIM void* malloc(size_t size)
{
    count_if_watched();
    return __libc_malloc(size);
}

SHIM void* calloc(size_t count, size_t size)
{
    count_if_watched();
    return __libc_calloc(count, size);
}

SHIM void* realloc(void* block, size_t size)
{
    count_if_watched();
    return __libc_realloc(block, size);
}

/* Watches exactly the threads with the given kernel ids and resets the count. */
JNIEXPORT void JNICALL Java_kvo_bench_AllocCounter_watch(JNIEnv* env, [[maybe_unused]] jclass cls, jintArray tids)
{
    jsize n = tids ? (*env)->GetArrayLength(env, tids) : 0;
    if (n > MAX_WATCHED)
        n = MAX_WATCHED;
    atomic_store(&watched_count, 0);
    atomic_fetch_add(&generation, 1);
    if (n > 0)
        (*env)->GetIntArrayRegion(env, tids, 0, n, (jint*)watched);
    atomic_store(&allocations, 0);
    atomic_store(&watched_count, n);
    atomic_fetch_add(&generation, 1);
}

JNIEXPORT jlong JNICALL Java_kvo_bench_AllocCounter_count([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass cls)
{
    return atomic_load(&allocations);
}

/* True when this file stands in front of libc's allocator in this process. */
JNIEXPORT jboolean JNICALL Java_kvo_bench_AllocCounter_active([[maybe_unused]] JNIEnv* env, [[maybe_unused]] jclass cls)
{
    return dlsym(RTLD_DEFAULT, "malloc") == (void*)&malloc;
}
