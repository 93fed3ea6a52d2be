package kvo.transfer;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import kvo.sim.Call;
import kvo.sim.ExpectedTexts;
import kvo.sim.Monitor;
import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPortFixture;
import kvo.sim.Ports;
import kvo.sim.Pty;
import kvo.sim.Stty;

/** Timed reads, bytes waiting and the terminal's VTIME on a plain pseudo-terminal. */
class ReadTest extends OpenPortFixture<Pty> {
    static final long PATIENCE_MS = Ports.PATIENCE_MS;

    ReadTest() {
        super(null, Pty::open);
    }

    /** Writes on the far end and waits until the port's driver holds the bytes. */
    void arrive(byte[] data) throws Exception {
        int before = port.nativeavailable();
        device.write(data);
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (port.nativeavailable() < before + data.length) {
            assertTrue(deadline.pending(), "bytes did not arrive");
            Thread.sleep(1);
        }
    }

    static long millisSince(long startNanos) {
        return (System.nanoTime() - startNanos) / 1_000_000;
    }

    @Test
    void readByteAnswersEveryByteValueUnsigned() throws Exception {
        byte[] all = new byte[256];
        for (int i = 0; i < 256; i++) {
            all[i] = (byte) i;
        }
        arrive(all);
        port.timeout = 1000;
        for (int i = 0; i < 256; i++) {
            assertEquals(i, port.readByte());
        }
    }

    @Test
    void aTimeoutOfZeroReadsNothingEvenWithBytesWaiting() throws Exception {
        arrive(new byte[] {1, 2, 3});
        port.timeout = 0;
        assertEquals(-1, port.readByte());
        assertEquals(0, port.readArray(new byte[3], 0, 3));
        assertEquals(3, port.nativeavailable());
    }

    @Test
    void aSilentLineEndsTheReadAfterItsTimeout() throws Exception {
        port.timeout = 150;
        long start = System.nanoTime();
        assertEquals(-1, port.readByte());
        long waited = millisSince(start);
        assertTrue(waited >= 149 && waited < PATIENCE_MS, "waited " + waited + " ms");

        arrive(new byte[] {9, 8, 7});
        byte[] got = new byte[10];
        start = System.nanoTime();
        assertEquals(3, port.readArray(got, 0, 10), "what came in time");
        assertTrue(millisSince(start) >= 149);
        assertArrayEquals(new byte[] {9, 8, 7, 0, 0, 0, 0, 0, 0, 0}, got);
    }

    @Test
    void withoutATimeoutAReadWaitsForItsBytes() throws Exception {
        port.timeout = -1;
        Thread writer = new Thread(() -> {
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                return;
            }
            device.write(new byte[] {'o', 'k'});
        });
        writer.start();
        byte[] got = new byte[2];
        int n = port.readArray(got, 0, 1);
        n += port.readArray(got, 1, 1);
        writer.join();
        assertEquals(2, n);
        assertArrayEquals(new byte[] {'o', 'k'}, got);
    }

    /** A hung-up line (the far end closed) reads 0 bytes for good: a lost line, not a silent one. */
    @Test
    void aHungUpLineRaisesAtTheFirstEmptyRead() throws Exception {
        hangUp();
        for (int timeout : new int[] {-1, 5000}) {
            port.timeout = timeout;
            IOException e = assertThrows(IOException.class, port::readByte);
            assertEquals("Input/output error in readByte", e.getMessage());
            e = assertThrows(IOException.class, () -> port.readArray(new byte[4], 0, 4));
            assertEquals("Input/output error in readArray", e.getMessage());
        }
    }

    @Test
    void aDribblingLineEndsTheReadAfterTwentyPasses() throws Exception {
        port.timeout = -1;
        Thread writer = new Thread(() -> {
            try {
                for (int i = 0; i < 1000 && !Thread.currentThread().isInterrupted(); i++) {
                    device.write(new byte[] {(byte) i});
                    Thread.sleep(10);
                }
            } catch (InterruptedException e) {
                // the read is over
            }
        });
        writer.start();
        int n;
        try {
            n = port.readArray(new byte[1000], 0, 1000);
        } finally {
            writer.interrupt();
            writer.join();
        }
        assertTrue(n > 0 && n < 1000, "returns what 20 passes got: " + n);
    }

    @Test
    void aReadInProgressHoldsTheDataEventBack() throws Exception {
        // With VMIN 5 the driver's read blocks until five bytes wait, so a
        // read stays in progress while fewer bytes wait unread.
        Stty.run(device.path(), "min", "5");
        try (Monitor monitor = Monitor.start(port)) {
            monitor.enable(VELKPort.DATA_AVAILABLE, true);
            byte[] got = new byte[10];
            port.timeout = -1;
            Call<Integer> reader = new Call<>("reader", () -> port.readArray(got, 0, 5));
            reader.awaitWaitingIn("select", "poll", "read");
            device.write(new byte[] {1});
            long windowStart = System.nanoTime() + 100_000_000;
            Thread.sleep(400);
            long windowEnd = System.nanoTime();
            assertTrue(reader.thread.isAlive(), "the read waits for its fifth byte");
            device.write(new byte[] {2, 3, 4, 5});
            assertTrue(reader.ended(PATIENCE_MS), "the read did not end");
            assertEquals(5, reader.outcome());
            assertEquals(List.of(), monitor.matching(e -> e.atNanos > windowStart && e.atNanos < windowEnd));

            arrive(new byte[] {6});
            monitor.awaitType(VELKPort.DATA_AVAILABLE, 1);
        }
    }

    @Test
    void readArrayStoresFromOffsetAndNothingElse() throws Exception {
        arrive(new byte[] {1, 2, 3, 4, 5});
        byte[] got = new byte[8];
        Arrays.fill(got, (byte) -1);
        port.timeout = 1000;
        assertEquals(3, port.readArray(got, 2, 3));
        assertArrayEquals(new byte[] {-1, -1, 1, 2, 3, -1, -1, -1}, got);
        assertEquals(2, port.nativeavailable(), "a read takes no more than it was asked for");
    }

    /** Reads of more than the native chunk (and than the largest read buffer) store each byte in place. */
    @Test
    void largeReadsStoreEveryByteInTheirSliceAndNothingElse() throws Exception {
        byte[] data = new byte[300_000];
        for (int i = 0; i < data.length; i++) {
            data[i] = (byte) (i * 31 + i / 251);
        }
        Thread writer = new Thread(() -> device.write(data), "far-end");  // blocks until the reads make room
        writer.start();
        byte[] got = new byte[data.length + 10];
        Arrays.fill(got, (byte) -1);
        port.timeout = 5000;
        int total = 0;
        while (total < data.length) {
            int n = port.readArray(got, 5 + total, data.length - total);
            assertTrue(n > 0, "nothing came after " + total + " bytes");
            total += n;
        }
        writer.join(PATIENCE_MS);
        assertArrayEquals(data, Arrays.copyOfRange(got, 5, 5 + data.length));
        for (int i : new int[] {0, 4, data.length + 5, got.length - 1}) {
            assertEquals(-1, got[i], "byte " + i + " outside the slice");
        }
    }

    @Test
    void aZeroLengthReadReturnsAtOnceWithNothing() throws Exception {
        port.timeout = -1;  // would wait for ever if it waited at all
        byte[] got = new byte[2];
        assertEquals(0, port.readArray(got, 0, 0));
        assertEquals(0, port.readArray(got, 2, 0));
        assertEquals(0, port.readTerminatedArray(got, 1, 0, new byte[] {'\r', '\n'}));
        arrive(new byte[] {3});
        assertEquals(0, port.readTerminatedArray(got, 0, 0, new byte[] {'\r', '\n'}));
        assertEquals(1, port.nativeavailable(), "nothing was read");
        assertArrayEquals(new byte[2], got);
    }

    @ParameterizedTest(name = "offset {0} length {1} of 4")
    @CsvSource({"-1, 2", "0, 5", "3, 2", "4, 1", "2147483647, 1", "1, -1", "0, -2147483648"})
    void aSliceOutsideTheArrayIsRefusedBeforeThePortIsTouched(int offset, int length) throws Exception {
        arrive(new byte[] {1, 2, 3, 4, 5, 6});
        byte[] got = new byte[4];
        port.timeout = 1000;
        ArrayIndexOutOfBoundsException e =
                assertThrows(ArrayIndexOutOfBoundsException.class, () -> port.readArray(got, offset, length));
        assertTrue(e.getMessage().endsWith(" in readArray"), e.getMessage());
        assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> port.readTerminatedArray(got, offset, length, new byte[] {'\r', '\n'}));
        assertArrayEquals(new byte[4], got);
        assertEquals(6, port.nativeavailable());
    }

    @Test
    void aNegativeLengthIsAnInvalidLength() {
        ArrayIndexOutOfBoundsException e =
                assertThrows(ArrayIndexOutOfBoundsException.class, () -> port.readArray(new byte[4], 0, -1));
        assertEquals(ExpectedTexts.of("invalid_length", "operation", "readArray"), e.getMessage());
        e = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> port.readTerminatedArray(new byte[4], 0, -1, new byte[] {'\r', '\n'}));
        assertEquals(ExpectedTexts.of("invalid_length", "operation", "readArray"), e.getMessage());
    }

    @Test
    void readTerminatedArrayStopsAtTheTerminator() throws Exception {
        arrive(new byte[] {'A', 'B', '\r', '\n', 'C'});
        byte[] got = new byte[8];
        port.timeout = 1000;
        assertEquals(1, port.readTerminatedArray(got, 1, 6, new byte[] {'\r', '\n', 'x'}));
        assertArrayEquals(new byte[] {0, 'A', 'B', '\r', '\n', 0, 0, 0}, got);
        assertEquals(1, port.nativeavailable(), "the byte after the terminator waits");
    }

    @Test
    void readTerminatedArrayStopsAtItsLengthOrWhenAByteDoesNotCome() throws Exception {
        arrive(new byte[] {'A', 'B', 'C', 'D'});
        byte[] got = new byte[4];
        port.timeout = 100;
        assertEquals(1, port.readTerminatedArray(got, 0, 3, new byte[] {'\r', '\n'}));
        assertArrayEquals(new byte[] {'A', 'B', 'C', 0}, got);
        Arrays.fill(got, (byte) 0);
        long start = System.nanoTime();
        assertEquals(0, port.readTerminatedArray(got, 0, 4, new byte[] {'\r', '\n'}), "the last byte's wait ran out");
        assertTrue(millisSince(start) >= 99);
        assertArrayEquals(new byte[] {'D', 0, 0, 0}, got);
    }

    interface ArrayRead {
        int into(VELKPort port, byte[] array) throws IOException;
    }

    static java.util.stream.Stream<org.junit.jupiter.params.provider.Arguments> endsAfterTwoBytes() {
        ArrayRead array = (p, a) -> p.readArray(a, 0, a.length);
        ArrayRead terminated = (p, a) -> p.readTerminatedArray(a, 0, a.length, new byte[] {'\r', '\n'});
        return java.util.stream.Stream.of(
                org.junit.jupiter.params.provider.Arguments.of("readArray", "hang-up", array),
                org.junit.jupiter.params.provider.Arguments.of("readTerminatedArray", "hang-up", terminated),
                org.junit.jupiter.params.provider.Arguments.of("readArray", "close", array),
                org.junit.jupiter.params.provider.Arguments.of("readTerminatedArray", "close", terminated));
    }

    /**
     * "AB" arrives, then the line hangs up (or another thread closes the port)
     * while the read waits for more: the read answers the 2 bytes it stored,
     * and the next read raises.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @org.junit.jupiter.params.provider.MethodSource("endsAfterTwoBytes")
    void aReadCutShortAfterSomeBytesAnswersTheirCount(String name, String end, ArrayRead read) throws Exception {
        port.timeout = -1;
        byte[] got = new byte[8];
        Object[] outcome = new Object[1];
        Thread reader = new Thread(() -> {
            try {
                outcome[0] = read.into(port, got);
            } catch (IOException e) {
                outcome[0] = e;
            }
        }, "reader");
        arrive(new byte[] {'A', 'B'});
        reader.start();
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (port.nativeavailable() > 0) {
            assertTrue(deadline.pending(), "the reader took nothing");
            Thread.sleep(1);
        }
        if (end.equals("close")) {
            port.nativeClose(device.path());
        } else {
            hangUp();
        }
        reader.join(PATIENCE_MS);
        assertFalse(reader.isAlive(), "the read did not end");
        assertEquals(2, outcome[0], "what the read answered");
        assertArrayEquals(new byte[] {'A', 'B', 0, 0, 0, 0, 0, 0}, got);
        IOException e = assertThrows(IOException.class, () -> read.into(port, got), "the next read");
        assertTrue(e.getMessage().endsWith(" in readArray"), e.getMessage());
    }

    @Test
    void aTerminatorNeedsTwoBytes() throws Exception {
        arrive(new byte[] {'A'});
        ArrayIndexOutOfBoundsException e = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> port.readTerminatedArray(new byte[4], 0, 4, new byte[] {'\n'}));
        assertTrue(e.getMessage().endsWith(" in readArray"), e.getMessage());
        assertThrows(NullPointerException.class, () -> port.readTerminatedArray(new byte[4], 0, 4, null));
        assertThrows(NullPointerException.class, () -> port.readArray(null, 0, 4));
        assertEquals(1, port.nativeavailable());
    }

    @Test
    void nativeavailableCountsTheWaitingBytes() throws Exception {
        assertEquals(0, port.nativeavailable());
        arrive(new byte[7]);
        assertEquals(7, port.nativeavailable());
        VELKPort closed = new VELKPort();
        closed.fd = 4000;
        IOException e = assertThrows(IOException.class, closed::nativeavailable);
        assertEquals("Bad file descriptor in nativeavailable", e.getMessage());
    }

    @ParameterizedTest(name = "vtime {0} ms gives {1} ms")
    @CsvSource({"250, 200", "99, 0", "0, 0", "-5, 0", "100, 100", "25599, 25500", "30000, 25500", "2147483647, 25500"})
    void theReceiveTimeoutIsKeptInWholeTenths(int vtime, int expected) throws Exception {
        port.NativeEnableReceiveTimeoutThreshold(vtime, 17, 4096);
        assertEquals(expected, port.NativegetReceiveTimeout());
        assertEquals(expected != 0, port.NativeisReceiveTimeoutEnabled());
    }

    @Test
    void receiveTimeoutOperationsOnABadDescriptorRaise() {
        VELKPort closed = new VELKPort();
        closed.fd = 4000;
        IOException e = assertThrows(IOException.class, () -> closed.NativeEnableReceiveTimeoutThreshold(100, 0, 0));
        assertEquals("Bad file descriptor in TimeoutThreshold", e.getMessage());
        e = assertThrows(IOException.class, closed::NativegetReceiveTimeout);
        assertEquals("Bad file descriptor in getReceiveTimeout", e.getMessage());
        e = assertThrows(IOException.class, closed::NativeisReceiveTimeoutEnabled);
        assertEquals("Bad file descriptor in isReceiveTimeoutEnabled", e.getMessage());
    }
}
