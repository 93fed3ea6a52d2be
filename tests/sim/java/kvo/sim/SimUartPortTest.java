package kvo.sim;

import static kvo.sim.Errno.EIO;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import kvo.io.PortInUseException;
import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;
import org.junit.jupiter.api.Test;

/** The shipped library's own calls reach the simulator, and only for its device. */
class SimUartPortTest {
    private static final int CBAUD = 0x100f, B9600 = 0xd, CSIZE = 0x30, CS8 = 0x30, CREAD = 0x80, PARENB = 0x100;

    @Test
    void aPortLifeCycleRunsOnTheSimulatedDevice() throws PortInUseException {
        try (SimUart uart = SimUart.open("/dev/ttyUSB3")) {
            VELKPort port = OpenPort.port(uart.path());
            assertEquals(1, uart.openDescriptors());
            int cflag = uart.cflag();
            assertEquals(B9600, cflag & CBAUD);
            assertEquals(CS8 | CREAD, cflag & (CSIZE | CREAD | PARENB));

            port.setRTS(true);
            uart.setInputLines(SimUart.CTS);
            assertEquals(SimUart.RTS | SimUart.CTS, uart.lines());
            assertTrue(port.isCTS());
            assertTrue(uart.calls("TIOCMGET") >= 2);

            port.nativeClose(uart.path());
            assertEquals(0, uart.openDescriptors());
            assertEquals(1, uart.calls("close"));
        }
    }

    @Test
    void aPlainPtyBesideItIsLeftAlone() throws PortInUseException, UnsupportedCommOperationException {
        try (SimUart uart = SimUart.open("/dev/ttyUSB4"); Pty plain = Pty.open("/dev/ttyUSB5")) {
            uart.refuse("tcsetattr", EIO);
            uart.refuse("TIOCMGET", EIO);
            VELKPort port = OpenPort.port(plain.path());
            port.setflowcontrol(12);
            assertEquals(12, port.nativeGetFlowControlMode(port.fd));
            assertFalse(port.isCTS(), "a pty has no modem lines");
            port.nativeClose(plain.path());
            assertEquals(0, uart.calls("tcsetattr"));
            assertEquals(0, uart.calls("TIOCMGET"));
            assertEquals(0, uart.calls("open"));
        }
    }
}
