package kvo.settings;

import static kvo.sim.Ports.*;
import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;
import kvo.sim.ExpectedTexts;
import kvo.sim.Ports;
import kvo.sim.OpenPortFixture;
import kvo.sim.Pty;
import kvo.sim.Stty;

/** Flow control and control characters on a plain pty, checked through stty as well. */
class FlowControlTest extends OpenPortFixture<Pty> {
    FlowControlTest() {
        super("/dev/ttyS_flow", Pty::open);
    }

    /** Mode, mode read back; IXANY set by another program beforehand is always cleared. */
    @ParameterizedTest
    @CsvSource({"0, 0", "1, 3", "2, 3", "3, 3", "4, 4", "8, 8", "12, 12", "13, 15", "15, 15", "16, 0", "17, 3",
            "28, 12"})
    void modeSetsTheTerminalFlags(int mode, int readBack) throws Exception {
        Stty.run(path, "crtscts", "ixon", "ixoff", "ixany");
        port.setflowcontrol(mode);
        assertEquals(readBack, port.nativeGetFlowControlMode(port.fd));
        String listing = Stty.run(path, "-a");
        assertEquals((readBack & 3) != 0, Stty.shows(listing, "crtscts"));
        assertEquals((readBack & 4) != 0, Stty.shows(listing, "ixoff"));
        assertEquals((readBack & 8) != 0, Stty.shows(listing, "ixon"));
        assertFalse(Stty.shows(listing, "ixany"));
    }

    @Test
    void flowControlOnUnreadablePortRaises() {
        VELKPort closed = Ports.withClosedDescriptor();
        UnsupportedCommOperationException e =
                assertThrows(UnsupportedCommOperationException.class, () -> closed.setflowcontrol(12));
        assertEquals(ExpectedTexts.of("flow_control_refused", "operation", ""), e.getMessage());
        assertEquals(-1, closed.nativeGetFlowControlMode(closed.fd));
    }

    @ParameterizedTest
    @ValueSource(bytes = {4, -1, 0, 127, -128, 26})
    void theEndOfInputCharReadsBackAsSet(byte value) throws IOException {
        assertTrue(port.nativeSetEndOfInputChar(value));
        assertEquals(value, port.nativeGetEndOfInputChar());
    }

    @Test
    void endOfInputCharIsTheTerminalsEof() throws Exception {
        assertTrue(port.nativeSetEndOfInputChar((byte) 1));
        assertTrue(Stty.run(path, "-a").contains("eof = ^A;"));
    }

    @Test
    void theEndOfInputCharOfAPortNotOpenRaisesAndReadsAsMinusOne() {
        VELKPort closed = Ports.withClosedDescriptor();
        IOException e = assertThrows(IOException.class, () -> closed.nativeSetEndOfInputChar((byte) 4));
        assertEquals("Bad file descriptor in nativeSetEndOfInputChar", e.getMessage());
        assertEquals(-1, closed.nativeGetEndOfInputChar());
    }

    @ParameterizedTest
    @ValueSource(bytes = {0, 1, -1})
    void parityErrorCharIsNotSupported(byte value) {
        assertEquals(0, port.nativeGetParityErrorChar());
        UnsupportedCommOperationException e = assertThrows(UnsupportedCommOperationException.class,
                () -> port.nativeSetParityErrorChar(value));
        assertTrue(e.getMessage().endsWith(ExpectedTexts.of("not_implemented", "error", "")), e.getMessage());
        assertThrows(UnsupportedCommOperationException.class, () -> port.nativeSetParityErrorChar(value));
    }
}
