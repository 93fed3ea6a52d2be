package kvo.bridge;

import java.nio.file.Path;

import kvo.io.VELKPort;

/**
 * The bridge's internal functions and a descriptor's state, through the
 * test-only library bridge-probe (its path in VELK_BRIDGE_PROBE).
 */
public final class BridgeProbe {
    static {
        System.load(System.getenv("VELK_BRIDGE_PROBE"));
    }

    private BridgeProbe() {}

    // Linux values, the same on i386 and x86_64.
    public static final int O_ACCMODE = 03, O_RDWR = 02, O_NONBLOCK = 04000, O_ASYNC = 020000;
    public static final int INPCK = 020, CS8 = 060, CREAD = 0200, CLOCAL = 04000;
    public static final int CBAUD = 010017, CIBAUD = 002003600000, B9600 = 015;

    public static native int getJavaVar(Object obj, String id);

    public static native void throwJavaException(String exc, String foo, String msg);

    public static native void reportError(String msg);

    /** Binds clazz's open(String) and nativeClose(String) to the shipped library's VELKPort entry points. */
    public static native void bindPortNatives(Class<?> clazz, String library);

    /** Installs a SIGIO handler that counts the signals. */
    public static native void installSigioCounter();

    /** See bridge_probe.cpp: six conditions of get_java_environment, 1 where they hold. */
    public static native int[] getJavaEnvironmentCases(String library);

    public static native int sigioCount();

    public static native int owner(int fd);

    /** F_GETFL; -1 once the descriptor is closed. */
    public static native int statusFlags(int fd);

    /** Whether fd has FD_CLOEXEC: a program started by fork and exec does not inherit it. */
    public static native boolean closedOnExec(int fd);

    /** {c_iflag, c_oflag, c_cflag, c_lflag, VMIN, VTIME, ispeed, ospeed}; null when fd is no terminal. */
    public static native int[] termios(int fd);

    /** The shipped library, loaded by VELKPort from java.library.path. */
    public static String shippedLibrary() {
        new VELKPort();
        return Path.of(System.getProperty("java.library.path"), System.mapLibraryName(VELKPort.LIBRARY)).toString();
    }
}
