package kvo.sim;

/**
 * A pseudo-terminal pair for tests: the library opens the slave (through an
 * optional link in the test namespace's private /dev), the test plays the far
 * end on the master.
 */
public class Pty implements AutoCloseable {
    static {
        TestNative.load();
    }

    protected final int master;
    protected final String slave;
    protected final String link;

    protected Pty(int master, String slave, String link) {
        this.master = master;
        this.slave = slave;
        this.link = link;
    }

    /** A new pair; when linkPath is not null (e.g. "/dev/ttyUSB0") it is made a symlink to the slave. */
    public static Pty open(String linkPath) {
        String[] made = new String[1];
        int m = openPair(linkPath, made, false);
        return new Pty(m, made[0], linkPath);
    }

    /** The path the library should open: the link when there is one, else the slave. */
    public String path() {
        return link != null ? link : slave;
    }

    public String slavePath() {
        return slave;
    }

    public int masterFd() {
        return master;
    }

    /** Writes all bytes on the far end. */
    public void write(byte[] data) {
        writeMaster(master, data);
    }

    /** Reads up to max bytes from the far end, waiting at most timeoutMs for the first. */
    public byte[] read(int max, int timeoutMs) {
        return readMaster(master, max, timeoutMs);
    }

    /** Reads exactly n bytes from the far end, or fewer if timeoutMs passes without data. */
    public byte[] readFully(int n, int timeoutMs) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        while (out.size() < n) {
            byte[] got = read(n - out.size(), timeoutMs);
            if (got.length == 0) {
                break;
            }
            out.write(got, 0, got.length);
        }
        return out.toByteArray();
    }

    /** Closes the far end (the line hangs up for the library) and removes the link. */
    @Override
    public void close() {
        closePair(master, link);
    }

    /**
     * The output rate in baud the terminal holds (termios2 c_ospeed, read on the master):
     * an exact rate for a BOTHER line, the code's rate otherwise.
     */
    public int outputRate() {
        return outputRate(master);
    }

    /**
     * Plays a USB adapter pulled out while the port is open: the library's
     * descriptor stays readable for good, every read answers 0 bytes, writes and
     * requests fail with EIO (on a SimUart its own requests too, and a drain
     * answers success, as one that waited on unsent output does), and the
     * device node and the link vanish. The far end reads nothing from then on;
     * close() still releases the pair.
     */
    public void unplug() {
        unplugPair(master, link);
    }

    /** Puts the file at path on descriptor fd in place of what fd held; false when that fails. */
    public static native boolean putOnDescriptor(String path, int fd);

    static native int openPair(String linkPath, String[] slaveOut, boolean simulated);

    static native int outputRate(int master);

    static native void writeMaster(int master, byte[] data);

    static native byte[] readMaster(int master, int max, int timeoutMs);

    static native void closePair(int master, String linkPath);

    static native void unplugPair(int master, String linkPath);
}
