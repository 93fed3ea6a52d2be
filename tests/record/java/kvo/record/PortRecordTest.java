package kvo.record;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.Signals;
import kvo.sim.Tasks;
import kvo.sim.SimUart;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import kvo.sim.Ports;
import kvo.sim.Call;

/**
 * The library's record of an open port belongs to the object that opened
 * it: a close, a late monitor or a second closer of that object never
 * reaches the port that gets the descriptor number next; a callback is not a
 * call the close waits for; a signal ends no call but one whose port is
 * closing. Port A is a simulated UART (a USB adapter's slow requests where a
 * case needs them), port B a pty.
 */
class PortRecordTest {
    private static final String PATH_A = "/dev/ttyRCA", PATH_B = "/dev/ttyRCB";
    private static final long PATIENCE_MS = Ports.PATIENCE_MS;
    private static final byte[] B_BYTES = "bytes of port B".getBytes();
    private static final int ASYNC_SPD_MASK = 0x1030;
    private static final int ASYNC_SPD_CUST = 0x0030;

    SimUart uartA;
    Pty deviceB;

    @BeforeEach
    void devices() {
        uartA = SimUart.open(PATH_A);
        deviceB = Pty.open(PATH_B);
    }

    @AfterEach
    void removeDevices() {
        deviceB.close();
        uartA.close();
    }

    /**
     * A open at a rate that only the custom divisor reaches, so that its close
     * has a driver record to put back.
     */
    VELKPort portAtACustomDivisor() throws Exception {
        uartA.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        VELKPort a = OpenPort.port(PATH_A);
        assertFalse(a.nativeSetSerialPortParams(500, 8, 1, 0));
        assertEquals(ASYNC_SPD_CUST, uartA.serialFlags() & ASYNC_SPD_MASK, "no custom divisor was set");
        return a;
    }

    /** B, open on A's former number, still works: its bytes go out and its lock is in place. */
    static void assertBIntact(VELKPort b, Pty deviceB) throws IOException {
        b.writeArray(B_BYTES, 0, B_BYTES.length, false);
        assertArrayEquals(B_BYTES, deviceB.readFully(B_BYTES.length, 2000), "B's descriptor was taken from it");
        assertTrue(Files.exists(Ports.lockFile(PATH_B)), "B's lock file was removed");
    }

    /**
     * A monitor starting as its port closes, without interruptEventLoop: the
     * monitor is in its set-up (a TIOCMGET of 50 ms, as a USB adapter's)
     * when the close comes. A's object then reaches nothing of B's, which
     * gets A's number: no read of B's bytes, and its second close leaves B be.
     */
    @Test
    void aMonitorStartingAsItsPortClosesLeavesTheObjectClosed() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        int number = a.fd;
        uartA.slowDown("TIOCMGET", 50_000);
        uartA.resetCalls();
        Call<Void> monitor = new Call<>("late monitor", () -> {
            a.eventLoop();
            return null;
        });
        uartA.awaitCalls("TIOCMGET", 1);
        a.nativeClose(PATH_A);
        assertTrue(monitor.ended(PATIENCE_MS), "the monitor did not end at the close");
        VELKPort b = CloseTest.openOn(PATH_B, number);
        try {
            deviceB.write(B_BYTES);
            a.timeout = 200;
            byte[] got = new byte[64];
            IOException refused = assertThrows(IOException.class, () -> a.readArray(got, 0, got.length),
                    "A's closed object read from B's port");
            assertEquals("Bad file descriptor in readArray", refused.getMessage());
            a.nativeClose(PATH_A);
            b.timeout = 500;
            assertEquals(B_BYTES.length, b.readArray(got, 0, B_BYTES.length), "B did not read its own bytes");
            assertBIntact(b, deviceB);
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    /**
     * A's monitor callback reads port B with a time limit while another
     * thread closes A: the close does not signal a callback's thread, and
     * B's read runs to its time limit.
     */
    @Test
    void aCallOnPortBFromACallbackOfAOutlivesTheCloseOfA() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        VELKPort b = OpenPort.port(PATH_B);
        try {
            b.timeout = 600;
            CountDownLatch reading = new CountDownLatch(1);
            AtomicReference<Object> outcome = new AtomicReference<>();
            AtomicReference<Integer> callbackTask = new AtomicReference<>();
            a.setEventListener((type, state) -> {
                if (type != VELKPort.CTS || reading.getCount() == 0) {
                    return;
                }
                callbackTask.set(Tasks.currentId());
                reading.countDown();
                try {
                    outcome.set(b.readArray(new byte[8], 0, 8));
                } catch (IOException e) {
                    outcome.set(e);
                }
            });
            Thread monitor = Ports.startMonitor(a);
            uartA.setInputLines(SimUart.CTS);
            assertTrue(reading.await(PATIENCE_MS, TimeUnit.MILLISECONDS));
            Tasks.awaitWaitingIn(callbackTask.get(), "B's read in A's callback", Tasks.INPUT_WAIT);
            a.nativeClose(PATH_A);
            monitor.join(PATIENCE_MS);
            assertFalse(monitor.isAlive(), "A's monitor did not end after its callback");
            assertEquals(0, outcome.get(), "B's read in A's callback");
            assertBIntact(b, deviceB);
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    /** A signal from the application's own handler (no SA_RESTART) ends no timed read: it goes on with the time left. */
    @Test
    void aForeignSignalEndsNoTimedRead() throws Exception {
        int signal = Signals.realTimeMax() - 9;
        Signals.installCountingHandler(signal);
        VELKPort b = OpenPort.port(PATH_B);
        try {
            b.timeout = 400;
            AtomicReference<Integer> tid = new AtomicReference<>();
            Call<Integer> reader = new Call<>("reader", () -> {
                tid.set(Signals.threadId());
                return b.readArray(new byte[8], 0, 8);
            });
            Deadline deadline = Deadline.afterMs(PATIENCE_MS);
            while (tid.get() == null) {
                assertTrue(deadline.pending());
                Thread.onSpinWait();
            }
            long handledBefore = Signals.handled(signal);
            // Each signal reaches the read in its wait for input, well within its time limit.
            for (int i = 0; i < 5; i++) {
                Tasks.awaitWaitingIn(tid.get(), "the timed read", Tasks.INPUT_WAIT);
                Signals.signalThread(tid.get(), signal);
            }
            assertTrue(reader.ended(PATIENCE_MS));
            assertTrue(Signals.handled(signal) > handledBefore, "the signals never came: the fixture shows nothing");
            assertNull(reader.thrown.get(), "a signal ended the read");
            assertEquals(0, reader.result.get());
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    /**
     * Two threads close A at once while B is opened: the close that finds
     * the port first ends it (its undo of the custom divisor takes 100 ms of
     * driver requests), the other touches nothing, and B, opened meanwhile,
     * keeps its descriptor and its lock.
     */
    @Test
    void overlappingClosesOfOneObjectEndOnlyItsPort() throws Exception {
        VELKPort a = portAtACustomDivisor();
        uartA.slowDown("TIOCGSERIAL", 100_000);
        uartA.resetCalls();
        Call<Void> first = new Call<>("first closer", () -> {
            a.nativeClose(PATH_A);
            return null;
        });
        uartA.awaitCalls("TIOCGSERIAL", 1);
        a.nativeClose(PATH_A);
        VELKPort b = OpenPort.port(PATH_B);
        try {
            assertTrue(first.ended(PATIENCE_MS), "the first close did not return");
            assertBIntact(b, deviceB);
            assertFalse(Files.exists(Ports.lockFile(PATH_A)), "A's lock file was left");
            assertEquals(0, uartA.openDescriptors(), "A's descriptor was left open");
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    /**
     * Listener and reconnect synchronise on one object, and the reconnect
     * closes and reopens while it holds it: the close does not wait for the
     * callback that waits for the closer, and the reopen finds the device free.
     */
    @Test
    void aReconnectHoldingTheListenersLockClosesAtOnceAndReopens() throws Exception {
        Object connection = new Object();
        VELKPort a = OpenPort.port(PATH_A);
        CountDownLatch inCallback = new CountDownLatch(1);
        a.setEventListener((type, state) -> {
            inCallback.countDown();
            synchronized (connection) {
                // the listener's work, once the reconnect lets go
            }
        });
        Thread monitor = Ports.startMonitor(a);
        long closeMs;
        VELKPort again;
        synchronized (connection) {
            uartA.setInputLines(SimUart.CTS);
            assertTrue(inCallback.await(PATIENCE_MS, TimeUnit.MILLISECONDS));
            long start = System.nanoTime();
            a.nativeClose(PATH_A);
            closeMs = (System.nanoTime() - start) / 1_000_000;
            again = OpenPort.port(PATH_A);
        }
        try {
            assertTrue(closeMs < 1000, "the close waited " + closeMs + " ms for the callback");
            monitor.join(PATIENCE_MS);
            assertFalse(monitor.isAlive(), "the monitor did not end after its callback");
            assertEquals(1, uartA.openDescriptors(), "the reopened port's descriptor only");
        } finally {
            again.nativeClose(PATH_A);
        }
    }

    /** "eis" is the monitor's handle only: open and close leave it as they find it. */
    @Test
    void openAndCloseLeaveEisAlone() throws Exception {
        VELKPort a = new VELKPort();
        a.eis = 777;
        a.fd = a.open(PATH_A);
        assertEquals(777, a.eis, "open wrote eis");
        a.nativeClose(PATH_A);
        assertEquals(777, a.eis, "nativeClose wrote eis");
    }

    /**
     * A speed change that comes while the close puts the driver back (its
     * TIOCSSERIAL takes 100 ms, as a USB adapter's) is refused: no custom
     * divisor set then outlives the port.
     */
    @Test
    void noSpeedChangeLandsWhileTheCloseUndoesTheCustomDivisor() throws Exception {
        VELKPort a = portAtACustomDivisor();
        uartA.slowDown("TIOCSSERIAL", 100_000);
        uartA.resetCalls();
        Call<Void> closer = new Call<>("closer", () -> {
            a.nativeClose(PATH_A);
            return null;
        });
        uartA.awaitCalls("TIOCSSERIAL", 1);
        a.nativeSetSerialPortParams(700, 8, 1, 0);
        assertTrue(closer.ended(PATIENCE_MS), "the close did not return");
        uartA.slowDown("TIOCSSERIAL", 0);
        assertEquals(0, uartA.serialFlags() & ASYNC_SPD_MASK, "the custom flag outlived the port");
        assertEquals(0, uartA.customDivisor(), "the divisor outlived the port");
    }
}
