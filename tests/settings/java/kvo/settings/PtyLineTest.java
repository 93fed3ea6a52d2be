package kvo.settings;

import static kvo.sim.Ports.*;
import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.sim.OpenPortFixture;
import kvo.sim.Pty;
import kvo.sim.Stty;

/**
 * A plain pty: a terminal without a serial driver behind it. It answers
 * ENOTTY to modem-line and driver-record requests and drops PARENB.
 */
class PtyLineTest extends OpenPortFixture<Pty> {
    PtyLineTest() {
        super("/dev/ttyS_pty", Pty::open);
    }

    /** PARODD without PARENB, as stty leaves it, reads as no parity. */
    @Test
    void oddParityWithoutParenbReadsAsNone() throws Exception {
        Stty.run(path, "parodd", "-parenb");
        assertTrue(Stty.shows(Stty.run(path, "-a"), "parodd"));
        assertEquals(0, port.nativeGetParity(port.fd));
    }

    @Test
    void twoStopBitsAndSpeedReachTheTerminal() throws Exception {
        assertFalse(port.nativeSetSerialPortParams(19200, 8, 2, 0));
        String listing = Stty.run(path, "-a");
        assertTrue(listing.startsWith("speed 19200 baud;"), listing);
        assertTrue(Stty.shows(listing, "cstopb"));
    }

    @Test
    void aPtyHasNoDriverRecordAndStillTakesStandardRates() {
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

    /**
     * A pty forces eight data bits and no parity. 7E1 is refused on every route (speed code,
     * exact rate), and the line keeps the settings it had: 19200 8N2.
     */
    @ParameterizedTest
    @ValueSource(ints = {9600, 31250, 250000})
    void aCharacterFormatTheLineDropsIsRefused(int rate) throws Exception {
        assertFalse(port.nativeSetSerialPortParams(19200, 8, 2, 0));
        assertTrue(port.nativeSetSerialPortParams(rate, 7, 1, 2), rate + " 7E1 reported as taken");
        String listing = Stty.run(path, "-a");
        assertTrue(listing.startsWith("speed 19200 baud;"), listing);
        assertTrue(Stty.shows(listing, "cs8"));
        assertTrue(Stty.shows(listing, "cstopb"));
        assertFalse(Stty.shows(listing, "parenb"));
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
