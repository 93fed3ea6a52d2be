package kvo.io;

import java.io.IOException;

/**
 * One serial port, as the native library sees it: the fields it reads and
 * writes, the callback through which its event monitor reports, and its
 * native methods. This is the contract's low-level class; {@link SerialLine}
 * is the API built on it for programs.
 *
 * <p>Calling order: {@link #Initialize} before the first open; store the
 * result of {@link #open} in {@link #fd}; run {@link #eventLoop} on a thread
 * of its own; {@link #interruptEventLoop} before {@link #nativeClose}.
 *
 * <p>Threads: any thread may call any method at any moment, nativeClose
 * included. The port belongs to the object whose open made it: the calls of
 * any other object fail as on a closed descriptor. Failures of system calls
 * raise {@link IOException} with the system's text for the error, " in ",
 * and the method's name ("Input/output error in readArray"), English in
 * every locale.
 *
 * <p>Codes: event types are the constants below (1 to 10); parity 0 none,
 * 1 odd, 2 even; data bits 5 to 8; stop bits 1 or 2; flow-control mode bits 1
 * and 2 RTS/CTS, 4 XON/XOFF in, 8 XON/XOFF out. The parameter setters answer
 * {@code false} for success.
 */
public class VELKPort {
    /** The native library's name for System.loadLibrary: libvelkSerial-2.1-7pre19.so. */
    public static final String LIBRARY = "velkSerial-2.1-7pre19";

    /** Event type 1: bytes wait to be read; sent while enabled with {@link #nativeSetEventFlag}. */
    public static final int DATA_AVAILABLE = 1;
    /** Event type 2: the transmitter is empty; sent while enabled, and by a drain. */
    public static final int OUTPUT_BUFFER_EMPTY = 2;
    /** Event type 3: CTS changed; the state is its new level. */
    public static final int CTS = 3;
    /** Event type 4: DSR changed; the state is its new level. */
    public static final int DSR = 4;
    /** Event type 5: the ring indicator changed; the state is its new level. */
    public static final int RI = 5;
    /** Event type 6: carrier detect changed; the state is its new level. */
    public static final int CD = 6;
    /** Event type 7: the driver counted an overrun. */
    public static final int OVERRUN_ERROR = 7;
    /** Event type 8: the driver counted a parity error. */
    public static final int PARITY_ERROR = 8;
    /** Event type 9: the driver counted a framing error. */
    public static final int FRAMING_ERROR = 9;
    /** Event type 10: the driver counted a break. */
    public static final int BREAK_INTERRUPT = 10;

    /** Receives the monitor's events, on the thread that delivers them. */
    public interface EventListener {
        /**
         * Called for each event.
         *
         * @param type  the event type, 1 to 10 (11, line lost, where enabled)
         * @param state for a modem-line change its new level, else true
         */
        void serialEvent(int type, boolean state);
    }

    static void loadLibrary() {
        LibraryLoader.load(LIBRARY);
    }

    static {
        loadLibrary();
    }

    /** The port's descriptor: store what {@link #open} returns here; every call reads it. */
    public int fd;
    /** The process that opened the port, written by {@link #open}; its lock files name it. */
    public int pid;
    /** The handle of the port's running monitor, written by {@link #eventLoop}; 0 while none runs. */
    public int eis;
    /** Time limit of the read operations in milliseconds; negative for none. */
    public int timeout = -1;
    /** The speed in baud, written by an open that took over a port prepared by name. */
    public int speed;
    /** The data bits (5 to 8), written as {@link #speed} is. */
    public int dataBits;
    /** The stop bits (1 or 2), written as {@link #speed} is. */
    public int stopBits;
    /** The parity code (0 none, 1 odd, 2 even), written as {@link #speed} is. */
    public int parity;
    /** True until the monitor started by {@link #eventLoop} is registered; wait for false before enabling events. */
    public volatile boolean MonitorThreadLock = true;

    private volatile EventListener listener;

    /** A port object with no port yet; {@link #open} gives it one. */
    public VELKPort() {
    }

    /**
     * Sets the receiver of the monitor's events, replacing the one before.
     *
     * @param listener the receiver, or null for none
     */
    public void setEventListener(EventListener listener) {
        this.listener = listener;
    }

    /**
     * Called by the native event monitor, on its thread, and by
     * {@link #nativeDrain}, on the draining thread; passes the event to the
     * listener.
     *
     * @param type  the event type
     * @param state for a modem-line change its new level, else true
     * @return true; the library ignores the result
     */
    protected boolean sendEvent(int type, boolean state) {
        EventListener l = listener;
        if (l != null) {
            l.serialEvent(type, state);
        }
        return true;
    }

    // Bridge.

    /** Sets SIGIO to be ignored while its action is still the default: every port raises it. Once, before the first open. */
    public static native void Initialize();

    // Opening and closing.

    /**
     * Opens a device under its lock file in /var/lock, in raw 9600 8N1,
     * taking over a descriptor prepared by name, and records the process in
     * {@link #pid}.
     *
     * @param jstr the device's path
     * @return the descriptor, to be stored in {@link #fd}
     * @throws PortInUseException when it cannot be opened: "&lt;error&gt; in open"
     */
    public native int open(String jstr) throws PortInUseException;

    /**
     * Closes the port this object opened: puts back what the library changed
     * in the driver, ends the calls in flight (waiting up to 2 s), closes the
     * descriptor and removes the lock files. A second close does nothing.
     *
     * @param jstr the device's path (not null)
     */
    public native void nativeClose(String jstr);

    // By-name preparation, before any port object opens the device.

    /**
     * Prepares DSR by name: a later open takes the prepared descriptor over.
     *
     * @param jstr the device's path
     * @param flag the line's level
     * @return true when the line was set; false when the device cannot be locked, opened or configured
     */
    public static native boolean nativeStaticSetDSR(String jstr, boolean flag);

    /**
     * Prepares RTS by name, as {@link #nativeStaticSetDSR}.
     *
     * @param jstr the device's path
     * @param flag the line's level
     * @return true when the line was set
     */
    public static native boolean nativeStaticSetRTS(String jstr, boolean flag);

    /**
     * Prepares DTR by name, as {@link #nativeStaticSetDSR}.
     *
     * @param jstr the device's path
     * @param flag the line's level
     * @return true when the line was set
     */
    public static native boolean nativeStaticSetDTR(String jstr, boolean flag);

    /**
     * Prepares the serial parameters by name.
     *
     * @param jstr     the device's path
     * @param baudrate the speed in baud
     * @param dataBits 5 to 8
     * @param stopBits 1 or 2
     * @param parity   0 none, 1 odd, 2 even
     * @throws UnsupportedCommOperationException when the device or the settings are refused
     */
    public static native void nativeStaticSetSerialPortParams(String jstr, int baudrate, int dataBits,
            int stopBits, int parity) throws UnsupportedCommOperationException;

    /**
     * RTS of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsRTS(String jstr);

    /**
     * DSR of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsDSR(String jstr);

    /**
     * DTR of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsDTR(String jstr);

    /**
     * Carrier detect of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsCD(String jstr);

    /**
     * CTS of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsCTS(String jstr);

    /**
     * The ring indicator of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the line's level; false when the name was not prepared
     */
    public static native boolean nativeStaticIsRI(String jstr);

    /**
     * The speed of a port prepared by name.
     *
     * @param jstr the device's path
     * @return the speed in baud; -1 when the name was not prepared
     */
    public static native int nativeStaticGetBaudRate(String jstr);

    /**
     * The data bits of a port prepared by name.
     *
     * @param jstr the device's path
     * @return 5 to 8; -1 when the name was not prepared
     */
    public static native int nativeStaticGetDataBits(String jstr);

    /**
     * The parity of a port prepared by name.
     *
     * @param jstr the device's path
     * @return 0 none, 1 odd, 2 even; -1 when the name was not prepared
     */
    public static native int nativeStaticGetParity(String jstr);

    /**
     * The stop bits of a port prepared by name.
     *
     * @param jstr the device's path
     * @return 1 or 2; -1 when the name was not prepared
     */
    public static native int nativeStaticGetStopBits(String jstr);

    // Serial parameters: the setters answer true on failure.

    /**
     * Sets the line: any speed the driver can reach (a custom divisor or an
     * exact rate for one outside the standard table), data bits, stop bits
     * and parity. A rate the driver would not run within tolerance is refused
     * and the line left as it was.
     *
     * @param speed    the speed in baud
     * @param dataBits 5 to 8
     * @param stopBits 1 or 2
     * @param parity   0 none, 1 odd, 2 even
     * @return false when applied; true on any failure
     */
    public native boolean nativeSetSerialPortParams(int speed, int dataBits, int stopBits, int parity);

    /**
     * The parity of the line.
     *
     * @param fd the descriptor
     * @return 0 none, 1 odd, 2 even; -1 when the settings cannot be read
     */
    public native int nativeGetParity(int fd);

    /**
     * Writes the driver record's baud base (TIOCSSERIAL).
     *
     * @param BaudBase the baud base
     * @return false when written; true on failure
     */
    public native boolean nativeSetBaudBase(int BaudBase);

    /**
     * The driver record's baud base (TIOCGSERIAL).
     *
     * @return the baud base; -1 when the record cannot be read
     */
    public native int nativeGetBaudBase();

    /**
     * Writes the driver record's custom divisor.
     *
     * @param Divisor the divisor
     * @return false when written; true on failure
     */
    public native boolean nativeSetDivisor(int Divisor);

    /**
     * The driver record's custom divisor.
     *
     * @return the divisor; -1 when the record cannot be read
     */
    public native int nativeGetDivisor();

    // Modem lines: a driver that does not answer reads as all lines low.

    /**
     * DSR, an input.
     *
     * @return true when asserted
     */
    public native boolean isDSR();

    /**
     * Carrier detect, an input.
     *
     * @return true when asserted
     */
    public native boolean isCD();

    /**
     * CTS, an input.
     *
     * @return true when asserted
     */
    public native boolean isCTS();

    /**
     * The ring indicator, an input.
     *
     * @return true when asserted
     */
    public native boolean isRI();

    /**
     * RTS, an output.
     *
     * @return true when asserted
     */
    public native boolean isRTS();

    /**
     * DTR, an output.
     *
     * @return true when asserted
     */
    public native boolean isDTR();

    /**
     * Sets RTS; a refusal of the driver is not reported.
     *
     * @param state true to assert it
     */
    public native void setRTS(boolean state);

    /**
     * Writes the DSR bit (an input: a UART ignores it).
     *
     * @param state true to set it
     */
    public native void setDSR(boolean state);

    /**
     * Sets DTR; a refusal of the driver is not reported.
     *
     * @param state true to assert it
     */
    public native void setDTR(boolean state);

    // Flow control and control characters.

    /**
     * Sets the flow control.
     *
     * @param flowmode mode bits: 0 none, 1 or 2 RTS/CTS, 4 XON/XOFF in, 8 XON/XOFF out
     * @throws UnsupportedCommOperationException "flow control type not supported in setflowcontrol"
     */
    public native void setflowcontrol(int flowmode) throws UnsupportedCommOperationException;

    /**
     * The flow control as the line holds it.
     *
     * @param fd the descriptor
     * @return the mode bits
     */
    public native int nativeGetFlowControlMode(int fd);

    /**
     * The end-of-input character (VEOF).
     *
     * @return the character; -1 when the settings cannot be read
     */
    public native byte nativeGetEndOfInputChar();

    /**
     * Sets the end-of-input character.
     *
     * @param value the character
     * @return true when applied
     * @throws IOException when the settings cannot be read or applied
     */
    public native boolean nativeSetEndOfInputChar(byte value) throws IOException;

    /**
     * The parity-error character, which the library does not keep.
     *
     * @return 0
     */
    public native byte nativeGetParityErrorChar();

    /**
     * Not supported.
     *
     * @param value the character
     * @return false
     * @throws UnsupportedCommOperationException always
     */
    public native boolean nativeSetParityErrorChar(byte value) throws UnsupportedCommOperationException;

    // Timed reading: each waits at most "timeout" ms, in at most 20 waits.

    /**
     * Reads one byte within {@link #timeout}.
     *
     * @return the byte, 0 to 255; -1 when none came in time
     * @throws IOException when the read fails ("Input/output error in readByte" for a line gone)
     */
    public native int readByte() throws IOException;

    /**
     * Reads up to length bytes within {@link #timeout} milliseconds (negative:
     * no limit), in at most 20 waits: it may return fewer although time is
     * left. A timeout of 0 returns 0 at once, even with bytes waiting.
     *
     * @param jbarray where the bytes go
     * @param offset  the first position to fill
     * @param length  the most bytes to read
     * @return the bytes read, 0 to length
     * @throws IOException when the read fails; bytes stored before a hang-up are
     *                     answered first and the next read raises
     */
    public native int readArray(byte[] jbarray, int offset, int length) throws IOException;

    /**
     * Reads byte by byte, each within {@link #timeout}, until the two
     * terminator bytes come in a row or length bytes are stored.
     *
     * @param jbarray     where the bytes go
     * @param offset      the first position to fill
     * @param length      the most bytes to read
     * @param jterminator the two terminator bytes
     * @return 1 when it ended on the terminator or the length; 0 when a byte's wait ran out
     * @throws IOException when a read fails
     */
    public native int readTerminatedArray(byte[] jbarray, int offset, int length, byte[] jterminator)
            throws IOException;

    /**
     * The bytes waiting in the driver (FIONREAD).
     *
     * @return the count
     * @throws IOException when the driver does not answer
     */
    public native int nativeavailable() throws IOException;

    /**
     * Sets the terminal's own inter-character timer (VTIME) in whole tenths
     * of a second; the timed reads never consult it.
     *
     * @param vtime     milliseconds (below 100: no timer)
     * @param threshold not used
     * @param buffer    not used
     * @throws IOException when the settings cannot be read or applied
     */
    public native void NativeEnableReceiveTimeoutThreshold(int vtime, int threshold, int buffer)
            throws IOException;

    /**
     * The terminal's timer (VTIME).
     *
     * @return milliseconds, in steps of 100
     * @throws IOException when the settings cannot be read
     */
    public native int NativegetReceiveTimeout() throws IOException;

    /**
     * Whether the terminal's timer is set.
     *
     * @return true when VTIME is not 0
     * @throws IOException when the settings cannot be read
     */
    public native boolean NativeisReceiveTimeoutEnabled() throws IOException;

    // Writing, draining and break.

    /**
     * Writes one byte, the low 8 bits of ji.
     *
     * @param ji          the byte
     * @param interrupted not used
     * @throws IOException when the write fails
     */
    public native void writeByte(int ji, boolean interrupted) throws IOException;

    /**
     * Writes count bytes from jbarray[offset] on; returns once the driver took them all.
     *
     * @param jbarray     the bytes
     * @param offset      the first byte to send
     * @param count       the bytes to send
     * @param interrupted not used
     * @throws IOException when a write fails (bytes written before stay written)
     */
    public native void writeArray(byte[] jbarray, int offset, int count, boolean interrupted)
            throws IOException;

    /**
     * Waits until all output has left the port. Unless interrupted is true,
     * an enabled output-empty event (2) is then sent on the calling thread.
     *
     * @param interrupted true to send no event
     * @return false
     * @throws IOException when the drain fails (a line gone, whose bytes never left)
     */
    public native boolean nativeDrain(boolean interrupted) throws IOException;

    /**
     * Sends a break of duration / 250 units of the driver (each about a
     * quarter second); failures are not reported. {@link SerialLine#sendBreak}
     * takes milliseconds.
     *
     * @param duration milliseconds
     */
    public native void sendBreak(int duration);

    /**
     * Not implemented: the driver's buffers are not sized from Java.
     *
     * @param size not used
     */
    public native void setInputBufferSize(int size);

    /**
     * Not implemented.
     *
     * @return 1
     */
    public native int getInputBufferSize();

    /**
     * Not implemented: the driver's buffers are not sized from Java.
     *
     * @param size not used
     */
    public native void setOutputBufferSize(int size);

    /**
     * Not implemented.
     *
     * @return 1
     */
    public native int getOutputBufferSize();

    // Event monitor.

    /**
     * Enables or disables one event type in the record of the running monitor
     * of descriptor fd: data available (1) and output empty (2) are off until
     * enabled, the others on. Without a running monitor it writes
     * "nativeSetEventFlag !index" to standard error.
     *
     * @param fd    the descriptor
     * @param event the event type
     * @param flag  true to enable it
     */
    public native void nativeSetEventFlag(int fd, int event, boolean flag);

    /** Asks the port's monitor to end; it finishes its pass and {@link #eventLoop} returns. */
    public native void interruptEventLoop();

    /**
     * Runs the port's event monitor on the calling thread, calling
     * {@link #sendEvent} for each event, until {@link #interruptEventLoop} or
     * the port's close. Sets {@link #MonitorThreadLock} to false once registered.
     */
    public native void eventLoop();
}
