package kvo.transfer;

import static kvo.io.VELKPort.DATA_AVAILABLE;
import static kvo.sim.Errno.EIO;
import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.util.List;

import org.junit.jupiter.api.Test;

import kvo.sim.Call;
import kvo.sim.Monitor;
import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPortFixture;
import kvo.sim.SimUart;
import kvo.sim.Tasks;

/**
 * Reads on a simulated UART: the pass limit with a driver that hands out a
 * few bytes a read, failures, and how reads hold back the monitor's
 * data-available event.
 */
class SimulatedReadTest extends OpenPortFixture<SimUart> {
    static final String PATH = "/dev/ttyS_reads";

    SimulatedReadTest() {
        super(PATH, SimUart::open);
    }

    Monitor monitor;

    void arrive(int count) throws Exception {
        int before = port.nativeavailable();
        device.write(new byte[count]);
        Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
        while (port.nativeavailable() < before + count) {
            assertTrue(deadline.pending(), "bytes did not arrive");
            Thread.sleep(1);
        }
    }

    /** Runs a read on a thread of its own. */
    /**
     * A read of the port with the time limit, on a thread of its own; returns
     * once it waits for input (it has taken its time limit from the port then,
     * so the next read may set another).
     */
    Call<Integer> readInBackground(int timeoutMs) {
        port.timeout = timeoutMs;
        Call<Integer> reader = new Call<>("reader-" + timeoutMs, () -> port.readArray(new byte[10], 0, 10));
        reader.awaitWaitingIn(Tasks.INPUT_WAIT);
        return reader;
    }

    @Test
    void aReadMakesAtMostTwentyPasses() throws Exception {
        arrive(100);
        device.limitReads(4);
        for (int timeout : new int[] {-1, 5000}) {
            device.resetCalls();
            port.timeout = timeout;
            assertEquals(80, port.readArray(new byte[100], 0, 100), "timeout " + timeout);
            assertEquals(20, device.calls("read"));
            arrive(80);
        }
    }

    /** Readable with nothing to read on a line that is not lost: 20 empty passes, 1 ms apart, and no failure. */
    @Test
    void aReadableLineWithNothingToReadEndsAReadWithoutTimeoutAfterTwentyEmptyPasses() throws Exception {
        arrive(1);
        device.readNothing(true);
        port.timeout = -1;
        device.resetCalls();
        long start = System.nanoTime();
        assertEquals(-1, port.readByte());
        long waited = (System.nanoTime() - start) / 1_000_000;
        assertEquals(20, device.calls("read"));
        assertTrue(waited >= 19, "a pause of 1 ms after each empty read, waited " + waited + " ms");
        assertEquals(0, port.readArray(new byte[4], 0, 4));
        device.readNothing(false);
        assertEquals(0, port.readByte(), "the byte stayed queued");
    }

    @Test
    void aFailedReadRaisesWithTheSystemText() throws Exception {
        arrive(4);
        port.timeout = 1000;
        device.failNext("read", 3, EIO);
        IOException e = assertThrows(IOException.class, port::readByte);
        assertEquals("Input/output error in readByte", e.getMessage());
        e = assertThrows(IOException.class, () -> port.readArray(new byte[4], 0, 4));
        assertEquals("Input/output error in readArray", e.getMessage());
        e = assertThrows(IOException.class, () -> port.readTerminatedArray(new byte[4], 0, 4, new byte[] {1, 2}));
        assertEquals("Input/output error in readArray", e.getMessage());
        device.failNext("select", 1, EIO);
        e = assertThrows(IOException.class, port::readByte);
        assertEquals("Input/output error in readByte", e.getMessage());
        assertEquals(4, port.nativeavailable());
    }

    /**
     * A line whose reads fail with EIO while it stays up (a failed transfer,
     * no hang-up), read in a loop: a read that stored bytes first gives a
     * hang-up one short wait to show (20 looks at the line, 1 ms apart), no
     * more, and raises EIO; one that stored none raises at once.
     */
    @Test
    void anEioOnALineThatStaysUpCostsAtMostOneShortWaitPerRead() throws Exception {
        port.timeout = 1000;
        interface Read {
            void run() throws IOException;
        }
        Read[] reads = {
            () -> port.readArray(new byte[3], 0, 3),
            () -> port.readTerminatedArray(new byte[3], 0, 3, new byte[] {8, 9}),
        };
        for (int round = 0; round < 3; round++) {
            for (Read read : reads) {
                arrive(3);
                device.limitReads(1);
                device.failAfter("read", 1, 1, EIO);
                device.resetCalls();
                IOException e = assertThrows(IOException.class, read::run);
                assertEquals("Input/output error in readArray", e.getMessage());
                int looks = device.calls("tcgetattr");
                assertTrue(looks >= 1 && looks <= 21, looks + " looks at the line: more than one wait");
                device.failNext("read", 1, EIO);
                device.resetCalls();
                e = assertThrows(IOException.class, read::run);
                assertEquals("Input/output error in readArray", e.getMessage());
                assertEquals(0, device.calls("tcgetattr"), "a read that stored nothing waited");
                device.limitReads(0);
                port.readArray(new byte[3], 0, port.nativeavailable());
            }
        }
    }

    @Test
    void aFailedReadGivesTheDataEventBack() throws Exception {
        monitor = startMonitor(port);
        monitor.enable(DATA_AVAILABLE, true);
        arrive(3);
        monitor.awaitType(DATA_AVAILABLE, 1);
        device.failNext("read", 1, EIO);
        port.timeout = 1000;
        assertThrows(IOException.class, port::readByte);
        monitor.clear();
        monitor.awaitType(DATA_AVAILABLE, 1);
    }

    @Test
    void enablingTheDataEventDuringAReadIsNotUndoneByIt() throws Exception {
        monitor = startMonitor(port);
        Call<Integer> reader = readInBackground(400);
        monitor.enable(DATA_AVAILABLE, true);
        assertTrue(reader.ended(Monitor.PATIENCE_MS), "the read did not end");
        assertEquals(0, reader.outcome(), "the read");
        arrive(2);
        monitor.awaitType(DATA_AVAILABLE, 1);
    }

    @Test
    void overlappingReadsLeaveTheDataEventEnabled() throws Exception {
        monitor = startMonitor(port);
        monitor.enable(DATA_AVAILABLE, true);
        Call<Integer> shorter = readInBackground(300);
        Call<Integer> longer = readInBackground(600);
        assertTrue(shorter.ended(Monitor.PATIENCE_MS) && longer.ended(Monitor.PATIENCE_MS), "the reads did not end");
        assertEquals(List.of(0, 0), List.of(shorter.outcome(), longer.outcome()), "the reads");
        arrive(2);
        monitor.awaitType(DATA_AVAILABLE, 1);
    }

    interface SliceRead {
        int read(VELKPort port, byte[] into) throws IOException;
    }

    /** Runs read on a thread of its own and returns once it waits in select for the line. */
    Thread readWhenItWaits(SliceRead read, byte[] into, Throwable[] failure) throws Exception {
        device.resetCalls();
        Thread reader = new Thread(() -> {
            try {
                read.read(port, into);
            } catch (Throwable t) {
                failure[0] = t;
            }
        });
        reader.start();
        device.awaitCalls("select", 1);
        return reader;
    }

    /** A store into the array during the read, outside its slice, survives the read. */
    @Test
    void aReadOfASliceLeavesTheRestOfTheArrayAsOtherThreadsStoredIt() throws Exception {
        port.timeout = 5000;
        SliceRead[] reads = {
            (p, into) -> p.readArray(into, 8, 8),
            (p, into) -> p.readTerminatedArray(into, 8, 8, new byte[] {7, 8}),
        };
        for (SliceRead read : reads) {
            byte[] array = new byte[1 << 20];
            Throwable[] failure = {null};
            Thread reader = readWhenItWaits(read, array, failure);
            array[40] = 42;
            array[3] = 43;
            device.write(new byte[] {1, 2, 3, 4, 5, 6, 7, 8});
            reader.join(Monitor.PATIENCE_MS);
            assertFalse(reader.isAlive(), "the read ended");
            assertNull(failure[0]);
            assertEquals(42, array[40], "stored after the read began, beyond its slice");
            assertEquals(43, array[3], "stored after the read began, before its slice");
            for (int i = 0; i < 8; i++) {
                assertEquals(i + 1, array[8 + i]);
            }
        }
    }

    @Test
    void bytesReadBeforeAFailureReachTheArray() throws Exception {
        port.timeout = 5000;
        byte[] array = new byte[16];
        Throwable[] failure = {null};
        device.write(new byte[] {9, 10});
        Thread reader = readWhenItWaits((p, into) -> p.readArray(into, 4, 8), array, failure);
        device.awaitCalls("read", 1);
        device.failNext("read", 1, EIO);
        device.write(new byte[] {11});
        reader.join(Monitor.PATIENCE_MS);
        assertFalse(reader.isAlive(), "the read ended");
        assertTrue(failure[0] instanceof IOException, String.valueOf(failure[0]));
        assertArrayEquals(new byte[] {0, 0, 0, 0, 9, 10, 0, 0}, java.util.Arrays.copyOf(array, 8));
    }
}
