package kvo.bench;

import java.util.List;

/**
 * Loads the benchmark's own native helpers (libvelk-bench-native.so, named by
 * the property velk.bench.nativelib and preloaded by the run script).
 */
final class NativeHelpers {
    private static final boolean LOADED = load();

    private NativeHelpers() {}

    private static boolean load() {
        String path = System.getProperty("velk.bench.nativelib");
        if (path == null) {
            return false;
        }
        try {
            System.load(path);
            return true;
        } catch (UnsatisfiedLinkError e) {
            System.err.println("bench: native helpers not loaded: " + e.getMessage());
            return false;
        }
    }

    static boolean loaded() {
        return LOADED;
    }

    /**
     * A builder for a child process (far end, reference, perf) that does not
     * inherit the preloaded allocator shim: it is meant for this JVM only.
     */
    static ProcessBuilder child(List<String> command) {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        return builder;
    }
}
