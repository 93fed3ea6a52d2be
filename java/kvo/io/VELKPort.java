package kvo.io;

import java.io.IOException;

/**
 * One serial port, as the native library sees it: the fields it reads and
 * writes, the callback through which its event monitor reports, and its
 * native methods. Callers call {@link #Initialize} before the first open,
 * store the result of {@link #open} in {@link #fd}, run {@link #eventLoop}
 * on a thread of its own, and call {@link #interruptEventLoop} before
 * {@link #nativeClose}.
 */
public class VELKPort {
    public static final String LIBRARY = "velkSerial-2.1-7pre19";

    /** Event type codes passed to {@link #sendEvent}. */
    public static final int DATA_AVAILABLE = 1, OUTPUT_BUFFER_EMPTY = 2, CTS = 3, DSR = 4,
            RI = 5, CD = 6, OVERRUN_ERROR = 7, PARITY_ERROR = 8, FRAMING_ERROR = 9, BREAK_INTERRUPT = 10;

    /** Receives the monitor's events, on the thread that delivers them. */
    public interface EventListener {
        void serialEvent(int type, boolean state);
    }

    static void loadLibrary() {
        LibraryLoader.load(LIBRARY);
    }

    static {
        loadLibrary();
    }

    // Fields the native library reads and writes by name.
    public int fd;
    public int pid;
    public int eis;
    /** Time limit of the read operations in milliseconds; negative for none. */
    public int timeout = -1;
    public int speed;
    public int dataBits;
    public int stopBits;
    public int parity;
    public volatile boolean MonitorThreadLock = true;

    private volatile EventListener listener;

    public void setEventListener(EventListener listener) {
        this.listener = listener;
    }

    /** Called by the native event monitor and by {@link #nativeDrain}. */
    protected boolean sendEvent(int type, boolean state) {
        EventListener l = listener;
        if (l != null) {
            l.serialEvent(type, state);
        }
        return true;
    }

    // Bridge.
    public static native void Initialize();

    // Opening and closing.
    public native int open(String jstr) throws PortInUseException;

    public native void nativeClose(String jstr);

    // By-name preparation, before any port object opens the device.
    public static native boolean nativeStaticSetDSR(String jstr, boolean flag);

    public static native boolean nativeStaticSetRTS(String jstr, boolean flag);

    public static native boolean nativeStaticSetDTR(String jstr, boolean flag);

    public static native void nativeStaticSetSerialPortParams(String jstr, int baudrate, int dataBits,
            int stopBits, int parity) throws UnsupportedCommOperationException;

    public static native boolean nativeStaticIsRTS(String jstr);

    public static native boolean nativeStaticIsDSR(String jstr);

    public static native boolean nativeStaticIsDTR(String jstr);

    public static native boolean nativeStaticIsCD(String jstr);

    public static native boolean nativeStaticIsCTS(String jstr);

    public static native boolean nativeStaticIsRI(String jstr);

    public static native int nativeStaticGetBaudRate(String jstr);

    public static native int nativeStaticGetDataBits(String jstr);

    public static native int nativeStaticGetParity(String jstr);

    public static native int nativeStaticGetStopBits(String jstr);

    // Serial parameters: the setters answer true on failure.
    public native boolean nativeSetSerialPortParams(int speed, int dataBits, int stopBits, int parity);

    public native int nativeGetParity(int fd);

    public native boolean nativeSetBaudBase(int BaudBase);

    public native int nativeGetBaudBase();

    public native boolean nativeSetDivisor(int Divisor);

    public native int nativeGetDivisor();

    // Modem lines.
    public native boolean isDSR();

    public native boolean isCD();

    public native boolean isCTS();

    public native boolean isRI();

    public native boolean isRTS();

    public native boolean isDTR();

    public native void setRTS(boolean state);

    public native void setDSR(boolean state);

    public native void setDTR(boolean state);

    // Flow control and control characters.
    public native void setflowcontrol(int flowmode) throws UnsupportedCommOperationException;

    public native int nativeGetFlowControlMode(int fd);

    public native byte nativeGetEndOfInputChar();

    public native boolean nativeSetEndOfInputChar(byte value) throws IOException;

    public native byte nativeGetParityErrorChar();

    public native boolean nativeSetParityErrorChar(byte value) throws UnsupportedCommOperationException;

    // Timed reading.
    public native int readByte() throws IOException;

    public native int readArray(byte[] jbarray, int offset, int length) throws IOException;

    public native int readTerminatedArray(byte[] jbarray, int offset, int length, byte[] jterminator)
            throws IOException;

    public native int nativeavailable() throws IOException;

    public native void NativeEnableReceiveTimeoutThreshold(int vtime, int threshold, int buffer)
            throws IOException;

    public native int NativegetReceiveTimeout() throws IOException;

    public native boolean NativeisReceiveTimeoutEnabled() throws IOException;

    // Writing, draining and break.
    public native void writeByte(int ji, boolean interrupted) throws IOException;

    public native void writeArray(byte[] jbarray, int offset, int count, boolean interrupted)
            throws IOException;

    public native boolean nativeDrain(boolean interrupted) throws IOException;

    public native void sendBreak(int duration);

    public native void setInputBufferSize(int size);

    public native int getInputBufferSize();

    public native void setOutputBufferSize(int size);

    public native int getOutputBufferSize();

    // Event monitor.
    public native void nativeSetEventFlag(int fd, int event, boolean flag);

    public native void interruptEventLoop();

    /** Runs the port's event monitor on the calling thread until interrupted. */
    public native void eventLoop();
}
