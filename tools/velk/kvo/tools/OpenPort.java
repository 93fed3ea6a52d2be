package kvo.tools;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * A port opened through the library, with its event monitor while one runs.
 * Closing stops the monitor first, as the library expects, then closes the
 * descriptor and removes the lock file.
 */
final class OpenPort implements AutoCloseable {
    private static final long MONITOR_START_MS = 5000;
    private static boolean initialised;

    final String device;
    final VELKPort port = new VELKPort();
    private volatile Thread monitor;
    private boolean open;

    private OpenPort(String device) {
        this.device = device;
    }

    /** Opens the device, or throws the one line that says why it cannot be opened. */
    static OpenPort open(String device) {
        initialise();
        OpenPort opened = new OpenPort(device);
        try {
            opened.port.fd = opened.port.open(device);
        } catch (PortInUseException e) {
            throw Device.refused(device, e.getMessage());
        }
        if (opened.port.fd <= 0) {
            throw new VelkException("cannot open " + device + ": the library returned no descriptor");
        }
        opened.open = true;
        return opened;
    }

    /**
     * The SIGIO set-up that must come before the process's first open, by
     * name as well: the library's descriptors deliver SIGIO to the process.
     */
    static synchronized void initialise() {
        if (!initialised) {
            VELKPort.Initialize();
            initialised = true;
        }
    }

    int fd() {
        return port.fd;
    }

    /** Runs the event monitor on a thread of its own; returns once it has published its record. */
    synchronized void startMonitor(VELKPort.EventListener listener) throws InterruptedException {
        port.setEventListener(listener);
        monitor = new Thread(port::eventLoop, "velk-monitor");
        monitor.setDaemon(true);
        monitor.start();
        long deadline = System.currentTimeMillis() + MONITOR_START_MS;
        while (port.MonitorThreadLock) {
            if (!monitor.isAlive() || System.currentTimeMillis() > deadline) {
                monitor = null;
                throw new VelkException("the event monitor of " + device + " did not start");
            }
            Thread.sleep(1);
        }
    }

    boolean monitorRunning() {
        Thread m = monitor;
        return m != null && m.isAlive();
    }

    /** Waits until the monitor ends, which it does only when asked or when it could not start. */
    void awaitMonitor() throws InterruptedException {
        Thread m = monitor;
        if (m != null) {
            m.join();
        }
    }

    void enable(int event, boolean enabled) {
        port.nativeSetEventFlag(port.fd, event, enabled);
    }

    /** Asks the monitor to end and waits for it; true when it ended. */
    synchronized boolean stopMonitor() throws InterruptedException {
        if (monitor == null) {
            return true;
        }
        Thread m = monitor;
        monitor = null;
        if (m.isAlive()) {
            port.interruptEventLoop();
            m.join(MONITOR_START_MS);
        }
        return !m.isAlive();
    }

    /** Reads up to {@code length} bytes under the port's time limit of {@code timeoutMs}. */
    byte[] read(int length, int timeoutMs) throws java.io.IOException {
        port.timeout = timeoutMs;
        byte[] buffer = new byte[length];
        int count = port.readArray(buffer, 0, length);
        return java.util.Arrays.copyOf(buffer, count);
    }

    void write(byte[] bytes) throws java.io.IOException {
        port.writeArray(bytes, 0, bytes.length, false);
    }

    /** The six modem lines, as "DTR on  RTS on  CTS off ...". */
    String lineStates() {
        return String.format("DTR %s  RTS %s  CTS %s  DSR %s  CD %s  RI %s", onOff(port.isDTR()), onOff(port.isRTS()),
                onOff(port.isCTS()), onOff(port.isDSR()), onOff(port.isCD()), onOff(port.isRI()));
    }

    @Override
    public synchronized void close() {
        if (!open) {
            return;
        }
        open = false;
        try {
            stopMonitor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        port.nativeClose(device);
    }

    /** A readable name for an event type code of sendEvent. */
    static String eventName(int type) {
        switch (type) {
            case VELKPort.DATA_AVAILABLE: return "data available";
            case VELKPort.OUTPUT_BUFFER_EMPTY: return "output empty";
            case VELKPort.CTS: return "CTS";
            case VELKPort.DSR: return "DSR";
            case VELKPort.RI: return "RI";
            case VELKPort.CD: return "CD";
            case VELKPort.OVERRUN_ERROR: return "overrun error";
            case VELKPort.PARITY_ERROR: return "parity error";
            case VELKPort.FRAMING_ERROR: return "framing error";
            case VELKPort.BREAK_INTERRUPT: return "break";
            default: return "event " + type;
        }
    }

    static String onOff(boolean state) {
        return state ? "on" : "off";
    }
}
