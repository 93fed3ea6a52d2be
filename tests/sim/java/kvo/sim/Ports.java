package kvo.sim;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.locks.LockSupport;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * The helpers the tests share: ports that close themselves, monitors started
 * and stopped with every wait bounded, port objects on descriptors that are
 * not open, and lock files.
 */
public final class Ports {
    // c_cflag bits of Linux termios, as the tests read them back from the simulated UART.
    public static final int CBAUD = 0x100f, CSIZE = 0x30, CS5 = 0x00, CS6 = 0x10, CS7 = 0x20, CS8 = 0x30,
            CSTOPB = 0x40, PARENB = 0x100, PARODD = 0x200;
    public static final int B0 = 0, B38400 = 0xf, B9600 = 0xd, BOTHER = 0x1000;
    /** The driver record's speed field, and its custom-divisor value. */
    public static final int ASYNC_SPD_MASK = 0x1030, ASYNC_SPD_CUST = 0x0030;

    private Ports() {}

    static {
        VELKPort.Initialize();
    }

    /** A port object holding a descriptor number that is not open. */
    public static VELKPort withClosedDescriptor() {
        VELKPort port = new VELKPort();
        port.fd = 4000;
        return port;
    }

    /** Takes over and closes whatever a by-name setter left recorded for path. */
    public static void discardPrepared(String path) {
        try {
            OpenPort.port(path).nativeClose(path);
        } catch (PortInUseException e) {
            // nothing recorded, and the device is gone
        }
    }

    public static Path lockFile(String devicePath) {
        return Paths.get("/var/lock", "LCK.." + Paths.get(devicePath).getFileName());
    }

    /** Locks devicePath for another living process (this JVM's parent). */
    public static void lockForOtherProcess(String devicePath) throws IOException {
        long other = ProcessHandle.current().parent().orElseThrow().pid();
        Namespace.writeLock(devicePath, Namespace.lockText(other));
    }

    /** How long anything that should happen at once may take before a test fails. */
    public static final long PATIENCE_MS = Deadline.PATIENCE_MS;

    /** An open port that closes itself, stopping its monitor first if one runs. */
    public static final class Open implements AutoCloseable {
        public final VELKPort port;
        private final String path;
        private Thread monitor;
        private boolean closed;

        public Open(String path) throws PortInUseException {
            this.path = path;
            this.port = OpenPort.port(path);
        }

        public Thread startMonitor() {
            monitor = Ports.startMonitor(port);
            return monitor;
        }

        public void stopMonitor() throws InterruptedException {
            if (monitor != null && monitor.isAlive()) {
                Ports.stopMonitor(port, monitor);
            }
        }

        /** Closes the port now, a running monitor or not. */
        public void closeNow() {
            if (!closed) {
                port.nativeClose(path);
                closed = true;
            }
        }

        @Override
        public void close() throws InterruptedException {
            try {
                stopMonitor();
            } finally {
                closeNow();
            }
        }
    }

    /** A port object that was never opened, with "fd" set to fd. */
    public static VELKPort withDescriptor(int fd) {
        VELKPort port = new VELKPort();
        port.fd = fd;
        port.timeout = 50;
        return port;
    }

    /**
     * Starts port's monitor on a thread of its own; returns once it has
     * registered, or once it has ended at once for want of a port.
     */
    public static Thread startMonitor(VELKPort port) {
        Thread monitor = new Thread(port::eventLoop, "monitor-" + port.fd);
        monitor.setDaemon(true);
        startAndAwaitRegistration(port, monitor);
        return monitor;
    }

    /**
     * Starts monitor, a thread that runs port's eventLoop; returns once the
     * loop has registered (it clears "MonitorThreadLock"), or once it has
     * ended at once for want of a port.
     */
    public static void startAndAwaitRegistration(VELKPort port, Thread monitor) {
        port.MonitorThreadLock = true;
        monitor.start();
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (port.MonitorThreadLock) {
            assertTrue(deadline.pending(), "the monitor did not register");
            assertTrue(monitor.isAlive() || !port.MonitorThreadLock, "the monitor ended before it registered");
            LockSupport.parkNanos(200_000);
        }
    }

    /** Asks the monitor to end and waits for it. */
    public static void stopMonitor(VELKPort port, Thread monitor) throws InterruptedException {
        port.interruptEventLoop();
        monitor.join(PATIENCE_MS);
        assertFalse(monitor.isAlive(), "the monitor did not end after interruptEventLoop");
    }
}
