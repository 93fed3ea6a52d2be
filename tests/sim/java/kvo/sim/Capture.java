package kvo.sim;

/** Captures what native code writes to a file descriptor (1 or 2), for checking the library's messages. */
public final class Capture {
    static {
        TestNative.load();
    }

    private Capture() {}

    /** Redirects fd into a buffer until stop. */
    public static native void start(int fd);

    /** Restores fd and returns everything written to it since start, decoded as UTF-8. */
    public static String stop(int fd) {
        return new String(stopBytes(fd), java.nio.charset.StandardCharsets.UTF_8);
    }

    private static native byte[] stopBytes(int fd);

    /** Runs body with fd captured and returns what was written. */
    public static String of(int fd, Runnable body) {
        start(fd);
        try {
            body.run();
        } catch (RuntimeException | Error e) {
            stop(fd);
            throw e;
        }
        return stop(fd);
    }
}
