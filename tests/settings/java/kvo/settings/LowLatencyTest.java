package kvo.settings;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.SimUart;

/**
 * The driver record's low-latency flag: set while a port is open on a driver
 * that acts on it (ftdi_sio), put back as found when the port closes, never
 * touched elsewhere.
 */
class LowLatencyTest {
    private static final String PATH = "/dev/ttyUSB_latency";
    private static final int ASYNC_LOW_LATENCY = 0x2000, ASYNC_SKIP_TEST = 0x40;

    private final SimUart uart = SimUart.open(PATH);
    private VELKPort port;

    @AfterEach
    void closePortAndDevice() {
        if (port != null) {
            port.nativeClose(PATH);  // a second close touches nothing
        }
        uart.close();
    }

    private boolean lowLatency() {
        return (uart.serialFlags() & ASYNC_LOW_LATENCY) != 0;
    }

    @Test
    void theFlagIsSetWhileOpenOnFtdiAndClearedAtClose() throws Exception {
        uart.setDriver("ftdi_sio");
        uart.setSerialFlags(ASYNC_SKIP_TEST);
        port = OpenPort.port(PATH);
        assertEquals(ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY, uart.serialFlags());
        // A custom divisor and its undoing keep the flag while the port is open.
        uart.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        assertTrue(lowLatency());
        port.nativeClose(PATH);
        assertEquals(ASYNC_SKIP_TEST, uart.serialFlags());
    }

    /** A flag that was on already (an administrator's) stays on after close. */
    @Test
    void aFlagFoundOnStaysOn() throws Exception {
        uart.setDriver("ftdi_sio");
        uart.setSerialFlags(ASYNC_LOW_LATENCY);
        int writes = uart.calls("TIOCSSERIAL");
        port = OpenPort.port(PATH);
        port.nativeClose(PATH);
        assertTrue(lowLatency());
        assertEquals(writes, uart.calls("TIOCSSERIAL"));
    }

    /** The 8250 keeps the flag without acting on it, cdc_acm and cp210x drop it, a pty has no record. */
    @ParameterizedTest
    @ValueSource(strings = {"serial8250", "cdc_acm", "cp210x", ""})
    void otherDriversAreLeftAlone(String driver) throws Exception {
        if (!driver.isEmpty()) {
            uart.setDriver(driver);
        }
        port = OpenPort.port(PATH);
        assertFalse(lowLatency());
        port.nativeClose(PATH);
        assertEquals(0, uart.calls("TIOCSSERIAL"));
    }

    /** The flag set on a descriptor prepared by name goes when the port that took it over closes. */
    @Test
    void aPreparedPortKeepsTheFlagUntilItsPortCloses() throws Exception {
        uart.setDriver("ftdi_sio");
        VELKPort.nativeStaticSetSerialPortParams(PATH, 19200, 8, 1, 0);
        assertTrue(lowLatency());
        port = OpenPort.port(PATH);
        assertTrue(lowLatency());
        port.nativeClose(PATH);
        assertFalse(lowLatency());
    }

    /** A driver that refuses the record write leaves nothing to undo, and the port opens all the same. */
    @Test
    void aRefusedWriteStillOpens() throws Exception {
        uart.setDriver("ftdi_sio");
        uart.refuse("TIOCSSERIAL", kvo.sim.Errno.EPERM);
        port = OpenPort.port(PATH);
        assertTrue(port.fd > 0);
        uart.allow("TIOCSSERIAL");
        port.nativeClose(PATH);
        assertFalse(lowLatency());
        assertEquals(1, uart.calls("TIOCSSERIAL"));
    }
}
