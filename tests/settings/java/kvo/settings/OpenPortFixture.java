package kvo.settings;

import java.util.function.Function;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Pty;

/** Each test gets a fresh device at path and a port object opened on it. */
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
    void openPort() throws PortInUseException {
        device = create.apply(path);
        port = Ports.open(path);
    }

    @AfterEach
    void closePort() {
        port.nativeClose(path);
        device.close();
    }
}
