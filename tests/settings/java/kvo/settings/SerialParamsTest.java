package kvo.settings;

import static kvo.sim.Ports.*;
import static kvo.sim.Errno.EIO;
import static kvo.sim.Errno.ENOTTY;
import static kvo.sim.Errno.EPERM;
import static org.junit.jupiter.api.Assertions.*;

import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.sim.Capture;
import kvo.sim.ExpectedTexts;
import kvo.sim.OpenPortFixture;
import kvo.sim.SimUart;

/** Speed, character size, stop bits, parity, baud base and divisor of an open port on a simulated UART. */
class SerialParamsTest extends OpenPortFixture<SimUart> {
    SerialParamsTest() {
        super("/dev/ttyS_params", SimUart::open);
    }

    /** The whole speed table: Java speed and the termios code the line gets. */
    @ParameterizedTest
    @CsvSource({"50, 0x1", "75, 0x2", "110, 0x3", "134, 0x4", "150, 0x5", "200, 0x6", "300, 0x7", "600, 0x8",
            "1200, 0x9", "1800, 0xa", "2400, 0xb", "4800, 0xc", "9600, 0xd", "19200, 0xe", "38400, 0xf",
            "57600, 0x1001", "115200, 0x1002", "230400, 0x1003", "460800, 0x1004", "0, 0x0"})
    void everyTableSpeedSetsItsCodeWithoutDivisor(int speed, String code) {
        assertFalse(port.nativeSetSerialPortParams(speed, 8, 1, 0));
        assertEquals(Integer.decode(code), device.cflag() & CBAUD);
        assertEquals(0, device.customDivisor());
        assertEquals(0, device.serialFlags() & ASYNC_SPD_MASK);
    }

    static Stream<Arguments> customSpeeds() {
        return Stream.of(
                Arguments.of(500, 115200, 230),
                Arguments.of(58000, 115200, 2),          // the nearest divisor: 57600 baud
                Arguments.of(4101, 115200, 28),          // a number the C library would take as B500000
                Arguments.of(250000, 4000000, 16));
    }

    /** A UART that takes exact rates gets them exactly: the driver record is not touched. */
    @ParameterizedTest
    @MethodSource("customSpeeds")
    void speedWithoutCodeRunsAtTheExactRate(int speed, int baudBase, int divisor) {
        device.setBaudBase(baudBase);
        int writes = device.calls("TIOCSSERIAL");
        assertFalse(port.nativeSetSerialPortParams(speed, 8, 1, 0));
        assertEquals(BOTHER, device.cflag() & CBAUD);
        assertEquals(speed, device.outputRate());
        assertEquals(writes, device.calls("TIOCSSERIAL"));
        assertEquals(0, device.serialFlags() & ASYNC_SPD_MASK);
    }

    /** Where the driver does not take exact rates, the custom divisor. */
    @ParameterizedTest
    @MethodSource("customSpeeds")
    void speedWithoutCodeRunsOnCustomDivisor(int speed, int baudBase, int divisor) {
        device.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        device.setBaudBase(baudBase);
        assertFalse(port.nativeSetSerialPortParams(speed, 8, 1, 0));
        assertEquals(B38400, device.cflag() & CBAUD);
        assertEquals(divisor, device.customDivisor());
        assertEquals(ASYNC_SPD_CUST, device.serialFlags() & ASYNC_SPD_MASK);
        assertEquals(divisor, port.nativeGetDivisor());
    }

    @Test
    void customSpeedKeepsOtherDriverFlagsAnd38400ClearsIt() {
        device.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        int skipTest = 0x40;
        device.setSerialFlags(skipTest);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertEquals(skipTest | ASYNC_SPD_CUST, device.serialFlags());

        assertFalse(port.nativeSetSerialPortParams(38400, 8, 1, 0));
        assertEquals(B38400, device.cflag() & CBAUD);
        assertEquals(skipTest, device.serialFlags());
    }

    /**
     * No divisor of the baud base comes near (a UART takes 0 as 65536), so the exact rate is
     * asked for, which this driver replaces by the old rate: refused, the port as it was.
     */
    @ParameterizedTest
    @CsvSource({"230399, 115200", "500, 0", "500, -1"})
    void customSpeedWithoutDivisorFails(int speed, int baudBase) {
        device.setBaudBase(baudBase);
        int cflag = device.cflag();
        assertTrue(port.nativeSetSerialPortParams(speed, 8, 1, 0));
        assertEquals(cflag, device.cflag());
        assertEquals(0, device.customDivisor());
        assertEquals(0, device.serialFlags() & ASYNC_SPD_MASK);
    }

    @Test
    void driverWithoutRecordTakesCustomSpeedsExactly() {
        device.refuse("TIOCGSERIAL", ENOTTY);
        int applied = device.calls("tcsetattr");
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertEquals(applied, device.calls("tcsetattr"));
        assertEquals(BOTHER, device.cflag() & CBAUD);
        assertEquals(500, device.outputRate());
        assertFalse(port.nativeSetSerialPortParams(38400, 8, 1, 0));
        assertEquals(B38400, device.cflag() & CBAUD);
        assertEquals(-1, port.nativeGetBaudBase());
        assertEquals(-1, port.nativeGetDivisor());
        assertTrue(port.nativeSetBaudBase(115200));
        assertTrue(port.nativeSetDivisor(2));
    }

    @Test
    void hangUpDropsDtrBeforeTheLineChanges() {
        port.setDTR(true);
        port.setRTS(true);
        device.failNext("tcsetattr", 1, EIO);
        assertTrue(port.nativeSetSerialPortParams(0, 8, 1, 0));
        assertEquals(SimUart.RTS, device.lines() & (SimUart.DTR | SimUart.RTS));
        assertEquals(0xd, device.cflag() & CBAUD);

        port.setDTR(true);
        assertFalse(port.nativeSetSerialPortParams(0, 8, 1, 0));
        assertEquals(B0, device.cflag() & CBAUD);
        assertEquals(SimUart.RTS, device.lines() & (SimUart.DTR | SimUart.RTS));
    }

    /** Data bits and stop bits, from a line that had two stop bits or one. */
    @ParameterizedTest
    @CsvSource({
        "1, 5, 1, 0x00, 0",  "1, 6, 2, 0x10, 0x40", "1, 7, 1, 0x20, 0", "2, 8, 2, 0x30, 0x40",
        "2, 8, 1, 0x30, 0",  "2, 8, 3, 0x00, 0x40", "1, 8, 3, 0x00, 0", "1, 6, 3, 0x00, 0",
    })
    void dataAndStopBits(int stopBefore, int dataBits, int stopBits, int csize, int cstopb) {
        assertFalse(port.nativeSetSerialPortParams(9600, 8, stopBefore, 0));
        assertFalse(port.nativeSetSerialPortParams(9600, dataBits, stopBits, 0));
        assertEquals(csize, device.cflag() & CSIZE);
        assertEquals(cstopb, device.cflag() & CSTOPB);
    }

    @Test
    void paritySwitchesAndReadsBack() {
        int[][] steps = {{1, PARENB | PARODD}, {2, PARENB}, {0, 0}, {2, PARENB}, {1, PARENB | PARODD}, {0, 0}};
        for (int[] step : steps) {
            assertFalse(port.nativeSetSerialPortParams(9600, 7, 1, step[0]));
            assertEquals(step[1], device.cflag() & (PARENB | PARODD), "parity " + step[0]);
            assertEquals(step[0], port.nativeGetParity(port.fd));
        }
    }

    /** Invalid codes change nothing; only a rejected parity code is reported, on standard output. */
    @ParameterizedTest
    @CsvSource({
        "9600, 4, 1, 0, false", "9600, 9, 1, 0, false", "9600, 8, 0, 0, false", "9600, 8, 4, 0, false",
        "9600, 8, 1, 3, true", "9600, 8, 1, -1, true", "-1, 8, 1, 0, false", "0, 8, 1, 5, true",
    })
    void invalidCodesLeaveThePortAsItWas(int speed, int dataBits, int stopBits, int parity, boolean printsParity) {
        port.setDTR(true);
        assertFalse(port.nativeSetSerialPortParams(19200, 7, 2, 2));
        int cflag = device.cflag();
        int applied = device.calls("tcsetattr");
        String out = Capture.of(1, () -> assertTrue(port.nativeSetSerialPortParams(speed, dataBits, stopBits, parity)));
        assertEquals(printsParity ? ExpectedTexts.of("parity_missed", "code", parity) : "", out);
        assertEquals(cflag, device.cflag());
        assertEquals(applied, device.calls("tcsetattr"));
        assertEquals(SimUart.DTR, device.lines() & SimUart.DTR);
    }

    @Test
    void negativeSpeedDoesNotTouchThePort() {
        int reads = device.calls("tcgetattr");
        assertTrue(port.nativeSetSerialPortParams(-1, 8, 1, 0));
        assertEquals(reads, device.calls("tcgetattr"));
    }

    @Test
    void failedSettingsReadFails() {
        device.failNext("tcgetattr", 1, EIO);
        assertTrue(port.nativeSetSerialPortParams(9600, 8, 1, 0));
        device.failNext("tcgetattr", 1, EIO);
        assertEquals(-1, port.nativeGetParity(port.fd));
    }

    @Test
    void theBaudBaseAndTheDivisorAreReadAndWritten() {
        assertEquals(115200, port.nativeGetBaudBase());
        assertEquals(0, port.nativeGetDivisor());
        assertFalse(port.nativeSetBaudBase(921600));
        assertFalse(port.nativeSetDivisor(12));
        assertEquals(921600, device.baudBase());
        assertEquals(12, device.customDivisor());
        assertEquals(921600, port.nativeGetBaudBase());
        assertEquals(12, port.nativeGetDivisor());
    }

    @Test
    void divisorWriteKeepsTheCustomSpeedFlag() {
        device.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertFalse(port.nativeSetDivisor(100));
        assertEquals(100, device.customDivisor());
        assertEquals(ASYNC_SPD_CUST, device.serialFlags() & ASYNC_SPD_MASK);
    }

    @ParameterizedTest
    @CsvSource({"0", "-5"})
    void valuesBelowOneAreRefusedUnwritten(int value) {
        int writes = device.calls("TIOCSSERIAL");
        assertTrue(port.nativeSetDivisor(value));
        assertTrue(port.nativeSetBaudBase(value));
        assertEquals(writes, device.calls("TIOCSSERIAL"));
        assertEquals(115200, device.baudBase());
        assertEquals(0, device.customDivisor());
    }

    /** A driver that refuses the record write gets a custom speed as the exact rate. */
    @Test
    void refusedDriverWriteFails() {
        device.refuse("TIOCSSERIAL", EPERM);
        assertTrue(port.nativeSetDivisor(4));
        assertTrue(port.nativeSetBaudBase(230400));
        assertFalse(port.nativeSetSerialPortParams(500, 8, 1, 0));
        assertEquals(0, device.customDivisor());
        assertEquals(BOTHER, device.cflag() & CBAUD);
        assertEquals(500, device.outputRate());
    }
}
