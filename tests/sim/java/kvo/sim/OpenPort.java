package kvo.sim;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * A device for a test, a plain pty or a simulated UART, and a port object
 * opened on it: the set-up the tests that drive a port share. close() closes
 * the port, then the device.
 */
public final class OpenPort<D extends Pty> implements AutoCloseable {
    public final D device;
    public final VELKPort port;
    private boolean hungUp;

    static {
        VELKPort.Initialize();
    }

    private OpenPort(D device, VELKPort port) {
        this.device = device;
        this.port = port;
    }

    /** A simulated UART at path (a link in the test's private /dev) and a port opened on it. */
    public static OpenPort<SimUart> simUart(String path) throws PortInUseException {
        return on(SimUart.open(path));
    }

    /** A plain pty, linked at path unless path is null, and a port opened on it. */
    public static OpenPort<Pty> pty(String path) throws PortInUseException {
        return on(Pty.open(path));
    }

    /** A port opened on device; when the open fails the device is closed again. */
    public static <D extends Pty> OpenPort<D> on(D device) throws PortInUseException {
        try {
            return new OpenPort<>(device, port(device.path()));
        } catch (PortInUseException | RuntimeException e) {
            device.close();
            throw e;
        }
    }

    /** A port object opened on path, with its descriptor stored in "fd". */
    public static VELKPort port(String path) throws PortInUseException {
        VELKPort port = new VELKPort();
        port.fd = port.open(path);
        return port;
    }

    /** Opens path on port, its descriptor stored in "fd", and answers what the open wrote to standard error. */
    public static String openedWithItsStderr(VELKPort port, String path) {
        return Capture.of(2, () -> {
            try {
                port.fd = port.open(path);
            } catch (PortInUseException e) {
                throw new AssertionError("open " + path, e);
            }
        });
    }

    /** The path the port was opened on. */
    public String path() {
        return device.path();
    }

    /** The far end hangs up now: the device closes, and close() then closes only the port. */
    public void hangUp() {
        device.close();
        hungUp = true;
    }

    @Override
    public void close() {
        port.nativeClose(device.path());
        if (!hungUp) {
            device.close();
        }
    }
}
