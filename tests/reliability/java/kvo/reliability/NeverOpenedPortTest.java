package kvo.reliability;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;

import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;
import kvo.sim.Pty;
import kvo.sim.Stty;
import org.junit.jupiter.api.Test;

/**
 * A port object that was never opened holds 0 in "fd": the JVM's standard
 * input, which is a terminal when the program was started from one. Here a
 * pty is put on descriptor 0 in its place, and /dev/null after the test.
 */
class NeverOpenedPortTest {
    private static final String TERMINAL = "/dev/ttyIN0";

    @Test
    void aPortObjectThatWasNeverOpenedLeavesTheTerminalOnStandardInputAlone() throws Exception {
        try (Pty terminal = Pty.open(TERMINAL)) {
            assertTrue(Pty.putOnDescriptor(terminal.path(), 0), "the terminal could not be put on descriptor 0");
            try {
                String before = Stty.run(terminal.path(), "-a");

                VELKPort neverOpened = new VELKPort();
                assertTrue(neverOpened.nativeSetSerialPortParams(1200, 7, 2, 1), "reported success");
                assertThrows(UnsupportedCommOperationException.class, () -> neverOpened.setflowcontrol(12));
                assertThrows(IOException.class, () -> neverOpened.writeArray(new byte[] {0x41}, 0, 1, false));
                assertEquals(before, Stty.run(terminal.path(), "-a"), "the terminal's settings changed");
                assertEquals(0, terminal.read(16, 200).length, "bytes were written to the terminal");
            } finally {
                assertTrue(Pty.putOnDescriptor("/dev/null", 0));
            }
        }
    }
}
