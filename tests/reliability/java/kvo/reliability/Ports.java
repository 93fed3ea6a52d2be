package kvo.reliability;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.locks.LockSupport;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPort;

/** Opening ports and running their monitors, with every wait bounded. */
final class Ports {
    /** How long anything that should happen at once may take before a test fails. */
    static final long PATIENCE_MS = 10_000;

    static {
        VELKPort.Initialize();
    }

    private Ports() {}

    /** An open port that closes itself, stopping its monitor first if one runs. */
    static final class Open implements AutoCloseable {
        final VELKPort port;
        private final String path;
        private Thread monitor;
        private boolean closed;

        Open(String path) throws PortInUseException {
            this.path = path;
            this.port = OpenPort.port(path);
        }

        Thread startMonitor() {
            monitor = Ports.startMonitor(port);
            return monitor;
        }

        void stopMonitor() throws InterruptedException {
            if (monitor != null && monitor.isAlive()) {
                Ports.stopMonitor(port, monitor);
            }
        }

        /** Closes the port now, a running monitor or not. */
        void closeNow() {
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
    static VELKPort withDescriptor(int fd) {
        VELKPort port = new VELKPort();
        port.fd = fd;
        port.timeout = 50;
        return port;
    }

    /**
     * Starts port's monitor on a thread of its own; returns once it has
     * registered, or once it has ended at once for want of a port.
     */
    static Thread startMonitor(VELKPort port) {
        port.MonitorThreadLock = true;
        Thread monitor = new Thread(port::eventLoop, "monitor-" + port.fd);
        monitor.setDaemon(true);
        monitor.start();
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (port.MonitorThreadLock) {
            assertTrue(deadline.pending(), "the monitor did not register");
            assertTrue(monitor.isAlive() || !port.MonitorThreadLock, "the monitor ended before it registered");
            LockSupport.parkNanos(200_000);
        }
        return monitor;
    }

    /** Asks the monitor to end and waits for it. */
    static void stopMonitor(VELKPort port, Thread monitor) throws InterruptedException {
        port.interruptEventLoop();
        monitor.join(PATIENCE_MS);
        assertFalse(monitor.isAlive(), "the monitor did not end after interruptEventLoop");
    }
}
