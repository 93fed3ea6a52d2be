package kvo.settings;

import static kvo.sim.Ports.*;
import static kvo.sim.Errno.EPERM;
import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.PortInUseException;
import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.OpenPortFixture;
import kvo.sim.SimUart;
import kvo.sim.SimUart.CustomSpeeds;

/**
 * How a rate in baud reaches each kind of driver (speed code, custom divisor,
 * exact termios2 rate), the rate read back, refusal beyond the tolerance, and
 * the custom-divisor state the library undoes.
 */
class LineRateTest extends OpenPortFixture<SimUart> {
    private static final int ASYNC_SPD_HI = 0x0010, ASYNC_SKIP_TEST = 0x0040;

    LineRateTest() {
        super("/dev/ttyS_rate", SimUart::open);
    }

    private void closeAndReopen() throws PortInUseException {
        port.nativeClose(path);
        port = OpenPort.port(path);
    }

    private void assertRecord(int spdFlags, int divisor) {
        assertEquals(spdFlags, device.serialFlags() & ASYNC_SPD_MASK, "speed field of the driver record");
        assertEquals(divisor, device.customDivisor(), "divisor");
    }

    // ---- raw rates that are also the numbers of speed codes ------------------------

    /** 13 is the number of B9600, 15 of B38400, 4097 of B57600, 4098 of B115200, 4100 of B460800. */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "DIVISOR_ONLY, 13, 0xf, 8862, 38400", "DIVISOR_ONLY, 15, 0xf, 7680, 38400",
        "DIVISOR_ONLY, 4097, 0xf, 28, 38400", "DIVISOR_ONLY, 4098, 0xf, 28, 38400",
        "DIVISOR_ONLY, 4100, 0xf, 28, 38400",
        "UART, 13, 0x1000, 0, 13", "UART, 4097, 0x1000, 0, 4097", "UART, 4100, 0x1000, 0, 4100",
        "IGNORES_RECORD, 13, 0x1000, 0, 13", "IGNORES_RECORD, 15, 0x1000, 0, 15",
        "IGNORES_RECORD, 4097, 0x1000, 0, 4097", "IGNORES_RECORD, 4098, 0x1000, 0, 4098",
        "IGNORES_RECORD, 4100, 0x1000, 0, 4100",
    })
    void rawRateIsNeverTheCodeOfTheSameNumber(CustomSpeeds driver, int rate, String code, int divisor, int termiosRate) {
        device.setCustomSpeeds(driver);
        assertFalse(port.nativeSetSerialPortParams(rate, 8, 1, 0));
        assertEquals(Integer.decode(code), device.cflag() & CBAUD);
        assertEquals(divisor, device.customDivisor());
        assertEquals(termiosRate, device.outputRate());
    }

    // ---- the library's custom divisor is undone ------------------------------------
    // On a driver that takes no exact rates, the only one where the library sets a divisor.

    @ParameterizedTest
    @ValueSource(ints = {9600, 38400, 115200, 50})
    void aStandardRateUndoesTheCustomDivisor(int standard) {
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertRecord(ASYNC_SPD_CUST, 230);
        assertFalse(port.nativeSetSerialPortParams(standard, 8, 1, 0));
        assertRecord(0, 0);
    }

    @Test
    void closeUndoesTheCustomDivisor() throws Exception {
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        device.setSerialFlags(ASYNC_SKIP_TEST);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertFalse(port.nativeSetSerialPortParams(1200, 8, 1, 0));
        assertFalse(port.nativeSetSerialPortParams(14400, 8, 1, 0));
        assertRecord(ASYNC_SPD_CUST, 8);
        closeAndReopen();
        assertRecord(0, 0);
        assertEquals(ASYNC_SKIP_TEST, device.serialFlags());
    }

    /** The reproduction: 500, then 9600, then close left the flag with divisor 230. */
    @Test
    void customSpeedDoesNotOutliveThePort() throws Exception {
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        closeAndReopen();
        assertRecord(0, 0);
    }

    /** The state follows the descriptor from a by-name setter into the port that opens it. */
    @Test
    void aCustomSpeedSetByNameIsUndoneWhenThePortCloses() throws Exception {
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        port.nativeClose(path);
        VELKPort.nativeStaticSetSerialPortParams(path, 500, 8, 1, 0);
        assertRecord(ASYNC_SPD_CUST, 230);
        port = OpenPort.port(path);
        assertEquals(501, port.speed);
        closeAndReopen();
        assertRecord(0, 0);
    }

    @Test
    void anAdministratorsCustomSpeedIsLeftAlone() throws Exception {
        device.setSerialFlags(ASYNC_SPD_CUST);
        device.setCustomDivisor(7);
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        assertRecord(ASYNC_SPD_CUST, 7);
        // Refused (divisor 1 would run at 115200): the record goes back to the administrator's.
        assertTrue(port.nativeSetSerialPortParams(125000, 8, 1, 0));
        assertRecord(ASYNC_SPD_CUST, 7);
        closeAndReopen();
        assertRecord(ASYNC_SPD_CUST, 7);
    }

    /** The library's own divisor goes, and what the administrator had comes back. */
    @ParameterizedTest
    @CsvSource({"0x30, 7", "0x10, 0"})
    void theAdministratorsRecordComesBack(String spdFlags, int divisor) throws Exception {
        int flags = Integer.decode(spdFlags);
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        device.setSerialFlags(flags);
        device.setCustomDivisor(divisor);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertRecord(ASYNC_SPD_CUST, 230);
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        assertRecord(flags, divisor);
        assertFalse(port.nativeSetSerialPortParams(14400, 8, 1, 0));
        closeAndReopen();
        assertRecord(flags, divisor);
    }

    /**
     * 38400 would run at another rate under any speed flag (the divisor's, or setserial's spd_hi
     * 57600, spd_vhi 115200, spd_shi 230400, spd_warp 460800), whoever set it: the flag goes while
     * the port is open, and the administrator's record is back at close.
     */
    @ParameterizedTest
    @ValueSource(strings = {"0x30", "0x10", "0x20", "0x1000", "0x1010"})
    void rate38400ClearsAnAdministratorsSpeedFlag(String spdFlags) throws Exception {
        int flags = Integer.decode(spdFlags);
        device.setSerialFlags(flags | ASYNC_SKIP_TEST);
        device.setCustomDivisor(7);
        assertFalse(port.nativeSetSerialPortParams(38400, 8, 1, 0));
        assertEquals(ASYNC_SKIP_TEST, device.serialFlags());
        assertEquals(7, device.customDivisor());
        closeAndReopen();
        assertEquals(flags | ASYNC_SKIP_TEST, device.serialFlags());
        assertEquals(7, device.customDivisor());
    }

    /** A line on the 38400 code that an administrator's speed flag makes run faster reads the faster rate. */
    @ParameterizedTest(name = "{0} reads {1}")
    @CsvSource({"0x10, 57600", "0x20, 115200", "0x1000, 230400", "0x1010, 460800", "0x30, 16457", "0, 38400"})
    void aSpeedFlagCountsInTheRateReadBack(String spdFlags, int reads) throws Exception {
        port.nativeClose(path);
        VELKPort.nativeStaticSetSerialPortParams(path, 38400, 8, 1, 0);
        device.setSerialFlags(Integer.decode(spdFlags));
        device.setCustomDivisor(7);
        assertEquals(reads, VELKPort.nativeStaticGetBaudRate(path));
        port = OpenPort.port(path);
        assertEquals(reads, port.speed);
    }

    /** A driver that refuses to take the custom flag off fails the call; the line stays as it was. */
    @ParameterizedTest
    @ValueSource(ints = {38400, 9600})
    void leavingTheCustomSpeedFailsWhenTheDriverRefuses(int standard) throws Exception {
        device.setCustomSpeeds(CustomSpeeds.DIVISOR_ONLY);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        int cflag = device.cflag();
        device.refuse("TIOCSSERIAL", EPERM);
        assertTrue(port.nativeSetSerialPortParams(standard, 7, 1, 0));
        assertEquals(cflag, device.cflag());
        assertRecord(ASYNC_SPD_CUST, 230);
        device.allow("TIOCSSERIAL");
        closeAndReopen();
        assertRecord(0, 0);
    }

    // ---- exact rates where the divisor is not honoured -----------------------------

    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "IGNORES_RECORD, 500", "IGNORES_RECORD, 250000", "IGNORES_RECORD, 74880", "IGNORES_RECORD, 31250",
        "IGNORES_RECORD, 3000000", "REFUSES_RECORD, 500", "REFUSES_RECORD, 250000", "REFUSES_RECORD, 74880",
        "REFUSES_RECORD, 31250",
    })
    void exactRateWhereTheDivisorIsNotHonoured(CustomSpeeds driver, int rate) {
        device.setCustomSpeeds(driver);
        assertFalse(port.nativeSetSerialPortParams(rate, 8, 2, 2));
        assertEquals(BOTHER | CS8 | CSTOPB | PARENB, device.cflag() & (CBAUD | CSIZE | CSTOPB | PARENB | PARODD));
        assertEquals(rate, device.outputRate());
        assertRecord(0, 0);
        assertFalse(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        assertEquals(B9600, device.cflag() & CBAUD);
        assertEquals(9600, device.outputRate());
    }

    /** A baud base of 0 has no divisor: the record is not written at all. */
    @Test
    void aDriverWithoutBaudBaseIsNotAskedForADivisor() {
        device.setCustomSpeeds(CustomSpeeds.IGNORES_RECORD);
        device.resetCalls();
        assertFalse(port.nativeSetSerialPortParams(250000, 8, 1, 0));
        assertEquals(0, device.calls("TIOCSSERIAL"));
        assertEquals(1, device.calls("TCSETS2"));
    }

    // ---- the rate read back decides --------------------------------------------------

    @ParameterizedTest(name = "{0} {1} runs at {2}")
    @CsvSource({"ROUNDS_RATES, 250000, 250000", "ROUNDS_RATES, 74880, 76800", "ROUNDS_RATES, 1000000, 1000000",
            "UART, 58000, 58000", "DIVISOR_ONLY, 58000, 38400"})
    void aRateWithinTheToleranceIsTaken(CustomSpeeds driver, int rate, int termiosRate) {
        device.setCustomSpeeds(driver);
        assertFalse(port.nativeSetSerialPortParams(rate, 8, 1, 0));
        assertEquals(termiosRate, device.outputRate());
    }

    /**
     * Rates the driver would run more than 3 % away: the chip's table (31250 runs at 38400),
     * the 8250 keeping the old rate for one above its base, a nearest divisor 23 % or 8 % off.
     * The call fails and the previous settings, exact rate included, are back.
     */
    @ParameterizedTest(name = "{0} {1} after {2}")
    @CsvSource({
        "ROUNDS_RATES, 31250, 19200", "ROUNDS_RATES, 31250, 250000", "ROUNDS_RATES, 1200000, 250000",
        "UART, 230399, 19200", "UART, 150000, 19200", "UART, 31250, 19200", "UART, 31250, 500",
        "DIVISOR_ONLY, 31250, 500", "DIVISOR_ONLY, 230399, 14400",
    })
    void aRateTheDriverWouldNotRunIsRefused(CustomSpeeds driver, int rate, int previous) {
        device.setCustomSpeeds(driver);
        assertFalse(port.nativeSetSerialPortParams(previous, 7, 2, 1));
        int cflag = device.cflag();
        int termiosRate = device.outputRate();
        int flags = device.serialFlags();
        int divisor = device.customDivisor();
        assertTrue(port.nativeSetSerialPortParams(rate, 8, 1, 0));
        assertEquals(cflag, device.cflag());
        assertEquals(termiosRate, device.outputRate());
        assertEquals(flags, device.serialFlags());
        assertEquals(divisor, device.customDivisor());
        assertEquals(1, port.nativeGetParity(port.fd));
    }

    /**
     * 31250 on a baud base of 115200: the nearest divisor, 4, runs 28800, whichever way the rate
     * goes; the line never gets the rate, exact or on the 38400 code.
     */
    @ParameterizedTest
    @ValueSource(strings = {"UART", "DIVISOR_ONLY"})
    void aRateTheClockCannotReachNeverReachesTheLine(CustomSpeeds driver) {
        device.setCustomSpeeds(driver);
        device.resetCalls();
        assertTrue(port.nativeSetSerialPortParams(31250, 8, 1, 0));
        assertEquals(0, device.calls("tcsetattr"));
        assertEquals(0, device.calls("TCSETS2"));
        assertRecord(0, 0);
    }

    @Test
    void byNameRefusalNamesTheCause() {
        port.nativeClose(path);
        device.setCustomSpeeds(CustomSpeeds.ROUNDS_RATES);
        UnsupportedCommOperationException e = assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(path, 31250, 8, 1, 0));
        assertEquals("Invalid argument in nativeStaticSetSerialPortParams", e.getMessage());
        assertEquals(-1, VELKPort.nativeStaticGetBaudRate(path));
        assertEquals(0, device.openDescriptors());
    }

    // ---- the speed queries answer the rate the line runs ---------------------------

    /** By name, and in the field "speed" that open fills from a prepared port. */
    @ParameterizedTest(name = "{0} {1} reads {2}")
    @CsvSource({
        "UART, 500, 501", "UART, 14400, 14400", "DIVISOR_ONLY, 500, 501", "UART, 115200, 115200", "UART, 460800, 460800",
        "IGNORES_RECORD, 250000, 250000", "REFUSES_RECORD, 74880, 74880", "ROUNDS_RATES, 74880, 76800",
        "ROUNDS_RATES, 9600, 9600",
    })
    void queriesAnswerTheRateTheLineRuns(CustomSpeeds driver, int rate, int reads) throws Exception {
        port.nativeClose(path);
        device.setCustomSpeeds(driver);
        VELKPort.nativeStaticSetSerialPortParams(path, rate, 8, 1, 0);
        assertEquals(reads, VELKPort.nativeStaticGetBaudRate(path));
        port = OpenPort.port(path);
        assertEquals(reads, port.speed);
    }
}
