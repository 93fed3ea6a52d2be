package kvo.bench;

/**
 * Heap allocations (malloc, calloc, realloc) made by chosen threads of this
 * process, from the allocator shim that the run script preloads.
 */
final class AllocCounter {
    private static final boolean ACTIVE = NativeHelpers.loaded() && active();

    private AllocCounter() {}

    static boolean available() {
        return ACTIVE;
    }

    /** Counts from now on the allocations of exactly these kernel threads. */
    static native void watch(int[] tids);

    static native long count();

    /** True when the shim stands in front of libc's allocator, i.e. it was preloaded. */
    private static native boolean active();
}
