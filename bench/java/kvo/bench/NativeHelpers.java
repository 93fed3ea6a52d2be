package kvo.bench;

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
}
