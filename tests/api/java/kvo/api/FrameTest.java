package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.time.Duration;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.Frame;
import kvo.io.LineSettings;
import kvo.io.SerialLine;
import kvo.sim.Namespace;
import kvo.sim.PacedFarEnd;
import kvo.sim.Ports;
import kvo.sim.Pty;

/**
 * Frame reads that end after a silence between characters, at the Modbus
 * RTU silences of 9600 baud (3.5 characters, 4011 µs) and 115200 baud
 * (1750 µs), on a pty whose far end paces its bytes; and the exchange of a
 * request and its reply in one call.
 */
class FrameTest {
    private static final String PATH = "/dev/ttyUSB0";
    private static final Duration FIRST_BYTE_WAIT = Duration.ofMillis(Ports.PATIENCE_MS);
    /** The gaps inside a frame and between two, as parts of the silence. */
    private static final double UNDER = 0.6, OVER = 1.6;

    /**
     * An 8-byte frame and a 5-byte one, each with gaps under the silence
     * between its bytes, the second starting a gap over the silence after
     * the first: two frames, neither cut nor merged.
     */
    @ParameterizedTest(name = "{0} baud")
    @ValueSource(ints = {9600, 115200})
    void aFrameEndsAtTheSilenceAndNotAtAShorterGap(int speed) throws Exception {
        LineSettings settings = LineSettings.of(speed);
        int silence = settings.rtuFrameSilenceMicros();
        long under = (long) (silence * UNDER), over = (long) (silence * OVER);
        byte[] bytes = new byte[13];
        long[] gaps = new long[13];
        for (int i = 0; i < bytes.length; ++i) {
            bytes[i] = (byte) (0x10 + i);
            gaps[i] = i == 0 ? 20_000 : i == 8 ? over : under;
        }
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, settings)) {
            byte[] buffer = new byte[32];
            PacedFarEnd far = new PacedFarEnd(pty, bytes, gaps);
            Frame first = line.readFrame(buffer, 0, buffer.length, FIRST_BYTE_WAIT, silence);
            byte[] firstBytes = Arrays.copyOf(buffer, first.length());
            Frame second = line.readFrame(buffer, 0, buffer.length, FIRST_BYTE_WAIT, silence);
            String gapsMade = gapsMade(far, bytes.length);
            assertArrayEquals(Arrays.copyOf(bytes, 8), firstBytes, "first frame; the far end's gaps: " + gapsMade);
            assertArrayEquals(Arrays.copyOfRange(bytes, 8, 13), Arrays.copyOf(buffer, second.length()),
                    "second frame; the far end's gaps: " + gapsMade);
            assertFalse(first.filledBuffer());
            long firstWrite = far.writtenAt(0);
            assertTrue(first.firstByteNanos() >= firstWrite - TimeUnit.MICROSECONDS.toNanos(100)
                    && first.firstByteNanos() <= far.writtenAt(1), "the first byte's time lies between the first two writes");
            assertTrue(second.firstByteNanos() - first.firstByteNanos() >= TimeUnit.MICROSECONDS.toNanos(
                    7 * under + over) / 2, "the second frame came later");
        }
    }

    private static String gapsMade(PacedFarEnd far, int count) throws InterruptedException {
        StringBuilder text = new StringBuilder();
        for (int i = 1; i < count; ++i) {
            text.append(i == 1 ? "" : " ").append(far.gapMicros(i)).append(" µs");
        }
        return text.toString();
    }

    @Test
    void aFrameThatDoesNotComeIsEmptyAfterItsWait() throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(9600))) {
            long start = System.nanoTime();
            Frame none = line.readFrame(new byte[8], Duration.ofMillis(100), 4000);
            assertFalse(none.arrived());
            assertEquals(0, none.firstByteNanos());
            assertTrue(System.nanoTime() - start >= TimeUnit.MILLISECONDS.toNanos(100));
        }
    }

    /**
     * A master's exchange: the reply of the expected length ends the read as
     * soon as it is in; a shorter one (a Modbus exception reply) at the silence.
     */
    @Test
    void anExchangeWritesTheRequestAndReadsItsReply() throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(115200))) {
            int silence = line.settings().rtuFrameSilenceMicros();
            byte[] request = {1, 3, 0, 0, 0, 4, 0x44, 0x09};
            for (int replyLength : new int[] {13, 5}) {
                Thread responder = new Thread(() -> {
                    byte[] got = pty.readFully(request.length, (int) Ports.PATIENCE_MS);
                    assertArrayEquals(request, got);
                    byte[] reply = new byte[replyLength];
                    Arrays.fill(reply, (byte) replyLength);
                    pty.write(Arrays.copyOf(reply, 3));
                    pty.write(Arrays.copyOfRange(reply, 3, replyLength));
                });
                responder.start();
                byte[] reply = new byte[13];
                long start = System.nanoTime();
                Frame frame = line.exchange(request, reply, FIRST_BYTE_WAIT, silence);
                long took = System.nanoTime() - start;
                responder.join(Ports.PATIENCE_MS);
                assertEquals(replyLength, frame.length());
                assertEquals(replyLength == 13, frame.filledBuffer());
                assertEquals(replyLength, reply[replyLength - 1]);
                assertTrue(frame.firstByteNanos() >= start && frame.firstByteNanos() <= start + took);
            }
            assertEquals(0, line.available(), "nothing left unread");
        }
        assertEquals(java.util.List.of(), Namespace.lockDirEntries());
    }
}
