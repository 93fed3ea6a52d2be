package kvo.sim;

import static kvo.sim.Errno.EACCES;
import static kvo.sim.Errno.EINTR;
import static kvo.sim.Errno.EIO;
import static kvo.sim.Errno.ENOTTY;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import org.junit.jupiter.api.Test;

/**
 * The simulator seen from Java without the serial library: the JVM's own file
 * streams reach the preloaded interposer just as the library's calls do.
 */
class SimUartSelfTest {
    private static final Duration PATIENCE = Duration.ofSeconds(20);
    // Every byte a cooked terminal would change or act on.
    private static final byte[] AWKWARD = {0x00, 0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, (byte) 0xFF};

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    @Test
    void ptyCarriesEveryByteIntactBothWays() throws IOException {
        try (Pty pty = Pty.open(null);
                FileInputStream in = new FileInputStream(pty.slavePath());
                FileOutputStream out = new FileOutputStream(pty.slavePath())) {
            pty.write(AWKWARD);
            byte[] arrived = new byte[AWKWARD.length];
            // readNBytes would seek, which a terminal refuses.
            assertTimeoutPreemptively(PATIENCE, () -> new java.io.DataInputStream(in).readFully(arrived));
            assertArrayEquals(AWKWARD, arrived);

            out.write(AWKWARD);
            assertArrayEquals(AWKWARD, pty.readFully(AWKWARD.length, 5000));
            assertEquals(0, pty.read(16, 50).length, "nothing echoed or left over");
        }
    }

    @Test
    void linkNamesTheSlaveUntilClosed() throws IOException {
        Path link = Paths.get("/dev/ttyUSB9");
        try (Pty pty = Pty.open(link.toString())) {
            assertEquals(link.toString(), pty.path());
            assertTrue(Files.isSymbolicLink(link));
            assertEquals(Paths.get(pty.slavePath()), Files.readSymbolicLink(link));
        }
        assertFalse(Files.exists(link, java.nio.file.LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void freshUartAnswersLikeAnIdle16550() {
        try (SimUart uart = SimUart.open(null)) {
            assertEquals(115200, uart.baudBase());
            assertEquals(0, uart.customDivisor());
            assertEquals(0, uart.lines());
            assertEquals(Integer.MIN_VALUE, uart.lastBreakDuration());
            assertEquals(0, uart.openDescriptors());
        }
    }

    @Test
    void descriptorsOpenedOnTheLinkAreCountedAndCut() throws IOException {
        try (SimUart uart = SimUart.open("/dev/ttyUSB8")) {
            try (FileOutputStream out = new FileOutputStream(uart.path())) {
                assertEquals(1, uart.calls("open"));
                assertEquals(1, uart.openDescriptors());

                uart.shortWriteNext(2);
                out.write(ascii("abcdef"));
                assertEquals(2, uart.calls("write"), "the stream wrote the rest after the short write");
                assertArrayEquals(ascii("abcdef"), uart.readFully(6, 5000));

                uart.failNext("write", 1, EIO);
                IOException failed = assertThrows(IOException.class, () -> out.write(1));
                assertEquals(Errno.systemText(EIO), failed.getMessage());
            }
            assertEquals(0, uart.openDescriptors());
            assertEquals(1, uart.calls("close"));
        }
    }

    @Test
    void openFailuresAndReadLimitsReachTheCaller() throws IOException {
        try (SimUart uart = SimUart.open(null)) {
            uart.failNext("open", 1, EACCES);
            FileNotFoundException refused =
                    assertThrows(FileNotFoundException.class, () -> new FileInputStream(uart.path()));
            assertTrue(refused.getMessage().contains(Errno.systemText(EACCES)), refused.getMessage());

            try (FileInputStream in = new FileInputStream(uart.path())) {
                uart.write(ascii("0123456789"));
                uart.limitReads(4);
                byte[] buffer = new byte[10];
                assertEquals(4, assertTimeoutPreemptively(PATIENCE, () -> in.read(buffer)));
                uart.limitReads(0);
                assertEquals(6, assertTimeoutPreemptively(PATIENCE, () -> in.read(buffer)));
            }
            assertEquals(2, uart.calls("open"));
            uart.resetCalls();
            assertEquals(0, uart.calls("open"));
        }
    }

    @Test
    void otherDescriptorsPassThroughUntouched() throws IOException {
        try (SimUart uart = SimUart.open(null);
                Pty plain = Pty.open(null);
                FileOutputStream out = new FileOutputStream(plain.slavePath())) {
            uart.failNext("write", 1, EIO);
            uart.shortWriteNext(1);
            out.write(ascii("plain"));
            assertArrayEquals(ascii("plain"), plain.readFully(5, 5000));
            assertEquals(0, uart.calls("write"));
            assertEquals(0, uart.calls("open"));
        }
    }

    @Test
    void namesAndMastersAreChecked() {
        SimUart uart = SimUart.open(null);
        assertThrows(IllegalArgumentException.class, () -> uart.failNext("reed", 1, EINTR));
        assertThrows(IllegalArgumentException.class, () -> uart.refuse("TIOCMGETT", ENOTTY));
        assertThrows(IllegalArgumentException.class, () -> uart.failNext("read", 1, 0));
        uart.close();
        assertThrows(IllegalArgumentException.class, uart::lines);
    }

    @Test
    void captureTakesWhatIsWrittenToEitherDescriptor() {
        String out = Capture.of(1, () -> {
            System.out.print("to standard output\n");
            System.out.flush();
        });
        String err = Capture.of(2, () -> {
            System.err.print("to standard error\n");
            System.err.flush();
        });
        assertEquals("to standard output\n", out);
        assertEquals("to standard error\n", err);
    }

    @Test
    void captureIsOneAtATimePerDescriptor() {
        Capture.start(1);
        try {
            assertThrows(IllegalStateException.class, () -> Capture.start(1));
        } finally {
            assertEquals("", Capture.stop(1));
        }
        assertThrows(IllegalStateException.class, () -> Capture.stop(1));
    }
}
