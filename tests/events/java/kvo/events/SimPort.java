package kvo.events;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.SimUart;

/** A simulated UART and a port object opened on it. */
public final class SimPort implements AutoCloseable {
    public final SimUart uart;
    public final VELKPort port;
    private final String path;

    static {
        VELKPort.Initialize();
    }

    private SimPort(SimUart uart, VELKPort port, String path) {
        this.uart = uart;
        this.port = port;
        this.path = path;
    }

    public static SimPort open(String path) throws PortInUseException {
        SimUart uart = SimUart.open(path);
        try {
            VELKPort port = new VELKPort();
            port.fd = port.open(path);
            return new SimPort(uart, port, path);
        } catch (PortInUseException | RuntimeException e) {
            uart.close();
            throw e;
        }
    }

    /** Closes the port and the device. */
    @Override
    public void close() {
        port.nativeClose(path);
        uart.close();
    }
}
