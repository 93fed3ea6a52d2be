package kvo.sim;

/**
 * Linux error numbers (asm-generic/errno-base.h, the same on x86_64 and i386):
 * the one list the tests take the errors they inject with SimUart's refuse and
 * failNext from, and the errors they expect back.
 */
public final class Errno {
    public static final int EPERM = 1, EINTR = 4, EIO = 5, EBADF = 9, EAGAIN = 11, EACCES = 13, EBUSY = 16,
            EINVAL = 22, ENOTTY = 25;

    static {
        TestNative.load();
    }

    private Errno() {}

    /**
     * The system's text for an error in the JVM's locale, which the JDK's own
     * exception messages use (the library's texts are English in every locale).
     */
    public static native String systemText(int error);
}
