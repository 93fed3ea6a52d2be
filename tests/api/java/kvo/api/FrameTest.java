package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.time.Duration;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Assumptions;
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
    /** How far a gap the far end made may stray before the run says nothing. */
    private static final double UNDER_MARGIN = 0.85, OVER_MARGIN = 1.25;
    private static final int ATTEMPTS = 5;
    /** Runs whose far end kept time and whose frames were still cut or merged that make a fault. */
    private static final int MISSES_THAT_SHOW = 2;

    /**
     * An 8-byte frame and a 5-byte one, each with gaps under the silence
     * between its bytes, the second starting a gap over the silence after
     * the first: two frames, neither cut nor merged. A loaded machine may
     * not let the far end keep its gaps, nor the reader its silence: the run
     * is made up to ATTEMPTS times, and one whose far end kept its gaps
     * within the margins must split the frames right.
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
        StringBuilder strayed = new StringBuilder(), missed = new StringBuilder();
        int runsMissed = 0;
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, settings)) {
            for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
                byte[] buffer = new byte[32];
                PacedFarEnd far = new PacedFarEnd(pty, bytes, gaps);
                Frame first = line.readFrame(buffer, 0, buffer.length, FIRST_BYTE_WAIT, silence);
                byte[] firstBytes = Arrays.copyOf(buffer, first.length());
                Frame second = first.length() == bytes.length ? first
                        : line.readFrame(buffer, 0, buffer.length, FIRST_BYTE_WAIT, silence);
                byte[] secondBytes = Arrays.copyOf(buffer, second.length());
                String gapsMade = gapsMade(far, bytes.length);
                if (!keptTime(far, bytes.length, silence)) {
                    strayed.append(" [").append(gapsMade).append(']');
                } else if (Arrays.equals(Arrays.copyOf(bytes, 8), firstBytes)
                        && Arrays.equals(Arrays.copyOfRange(bytes, 8, 13), secondBytes)) {
                    assertFalse(first.filledBuffer());
                    long slack = TimeUnit.MICROSECONDS.toNanos(1);  // a frame's time is in whole microseconds
                    assertTrue(first.firstByteNanos() >= far.writeBegunAt(0) - slack, "the first frame's time");
                    assertTrue(second.firstByteNanos() >= far.writeBegunAt(8) - slack, "the second frame's time");
                    return;
                } else {
                    ++runsMissed;
                    missed.append(" [frames of ").append(first.length()).append(" and ").append(second.length())
                            .append(" bytes; gaps ").append(gapsMade).append(']');
                }
                Thread.sleep(50);
                line.discardInput();
            }
        }
        // A reader that the machine holds up past the silence sees the next frame's bytes waiting and
        // takes them for the same frame: a run can miss, but not every run whose far end kept time.
        // One such run alone, among runs the machine spoiled, says nothing of the reads.
        if (runsMissed >= MISSES_THAT_SHOW) {
            fail("no run split the frames right:" + missed
                    + (strayed.length() == 0 ? "" : "; runs whose far end strayed:" + strayed));
        }
        Assumptions.abort("the far end kept its gaps within the margins in " + runsMissed + " of " + ATTEMPTS
                + " runs (a loaded machine), and the reader missed the silence there:" + missed
                + "; runs whose far end strayed:" + strayed);
    }

    /** Whether each gap the far end made stayed on its side of the silence, with a margin. */
    private static boolean keptTime(PacedFarEnd far, int count, int silence) throws InterruptedException {
        for (int i = 1; i < count; ++i) {
            long gap = far.gapMicros(i);
            if (i == 8 ? gap < silence * OVER_MARGIN : gap > silence * UNDER_MARGIN) {
                return false;
            }
        }
        return true;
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
     * soon as it is in; a shorter one (a Modbus exception reply) at the
     * silence. The far end sends each reply in two writes with a gap under
     * the silence between them; a run in which the machine held the far end
     * up for the silence between its writes splits the reply truly, says
     * nothing of the exchange, and is made again.
     */
    @Test
    void anExchangeWritesTheRequestAndReadsItsReply() throws Exception {
        try (Pty pty = Pty.open(PATH); SerialLine line = SerialLine.open(PATH, LineSettings.of(115200))) {
            int silence = line.settings().rtuFrameSilenceMicros();
            byte[] request = {1, 3, 0, 0, 0, 4, 0x44, 0x09};
            for (int replyLength : new int[] {13, 5}) {
                StringBuilder spoiled = new StringBuilder();
                boolean checked = false;
                for (int attempt = 0; attempt < ATTEMPTS && !checked; ++attempt) {
                    long[] writesBegun = new long[2];
                    Thread responder = new Thread(() -> {
                        byte[] got = pty.readFully(request.length, (int) Ports.PATIENCE_MS);
                        assertArrayEquals(request, got);
                        byte[] reply = new byte[replyLength];
                        Arrays.fill(reply, (byte) replyLength);
                        writesBegun[0] = System.nanoTime();
                        pty.write(Arrays.copyOf(reply, 3));
                        writesBegun[1] = System.nanoTime();
                        pty.write(Arrays.copyOfRange(reply, 3, replyLength));
                    });
                    responder.start();
                    byte[] reply = new byte[13];
                    long start = System.nanoTime();
                    Frame frame = line.exchange(request, reply, FIRST_BYTE_WAIT, silence);
                    long took = System.nanoTime() - start;
                    responder.join(Ports.PATIENCE_MS);
                    long gapMicros = TimeUnit.NANOSECONDS.toMicros(writesBegun[1] - writesBegun[0]);
                    if (gapMicros >= silence * UNDER_MARGIN) {
                        spoiled.append(' ').append(gapMicros).append(" µs");
                        Thread.sleep(50);
                        line.discardInput();
                        continue;
                    }
                    assertEquals(replyLength, frame.length(), "a reply whose writes came " + gapMicros + " µs apart");
                    assertEquals(replyLength == 13, frame.filledBuffer());
                    assertEquals(replyLength, reply[replyLength - 1]);
                    assertTrue(frame.firstByteNanos() >= start && frame.firstByteNanos() <= start + took);
                    checked = true;
                }
                Assumptions.assumeTrue(checked, "the far end's two writes of a " + replyLength + "-byte reply came"
                        + " the silence apart in every run (a loaded machine):" + spoiled);
            }
            assertEquals(0, line.available(), "nothing left unread");
        }
        assertEquals(java.util.List.of(), Namespace.lockDirEntries());
    }
}
