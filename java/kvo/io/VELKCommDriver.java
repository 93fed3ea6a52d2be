package kvo.io;

/**
 * Port discovery: the driver services of the native library. Every method
 * may be called from any thread. {@link SerialPorts#list()} gives the ports
 * with their identity in one call.
 */
public class VELKCommDriver {
    static {
        VELKPort.loadLibrary();
    }

    /** A driver object; it holds no state. */
    public VELKCommDriver() {
    }

    /**
     * The library's version.
     *
     * @return "VELK-2.1-7pre19"
     */
    public static native String nativeGetVersion();

    /**
     * Where the serial devices are.
     *
     * @return "/dev/"
     */
    public native String getDeviceDirectory();

    /**
     * Tests a device-name prefix.
     *
     * @param tty_name a prefix such as "ttyUSB"; null answers false
     * @return true when "/dev/" + prefix + 0..63, or "/dev/" + prefix, is a
     *         character device that opens
     */
    public native boolean isPortPrefixValid(String tty_name);

    /**
     * Probes one device under its lock file: locks it, opens it, and for
     * port type 1 (serial) also reads from it once in raw mode; then closes
     * and unlocks it. A device another program holds answers false.
     *
     * @param tty_name  the device's path; null answers false
     * @param port_type 1 for a serial port; any other type opens only
     * @return true when the device opened (and, for type 1, read)
     */
    public native boolean testRead(String tty_name, int port_type);

    /**
     * Registers the ports the system knows of; the library knows none.
     *
     * @param portType a port type
     * @return false
     */
    public native boolean registerKnownPorts(int portType);
}
