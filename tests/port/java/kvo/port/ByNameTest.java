package kvo.port;

import static kvo.sim.Ports.*;
import static kvo.sim.Errno.EINTR;
import static kvo.sim.Errno.EIO;
import static kvo.sim.Errno.EPERM;
import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.util.function.Predicate;
import java.util.function.ToIntFunction;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;
import kvo.sim.ExpectedTexts;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.SimUart;
import kvo.sim.Stty;

/** Preparing a simulated UART by its name, and open() taking the prepared descriptor over. */
class ByNameTest extends SimUartAtPath {
    static final String MISSING = "/dev/ttyUSB9";

    @Test
    void settersByNameShareOneDescriptorThatOpenTakesOver() throws Exception {
        assertTrue(VELKPort.nativeStaticSetRTS(PATH, true));
        assertEquals(1, uart.calls("open"));
        assertFalse(Files.exists(lockFile(PATH)));
        assertEquals(SimUart.RTS, uart.lines() & (SimUart.RTS | SimUart.DTR));

        assertTrue(VELKPort.nativeStaticSetDTR(PATH, true));
        VELKPort.nativeStaticSetSerialPortParams(PATH, 19200, 7, 2, 2);
        assertEquals(1, uart.calls("open"), "later setters reuse the recorded descriptor");
        assertEquals(SimUart.RTS | SimUart.DTR, uart.lines() & (SimUart.RTS | SimUart.DTR));

        assertTrue(VELKPort.nativeStaticIsRTS(PATH));
        assertTrue(VELKPort.nativeStaticIsDTR(PATH));
        assertEquals(19200, VELKPort.nativeStaticGetBaudRate(PATH));
        assertEquals(7, VELKPort.nativeStaticGetDataBits(PATH));
        assertEquals(2, VELKPort.nativeStaticGetStopBits(PATH));
        assertEquals(2, VELKPort.nativeStaticGetParity(PATH));

        VELKPort port = new VELKPort();
        port.fd = port.open(PATH);
        assertEquals(1, uart.calls("open"), "open takes the prepared descriptor over");
        assertEquals(19200, port.speed);
        assertEquals(7, port.dataBits);
        assertEquals(2, port.stopBits);
        assertEquals(2, port.parity);
        assertTrue(port.isRTS());
        assertTrue(Files.exists(lockFile(PATH)));

        assertFalse(VELKPort.nativeStaticIsRTS(PATH), "the record is gone");
        assertEquals(-1, VELKPort.nativeStaticGetBaudRate(PATH));
        port.nativeClose(PATH);
        assertFalse(Files.exists(lockFile(PATH)));
    }

    static Stream<Arguments> lineQueries() {
        return Stream.of(
                Arguments.of("CTS", SimUart.CTS, (Predicate<String>) VELKPort::nativeStaticIsCTS),
                Arguments.of("DSR", SimUart.DSR, (Predicate<String>) VELKPort::nativeStaticIsDSR),
                Arguments.of("RI", SimUart.RI, (Predicate<String>) VELKPort::nativeStaticIsRI),
                Arguments.of("CD", SimUart.CD, (Predicate<String>) VELKPort::nativeStaticIsCD));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("lineQueries")
    void inputLineQueriesKeepTheRecord(String name, int bit, Predicate<String> query) {
        assertTrue(VELKPort.nativeStaticSetDTR(PATH, true));
        uart.setInputLines(bit);
        assertTrue(query.test(PATH));
        uart.setInputLines((SimUart.CTS | SimUart.DSR | SimUart.RI | SimUart.CD) & ~bit);
        assertFalse(query.test(PATH));
        assertTrue(VELKPort.nativeStaticIsDTR(PATH), "still recorded after the queries");
        assertEquals(1, uart.calls("open"));
    }

    @Test
    void lineSetterLowersItsLineOnly() {
        assertTrue(VELKPort.nativeStaticSetRTS(PATH, true));
        assertTrue(VELKPort.nativeStaticSetDTR(PATH, true));
        assertTrue(VELKPort.nativeStaticSetDTR(PATH, false));
        assertEquals(SimUart.RTS, uart.lines() & (SimUart.RTS | SimUart.DTR));
        assertTrue(VELKPort.nativeStaticSetDSR(PATH, true));
        assertEquals(SimUart.RTS, uart.lines() & (SimUart.RTS | SimUart.DTR));
    }

    static Stream<Arguments> queries() {
        return Stream.of(
                Arguments.of("IsRTS", (ToIntFunction<String>) n -> VELKPort.nativeStaticIsRTS(n) ? 1 : 0, 0),
                Arguments.of("IsDSR", (ToIntFunction<String>) n -> VELKPort.nativeStaticIsDSR(n) ? 1 : 0, 0),
                Arguments.of("IsCTS", (ToIntFunction<String>) n -> VELKPort.nativeStaticIsCTS(n) ? 1 : 0, 0),
                Arguments.of("GetBaudRate", (ToIntFunction<String>) VELKPort::nativeStaticGetBaudRate, -1),
                Arguments.of("GetDataBits", (ToIntFunction<String>) VELKPort::nativeStaticGetDataBits, -1),
                Arguments.of("GetParity", (ToIntFunction<String>) VELKPort::nativeStaticGetParity, -1),
                Arguments.of("GetStopBits", (ToIntFunction<String>) VELKPort::nativeStaticGetStopBits, -1));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("queries")
    void queriesOfAnUnpreparedNameOpenNothing(String name, ToIntFunction<String> query, int none) {
        uart.setInputLines(SimUart.CTS | SimUart.DSR);
        assertEquals(none, query.applyAsInt(PATH));
        assertEquals(0, uart.calls("open"));
    }

    @Test
    void failedSettingsReadKeepsTheRecord() {
        assertTrue(VELKPort.nativeStaticSetRTS(PATH, true));
        uart.failNext("tcgetattr", 1, EIO);
        assertEquals(-1, VELKPort.nativeStaticGetBaudRate(PATH));
        assertEquals(9600, VELKPort.nativeStaticGetBaudRate(PATH));
    }

    /**
     * By-name speeds read back as the rate the line runs: the codes above 57600 too, and a
     * custom divisor's rate (115200 / 230 is 500.87 baud).
     */
    @ParameterizedTest
    @CsvSource({"50, 50", "9600, 9600", "57600, 57600", "115200, 115200", "460800, 460800", "500, 501",
            "14400, 14400"})
    void aSpeedSetByNameReadsBackAsTheRateTheLineRuns(int speed, int readBack) throws Exception {
        VELKPort.nativeStaticSetSerialPortParams(PATH, speed, 8, 1, 0);
        assertEquals(readBack, VELKPort.nativeStaticGetBaudRate(PATH));
    }

    @Test
    void aCustomSpeedByNameTakesTheDivisorAndAStandardOneUndoesIt() throws Exception {
        uart.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        VELKPort.nativeStaticSetSerialPortParams(PATH, 500, 8, 1, 0);
        assertEquals(230, uart.customDivisor());
        assertEquals(ASYNC_SPD_CUST, uart.serialFlags() & ASYNC_SPD_MASK);
        VELKPort.nativeStaticSetSerialPortParams(PATH, 38400, 8, 1, 0);
        assertEquals(0, uart.serialFlags() & ASYNC_SPD_MASK);
    }

    @Test
    void negativeSpeedLeavesNothingBehind() {
        UnsupportedCommOperationException e = assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(PATH, -1, 8, 1, 0));
        assertEquals(ExpectedTexts.of("by_name_speed_refused", "operation", ""), e.getMessage());
        assertNothingLeft();
    }

    @ParameterizedTest
    @CsvSource({"9600, 4, 1, 0", "9600, 8, 5, 0", "9600, 8, 1, 7", "230399, 8, 1, 0"})
    void refusedParametersOnAFreshDescriptorLeaveNothingBehind(int speed, int dataBits, int stopBits, int parity) {
        UnsupportedCommOperationException e = assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(PATH, speed, dataBits, stopBits, parity));
        assertEquals("Invalid argument in nativeStaticSetSerialPortParams", e.getMessage());
        assertNothingLeft();
    }

    @Test
    void driverRefusalIsShownByName() {
        uart.refuse("TIOCSSERIAL", EPERM);
        uart.refuse("TCSETS2", EPERM);
        UnsupportedCommOperationException e = assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(PATH, 500, 8, 1, 0));
        assertEquals("Operation not permitted in nativeStaticSetSerialPortParams", e.getMessage());
        assertNothingLeft();
    }

    private void assertNothingLeft() {
        assertEquals(1, uart.calls("open"));
        assertEquals(0, uart.openDescriptors());
        assertFalse(Files.exists(lockFile(PATH)));
        assertEquals(-1, VELKPort.nativeStaticGetDataBits(PATH));
    }

    @Test
    void refusedParametersKeepARecordedDevicePrepared() throws Exception {
        VELKPort.nativeStaticSetSerialPortParams(PATH, 19200, 7, 1, 1);
        assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(PATH, 9600, 4, 1, 0));
        assertThrows(UnsupportedCommOperationException.class,
                () -> VELKPort.nativeStaticSetSerialPortParams(PATH, -1, 8, 1, 0));
        assertEquals(1, uart.openDescriptors());
        assertFalse(Files.exists(lockFile(PATH)));
        assertEquals(19200, VELKPort.nativeStaticGetBaudRate(PATH));
        assertEquals(1, VELKPort.nativeStaticGetParity(PATH));
    }

    @Test
    void lockedDeviceIsNotOpened() throws Exception {
        lockForOtherProcess(PATH);
        try {
            assertFalse(VELKPort.nativeStaticSetRTS(PATH, true));
            VELKPort.nativeStaticSetSerialPortParams(PATH, 9600, 8, 1, 0);
            assertEquals(0, uart.calls("open"));
            assertTrue(Files.exists(lockFile(PATH)), "another process's lock stays");
        } finally {
            Files.delete(lockFile(PATH));
        }
    }

    /** A device that is not there, and one that is no terminal. */
    @ParameterizedTest
    @ValueSource(strings = {MISSING, "/dev/null"})
    void deviceThatCannotBePreparedLeavesNoLockFile(String path) throws Exception {
        assertFalse(VELKPort.nativeStaticSetDTR(path, true));
        VELKPort.nativeStaticSetSerialPortParams(path, 9600, 8, 1, 0);
        assertFalse(Files.exists(lockFile(path)));
        assertEquals(-1, VELKPort.nativeStaticGetDataBits(path));
    }

    /** A pty drops PARENB: odd parity leaves PARODD alone, which reads as -1 by name and 0 on the port. */
    @Test
    void paroddAloneOnAPlainPtyReadsAsNoKnownParity() throws Exception {
        String path = "/dev/ttyACM0";
        try (Pty pty = Pty.open(path)) {
            // The pty drops PARENB: odd parity is refused, and stty leaves PARODD alone.
            assertThrows(UnsupportedCommOperationException.class,
                    () -> VELKPort.nativeStaticSetSerialPortParams(path, 9600, 8, 1, 1));
            VELKPort.nativeStaticSetSerialPortParams(path, 9600, 8, 1, 0);
            Stty.run(path, "parodd");
            assertEquals(-1, VELKPort.nativeStaticGetParity(path));
            VELKPort port = OpenPort.port(path);
            assertEquals(-1, port.parity);
            assertEquals(0, port.nativeGetParity(port.fd));
            port.nativeClose(path);
        }
    }

    @Test
    void failedOpenLeavesNoLockFile() {
        uart.failNext("open", 1, EIO);
        assertFalse(VELKPort.nativeStaticSetRTS(PATH, true));
        assertFalse(Files.exists(lockFile(PATH)));
        assertEquals(-1, VELKPort.nativeStaticGetDataBits(PATH));
    }

    @Test
    void interruptedOpenIsRepeated() {
        uart.failNext("open", 3, EINTR);
        assertTrue(VELKPort.nativeStaticSetRTS(PATH, true));
        assertEquals(4, uart.calls("open"));
    }
}
