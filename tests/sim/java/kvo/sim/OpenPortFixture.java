package kvo.sim;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * Each test gets a fresh device and a port object opened on it, as an
 * OpenPort: a simulated UART or pty linked at path, or a pty with no link
 * when path is null. After the test the monitors started through the fixture
 * are stopped, then the port in "port" (a test may have reopened it) and the
 * device are closed.
 */
public abstract class OpenPortFixture<D extends Pty> {
    protected final String path;
    private final Function<String, D> create;
    private final List<Monitor> monitors = new ArrayList<>();
    private boolean hungUp;
    protected D device;
    protected VELKPort port;

    protected OpenPortFixture(String path, Function<String, D> create) {
        this.path = path;
        this.create = create;
    }

    @BeforeEach
    protected final void openDeviceAndPort() throws PortInUseException {
        OpenPort<D> open = OpenPort.on(create.apply(path));
        device = open.device;
        port = open.port;
    }

    /** Starts the monitor of p (a port object of this test); it is stopped after the test. */
    protected final Monitor startMonitor(VELKPort p) {
        return stopAfterTest(Monitor.start(p));
    }

    /** Stops monitor after the test, before the port is closed. */
    protected final Monitor stopAfterTest(Monitor monitor) {
        monitors.add(monitor);
        return monitor;
    }

    /** The far end hangs up now: the device closes, and after the test only the port is closed. */
    protected final void hangUp() {
        device.close();
        hungUp = true;
    }

    @AfterEach
    protected final void closePortAndDevice() throws InterruptedException {
        try {
            for (Monitor monitor : monitors) {
                monitor.close();
            }
        } finally {
            port.nativeClose(device.path());
            if (!hungUp) {
                device.close();
            }
        }
    }
}
