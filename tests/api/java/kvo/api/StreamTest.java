package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.LineSettings;
import kvo.io.LineTimeoutException;
import kvo.io.SerialException;
import kvo.io.SerialLine;
import kvo.io.TimeoutMode;
import kvo.sim.Call;
import kvo.sim.Deadline;
import kvo.sim.Ports;
import kvo.sim.Pty;

/**
 * The line's streams with each timeout kind, the read with an overall
 * deadline, and the read of what has arrived, on a pty whose far end sends
 * at set moments.
 */
class StreamTest {
    private static final String PATH = "/dev/ttyUSB0";
    private static final long LIMIT_MS = 300;

    /** What the far end sends: a first part at once, a second part after a pause (null: none). */
    static Stream<Arguments> streamReads() {
        return Stream.of(
                Arguments.of(TimeoutMode.FIRST_BYTE, "abc", null, "abc", false),
                Arguments.of(TimeoutMode.FIRST_BYTE, null, null, null, true),
                Arguments.of(TimeoutMode.WHOLE_READ, "abcde", "fghij", "abcdefghij", false),
                Arguments.of(TimeoutMode.WHOLE_READ, "abcde", null, "abcde", true),
                Arguments.of(TimeoutMode.WHOLE_READ, null, null, null, true),
                Arguments.of(TimeoutMode.BLOCKING, null, "late", "late", false));
    }

    /**
     * A read of 10 bytes: FIRST_BYTE returns what has come once a byte is
     * there, WHOLE_READ waits for all 10 up to its limit, BLOCKING waits for
     * the first byte without a limit; a read that gets nothing in time raises.
     */
    @ParameterizedTest(name = "{0}: {1} then {2}")
    @MethodSource("streamReads")
    void aStreamReadWaitsAsItsModeSays(TimeoutMode mode, String now, String later, String expected,
            boolean waitsItsLimit) throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(115200))) {
            InputStream in = line.inputStream(mode, Duration.ofMillis(LIMIT_MS));
            if (now != null) {
                pty.write(now.getBytes(StandardCharsets.US_ASCII));
                awaitAvailable(line, now.length());
            }
            Thread sender = new Thread(() -> {
                if (later != null) {
                    sleep(50);
                    pty.write(later.getBytes(StandardCharsets.US_ASCII));
                }
            });
            sender.start();
            byte[] buffer = new byte[10];
            long start = System.nanoTime();
            if (expected == null) {
                assertThrows(LineTimeoutException.class, () -> in.read(buffer));
            } else {
                int got = in.read(buffer);
                assertEquals(expected, new String(buffer, 0, got, StandardCharsets.US_ASCII));
            }
            long tookMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
            sender.join();
            assertEquals(waitsItsLimit, tookMs >= LIMIT_MS, "took " + tookMs + " ms");
        }
    }

    @Test
    void aBlockingStreamReadEndsWhenTheLineCloses() throws Exception {
        try (Pty pty = Pty.open(PATH)) {
            SerialLine line = SerialLine.open(PATH, LineSettings.of(9600));
            InputStream in = line.inputStream();
            Call<Integer> read = new Call<>("blocked read", in::read);
            Thread.sleep(50);
            assertTrue(read.thread.isAlive(), "the read waits");
            line.close();
            assertTrue(read.ended(Ports.PATIENCE_MS), "the close ended the read");
            Throwable thrown = read.thrown.get();
            assertTrue(thrown instanceof SerialException, String.valueOf(thrown));
            assertEquals(SerialException.Reason.CLOSED, ((SerialException) thrown).reason());
        }
    }

    @Test
    void aReadTakesWhatHasArrivedOrWaitsUntilItsDeadline() throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(115200))) {
            byte[] buffer = new byte[16];
            assertEquals(0, line.readAvailable(buffer, 0, buffer.length), "nothing has come");
            pty.write(new byte[] {1, 2, 3});
            awaitAvailable(line, 3);
            assertEquals(3, line.readAvailable(buffer, 0, buffer.length));
            assertArrayEquals(new byte[] {1, 2, 3}, Arrays.copyOf(buffer, 3));
            pty.write(new byte[] {4, 5, 6, 7});
            long start = System.nanoTime();
            assertEquals(4, line.read(buffer, 2, 4, Duration.ofMillis(Ports.PATIENCE_MS)));
            assertTrue(System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(Ports.PATIENCE_MS),
                    "the read ended once it had its bytes");
            assertArrayEquals(new byte[] {1, 2, 4, 5, 6, 7}, Arrays.copyOf(buffer, 6));
            assertEquals(0, line.read(buffer, 0, 4, Duration.ofMillis(20)), "the deadline passed");
        }
    }

    @Test
    void theOutputStreamWritesEveryByte() throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(115200))) {
            OutputStream out = line.outputStream();
            byte[] all = new byte[256];
            for (int i = 0; i < all.length; ++i) {
                all[i] = (byte) i;
            }
            out.write(all[0]);
            out.write(all, 1, 255);
            out.flush();
            line.drain();
            assertArrayEquals(all, pty.readFully(256, (int) Ports.PATIENCE_MS));
        }
    }

    private static void awaitAvailable(SerialLine line, int count) throws Exception {
        Deadline deadline = Deadline.afterMs(Ports.PATIENCE_MS);
        while (line.available() < count) {
            assertTrue(deadline.pending(), "the far end's bytes did not arrive");
            Thread.sleep(1);
        }
    }

    private static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
