package kvo.io;

/** Port discovery: the driver services of the native library. */
public class VELKCommDriver {
    static {
        VELKPort.loadLibrary();
    }

    public static native String nativeGetVersion();

    public native String getDeviceDirectory();

    /** True when "/dev/" + prefix + 0..63, or "/dev/" + prefix, is a character device that opens. */
    public native boolean isPortPrefixValid(String tty_name);

    /** Locks and opens the device; for port type 1 also reads from it once in raw mode. */
    public native boolean testRead(String tty_name, int port_type);

    public native boolean registerKnownPorts(int portType);
}
