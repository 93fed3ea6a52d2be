package kvo.bench;

/**
 * Heap allocations (malloc, calloc, realloc) made by chosen threads of this
 * process, from the allocator shim the run script preloads
 * (libvelk-bench-alloc.so, named by the property velk.bench.alloclib).
 */
final class AllocCounter {
    private static final boolean ACTIVE = load();

    private AllocCounter() {}

    private static boolean load() {
        String path = System.getProperty("velk.bench.alloclib");
        if (path == null) {
            return false;
        }
        try {
            System.load(path);
            return active();
        } catch (UnsatisfiedLinkError e) {
            System.err.println("bench: allocation counter not loaded: " + e.getMessage());
            return false;
        }
    }

    static boolean available() {
        return ACTIVE;
    }

    /** Counts from now on the allocations of exactly these kernel threads. */
    static native void watch(int[] tids);

    static native long count();

    private static native boolean active();
}
