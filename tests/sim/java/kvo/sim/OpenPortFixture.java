package kvo.sim;

import java.util.function.Function;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * Each test gets a fresh device at path and a port object opened on it, as
 * an OpenPort; after the test the port in "port" then (a test may have
 * reopened it) and the device are closed.
 */
public abstract class OpenPortFixture<D extends Pty> {
    protected final String path;
    private final Function<String, D> create;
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

    @AfterEach
    protected final void closePortAndDevice() {
        port.nativeClose(path);
        device.close();
    }
}
