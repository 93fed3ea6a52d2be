package kvo.settings;

import static kvo.sim.Errno.EIO;
import static kvo.sim.SimUart.*;
import static org.junit.jupiter.api.Assertions.*;

import java.util.function.Predicate;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.VELKPort;
import kvo.sim.OpenPortFixture;
import kvo.sim.SimUart;

/** The six modem-line queries and the three setters on a simulated UART. */
class ModemLinesTest extends OpenPortFixture<SimUart> {
    ModemLinesTest() {
        super("/dev/ttyS_lines", SimUart::open);
    }

    static Stream<Arguments> inputLines() {
        return Stream.of(
                Arguments.of("CTS", CTS, (Predicate<VELKPort>) VELKPort::isCTS),
                Arguments.of("DSR", DSR, (Predicate<VELKPort>) VELKPort::isDSR),
                Arguments.of("RI", RI, (Predicate<VELKPort>) VELKPort::isRI),
                Arguments.of("CD", CD, (Predicate<VELKPort>) VELKPort::isCD));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("inputLines")
    void queryReadsItsInputLineOnly(String name, int bit, Predicate<VELKPort> query) {
        int others = (CTS | DSR | RI | CD) & ~bit;
        device.setInputLines(others);
        assertFalse(query.test(port));
        device.setInputLines(bit);
        assertTrue(query.test(port));
        device.setInputLines(0);
        assertFalse(query.test(port));
    }

    static Stream<Arguments> outputSetters() {
        return Stream.of(
                Arguments.of("RTS", RTS, (Setter) VELKPort::setRTS, (Predicate<VELKPort>) VELKPort::isRTS,
                        DTR, (Setter) VELKPort::setDTR),
                Arguments.of("DTR", DTR, (Setter) VELKPort::setDTR, (Predicate<VELKPort>) VELKPort::isDTR,
                        RTS, (Setter) VELKPort::setRTS));
    }

    interface Setter {
        void set(VELKPort port, boolean state);
    }

    /** Each setter moves its own line and keeps the other output line as it was, high or low. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("outputSetters")
    void setterKeepsTheOtherLine(String name, int bit, Setter setter, Predicate<VELKPort> query, int other,
            Setter otherSetter) {
        for (boolean otherHigh : new boolean[] {false, true}) {
            otherSetter.set(port, otherHigh);
            setter.set(port, true);
            assertTrue(query.test(port));
            assertEquals(bit | (otherHigh ? other : 0), device.lines() & (RTS | DTR));
            setter.set(port, false);
            assertFalse(query.test(port));
            assertEquals(otherHigh ? other : 0, device.lines() & (RTS | DTR));
        }
    }

    @Test
    void setDsrIsSentAndKeepsTheOutputLines() {
        port.setRTS(true);
        port.setDTR(true);
        port.setDSR(true);
        assertEquals(DSR, device.writtenLines() & DSR);
        port.setDSR(false);
        assertEquals(0, device.writtenLines() & DSR);
        assertEquals(RTS | DTR, device.lines() & (RTS | DTR));
    }

    @Test
    void inputLinesDoNotDisturbOutputQueries() {
        port.setRTS(true);
        device.setInputLines(CTS | DSR | RI | CD);
        assertTrue(port.isRTS());
        assertFalse(port.isDTR());
    }

    /** A setter whose read fails knows no other line: it requests every other output low. */
    @Test
    void setterAfterFailedReadWritesOnlyItsBit() {
        port.setDTR(true);
        device.failNext("TIOCMGET", 1, EIO);
        port.setRTS(true);
        assertEquals(RTS, device.lines() & (RTS | DTR));
    }

    @Test
    void queriesReadFalseWhenTheDriverRefuses() {
        port.setRTS(true);
        device.setInputLines(CTS);
        device.refuse("TIOCMGET", EIO);
        assertFalse(port.isRTS());
        assertFalse(port.isCTS());
    }
}
