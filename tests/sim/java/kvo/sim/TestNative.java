package kvo.sim;

/** Loads the test-only native library (preloaded into the test JVM; loading it here binds its JNI methods). */
final class TestNative {
    private static boolean loaded;

    private TestNative() {}

    static synchronized void load() {
        if (!loaded) {
            String path = System.getProperty("velk.testlib");
            if (path != null) {
                System.load(path);
            } else {
                System.loadLibrary("velksim");
            }
            loaded = true;
        }
    }
}
