package kvo.settings;

import static kvo.settings.Ports.*;
import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

import kvo.io.VELKPort;
import kvo.sim.OpenPortFixture;
import kvo.sim.Pty;

/**
 * A plain pty: a terminal without a serial driver behind it. It answers
 * ENOTTY to modem-line and driver-record requests and drops PARENB.
 */
class PtyLineTest extends OpenPortFixture<Pty> {
    PtyLineTest() {
        super("/dev/ttyS_pty", Pty::open);
    }

    @Test
    void oddParityWithoutParenbReadsAsNone() throws Exception {
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 1));
        String listing = stty(path, "-a");
        assertFalse(sttyFlag(listing, "parenb"));
        assertTrue(sttyFlag(listing, "parodd"));
        assertEquals(0, port.nativeGetParity(port.fd));
    }

    @Test
    void twoStopBitsAndSpeedReachTheTerminal() throws Exception {
        assertFalse(port.nativeSetSerialPortParams(19200, 8, 2, 0));
        String listing = stty(path, "-a");
        assertTrue(listing.startsWith("speed 19200 baud;"), listing);
        assertTrue(sttyFlag(listing, "cstopb"));
    }

    @Test
    void noDriverRecord() {
        assertEquals(-1, port.nativeGetBaudBase());
        assertEquals(-1, port.nativeGetDivisor());
        assertTrue(port.nativeSetBaudBase(115200));
        assertTrue(port.nativeSetDivisor(1));
        assertFalse(port.nativeSetSerialPortParams(38400, 8, 1, 0));
    }

    /** Without a driver record a rate without a code is set exactly, through termios2. */
    @Test
    void customSpeedIsTheExactRate() {
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertEquals(500, device.outputRate());
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        assertEquals(9600, device.outputRate());
    }

    @Test
    void modemLinesReadLowAndSettersAreHarmless() {
        port.setRTS(true);
        port.setDTR(true);
        port.setDSR(true);
        assertFalse(port.isDSR());
        assertFalse(port.isCD());
        assertFalse(port.isCTS());
        assertFalse(port.isRI());
        assertFalse(port.isRTS());
        assertFalse(port.isDTR());
    }
}
