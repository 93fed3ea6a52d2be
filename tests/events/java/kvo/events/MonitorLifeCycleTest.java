package kvo.events;

import static kvo.io.VELKPort.*;
import static kvo.sim.Errno.EBADF;
import static kvo.sim.Errno.EINTR;
import static org.junit.jupiter.api.Assertions.*;

import java.io.FileInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;

import org.junit.jupiter.api.Test;

import kvo.io.VELKPort;
import kvo.sim.Call;
import kvo.sim.Capture;
import kvo.sim.ExpectedTexts;
import kvo.sim.OpenPort;
import kvo.sim.OpenPortFixture;
import kvo.sim.Pty;
import kvo.sim.SimUart;
import kvo.sim.Monitor;
import kvo.sim.CpuTime;

/** Starting and ending monitors, reaching them from other threads, and callbacks that act on the port. */
class MonitorLifeCycleTest extends OpenPortFixture<SimUart> {
    static final String PATH = "/dev/ttyS_life";

    MonitorLifeCycleTest() {
        super(PATH, SimUart::open);
    }

    /** A second object for the same open descriptor, as a port whose number was reused. */
    VELKPort sameDescriptor() {
        VELKPort other = new VELKPort();
        other.fd = port.fd;
        return other;
    }

    @Test
    void aRunningMonitorPublishesAHandleThatIsNotReused() throws Exception {
        Monitor first = startMonitor(port);
        int handle = port.eis;
        assertNotEquals(0, handle);
        assertFalse(port.MonitorThreadLock);
        first.close();
        Monitor second = startMonitor(port);
        assertNotEquals(0, port.eis);
        assertNotEquals(handle, port.eis, "a new monitor gets a new handle");
        second.close();
    }

    @Test
    void interruptWaitsForAMonitorThatHasNotRegisteredYet() throws Exception {
        Monitor m = Monitor.unstarted(port);
        stopAfterTest(m);
        Call<Void> interrupter = new Call<>("interrupter", () -> {
            port.interruptEventLoop();
            return null;
        });
        interrupter.awaitWaitingIn("sleep");  // no monitor yet: interruptEventLoop waits, in 1 ms sleeps
        m.startThread();
        assertTrue(interrupter.ended(Monitor.PATIENCE_MS), "interruptEventLoop did not end once the monitor came");
        m.awaitEnd();
        assertNull(m.loopFailure());
    }

    @Test
    void interruptGivesUpWhenNoMonitorEverRegisters() {
        long start = System.nanoTime();
        port.interruptEventLoop();
        long waitedMs = (System.nanoTime() - start) / 1_000_000;
        assertTrue(waitedMs >= 2900, "waits about three seconds, waited " + waitedMs + " ms");
        assertTrue(waitedMs < Monitor.PATIENCE_MS, "gives up, waited " + waitedMs + " ms");
    }

    @Test
    void setEventFlagWithoutAMonitorReportsNoIndex() {
        String err = Capture.of(2, () -> port.nativeSetEventFlag(port.fd, OUTPUT_BUFFER_EMPTY, true));
        assertEquals(ExpectedTexts.of("event_flag_without_monitor"), err);
    }

    @Test
    void setEventFlagForAnUnknownDescriptorReportsNoFdAndChangesNothing() throws Exception {
        Monitor m = startMonitor(port);
        String err = Capture.of(2, () -> port.nativeSetEventFlag(port.fd + 100, OUTPUT_BUFFER_EMPTY, true));
        assertEquals(ExpectedTexts.of("event_flag_without_record"), err);
        String outOfRange = Capture.of(2, () -> port.nativeSetEventFlag(port.fd, 11, true));
        assertEquals("", outOfRange, "a code that names no event is ignored");
        Monitor.pause(50);
        assertEquals(List.of(), m.events());
    }

    /** Another object on the same descriptor opened nothing: it runs no monitor and reaches none. */
    @Test
    void anotherObjectOnTheDescriptorReachesNoMonitor() throws Exception {
        Monitor owners = startMonitor(port);
        VELKPort other = sameDescriptor();
        Monitor others = startMonitor(other);
        others.awaitEnd();
        assertFalse(other.MonitorThreadLock, "the Java side waiting for the refused monitor was not let go");
        other.eis = port.eis;
        other.interruptEventLoop();
        other.nativeSetEventFlag(other.fd, OUTPUT_BUFFER_EMPTY, true);
        owners.enable(OUTPUT_BUFFER_EMPTY, true);
        owners.awaitType(OUTPUT_BUFFER_EMPTY, 3);
        assertTrue(owners.thread.isAlive(), "the other object's interrupt ended the owner's monitor");
        port.interruptEventLoop();
        owners.awaitEnd();
    }

    /** A port object that a program can clone, as any Cloneable subclass can be. */
    static final class CloneablePort extends VELKPort implements Cloneable {
        CloneablePort copy() throws CloneNotSupportedException {
            return (CloneablePort) clone();
        }
    }

    /**
     * A clone of the owner, and a new object with the owner's "fd" and "eis"
     * copied, own nothing: their nativeSetEventFlag leaves the owner's
     * events as they were, as their other instance methods touch nothing.
     */
    @Test
    void onlyTheOwnerSetsItsMonitorsEvents() throws Exception {
        try (SimUart uart = SimUart.open("/dev/ttyS_clone")) {
            CloneablePort owner = new CloneablePort();
            owner.fd = owner.open(uart.path());
            try {
                Monitor m = startMonitor(owner);
                m.enable(DATA_AVAILABLE, true);
                VELKPort copied = new VELKPort();
                copied.fd = owner.fd;
                copied.eis = owner.eis;
                for (VELKPort other : List.of(owner.copy(), copied)) {
                    assertThrows(IOException.class, other::nativeavailable, "the other object reached the port");
                    String err = Capture.of(2, () -> other.nativeSetEventFlag(other.fd, DATA_AVAILABLE, false));
                    m.clear();
                    uart.write(new byte[] {7});
                    m.awaitType(DATA_AVAILABLE, 1);
                    owner.timeout = 1000;
                    assertEquals(7, owner.readByte());
                    assertEquals(ExpectedTexts.of("event_flag_without_record"), err, "refused as for a port that has no monitor");
                }
                m.close();
            } finally {
                owner.nativeClose(uart.path());
            }
        }
    }

    /** A monitor that is closing but still in its callback takes no request meant for the port's next monitor. */
    @Test
    void aMonitorThatIsClosingNoLongerTakesRequestsForItsPort() throws Exception {
        Monitor older = startMonitor(port);
        CountDownLatch held = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        older.setHook(e -> {
            held.countDown();
            release.await();
        });
        device.setInputLines(SimUart.CTS);
        assertTrue(held.await(Monitor.PATIENCE_MS, TimeUnit.MILLISECONDS));
        port.interruptEventLoop();  // the older one is now closing, but still in its callback
        try {
            Monitor newer = startMonitor(port);
            newer.enable(OUTPUT_BUFFER_EMPTY, true);
            newer.awaitType(OUTPUT_BUFFER_EMPTY, 3);
            port.interruptEventLoop();
            newer.awaitEnd();
        } finally {
            release.countDown();
        }
        older.awaitEnd();
        assertEquals(List.of(), older.ofType(OUTPUT_BUFFER_EMPTY));
    }

    @Test
    void aCallbackThatThrowsDoesNotStopTheMonitor() throws Exception {
        Monitor m = startMonitor(port);
        AtomicBoolean thrown = new AtomicBoolean();
        m.setHook(e -> {
            if (thrown.compareAndSet(false, true)) {
                throw new IllegalStateException("listener failed");
            }
        });
        device.setInputLines(SimUart.CTS);
        m.awaitType(CTS, 1);
        device.setInputLines(0);
        m.awaitType(CTS, 2);
        m.close();
        assertNull(m.loopFailure());
    }

    @Test
    void anExceptionOfTheLastCallbackReachesTheCallerOfEventLoop() throws Exception {
        Monitor m = startMonitor(port);
        m.setHook(e -> {
            port.interruptEventLoop();
            throw new IllegalStateException("last words");
        });
        device.setInputLines(SimUart.DSR);
        m.awaitEnd();
        assertNotNull(m.loopFailure());
        assertEquals("last words", m.loopFailure().getMessage());
    }

    @Test
    void aCallbackMayReadThePortAndInterruptTheMonitor() throws Exception {
        Monitor m = startMonitor(port);
        AtomicReference<byte[]> taken = new AtomicReference<>();
        m.setHook(e -> {
            if (e.type == DATA_AVAILABLE) {
                byte[] got = new byte[4];
                port.timeout = 1000;
                int n = port.readArray(got, 0, 4);
                taken.set(java.util.Arrays.copyOf(got, n));
                port.interruptEventLoop();
            }
        });
        m.enable(DATA_AVAILABLE, true);
        device.write(new byte[] {'p', 'i', 'n', 'g'});
        m.awaitEnd();
        assertArrayEquals(new byte[] {'p', 'i', 'n', 'g'}, taken.get());
        assertEquals(1, m.ofType(DATA_AVAILABLE).size());
        assertNull(m.loopFailure());
    }

    @Test
    void readsAndDrainsAfterTheMonitorEndedTouchNoRecord() throws Exception {
        Monitor m = startMonitor(port);
        m.enable(OUTPUT_BUFFER_EMPTY, true);
        m.close();
        int stale = port.eis;
        assertNotEquals(0, stale);
        m.clear();
        for (int handle : new int[] {stale, stale + 1000, 0}) {
            port.eis = handle;
            device.write(new byte[] {7});
            port.timeout = 1000;
            assertEquals(7, port.readByte());
            assertFalse(port.nativeDrain(false));
        }
        assertEquals(List.of(), m.events());
    }

    @Test
    void failedWaitsNeitherStopTheMonitorNorSpinIt() throws Exception {
        Monitor m = startMonitor(port);
        device.failNext("epoll_wait", 5, EINTR);
        device.setInputLines(SimUart.CTS);
        m.awaitType(CTS, 1);

        int failures = 300;
        long start = System.nanoTime();
        int before = device.calls("epoll_wait");
        device.failNext("epoll_wait", failures, EBADF);
        device.awaitCalls("epoll_wait", before + failures + 1);
        long elapsedMs = (System.nanoTime() - start) / 1_000_000;
        assertTrue(elapsedMs >= failures * 9 / 10, failures + " failed passes took only " + elapsedMs + " ms");
        device.setInputLines(0);
        m.awaitType(CTS, 2);
    }

    /**
     * The far end hangs up: the port reads as ready, with nothing to read, for
     * good. A handler that reads only on data events is told once, and its read
     * raises; then the monitor sends nothing more and does not spin.
     */
    @Test
    void aHungUpLineIsAnnouncedOnceAndDoesNotSpinTheMonitor() throws Exception {
        try (OpenPort<Pty> plain = OpenPort.pty(null)) {
            Monitor m = Monitor.start(plain.port);
            AtomicReference<Object> handlerRead = new AtomicReference<>();
            m.setHook(e -> {
                if (e.type == DATA_AVAILABLE) {
                    try {
                        handlerRead.compareAndSet(null, plain.port.readArray(new byte[8], 0, 8));
                    } catch (IOException failure) {
                        handlerRead.compareAndSet(null, failure);
                    }
                }
            });
            try {
                plain.port.timeout = 100;
                m.enable(DATA_AVAILABLE, true);
                plain.hangUp();
                m.awaitType(DATA_AVAILABLE, 1);
                long start = System.nanoTime();
                long cpuMs = CpuTime.millisOver(m.thread, 500);
                long wallMs = (System.nanoTime() - start) / 1_000_000;
                assertTrue(cpuMs < wallMs / 4, "monitor used " + cpuMs + " ms CPU in " + wallMs + " ms");
                assertEquals("[1+]", m.events().toString(), "events after the hang-up");
                Object read = handlerRead.get();
                assertTrue(read instanceof IOException, "the handler's read answered " + read);
                assertEquals("Input/output error in readArray", ((IOException) read).getMessage());
            } finally {
                m.close();
            }
        }
    }

    @Test
    void aDescriptorBeyondTheSelectSetIsWaitedOnWithPoll() throws Exception {
        List<FileInputStream> filler = new ArrayList<>();
        try (Pty pty = Pty.open(null)) {
            while (filler.size() < 1100) {
                filler.add(new FileInputStream("/dev/null"));
            }
            VELKPort high = new VELKPort();
            high.fd = high.open(pty.path());
            assertTrue(high.fd >= 1024, "descriptor " + high.fd);
            Monitor m = Monitor.start(high);
            try {
                m.enable(DATA_AVAILABLE, true);
                pty.write(new byte[] {5, 6});
                m.awaitType(DATA_AVAILABLE, 1);
                high.timeout = 2000;
                byte[] got = new byte[2];
                assertEquals(2, high.readArray(got, 0, 2));
                assertArrayEquals(new byte[] {5, 6}, got);
                high.timeout = 100;
                long start = System.nanoTime();
                assertEquals(-1, high.readByte());
                assertTrue((System.nanoTime() - start) / 1_000_000 >= 99, "waited out the time limit");
            } finally {
                m.close();
                high.nativeClose(pty.path());
            }
        } finally {
            for (FileInputStream f : filler) {
                try {
                    f.close();
                } catch (IOException e) {
                    // closing /dev/null does not fail
                }
            }
        }
    }
}
