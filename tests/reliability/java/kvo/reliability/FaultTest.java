package kvo.reliability;

import static kvo.sim.Errno.EINTR;
import static kvo.sim.Errno.EIO;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;

import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.Pty;
import kvo.sim.SimUart;
import kvo.sim.Tasks;
import org.junit.jupiter.api.Test;
import kvo.sim.Ports;
import kvo.sim.Call;
import kvo.sim.CpuTime;
import kvo.sim.Descriptors;

/**
 * Faults of the line and the system, on the simulated UART and on plain
 * ptys: EINTR storms on open, write, tcdrain, select and read; writes cut
 * short; a line hung up (the far end closed, as an unplugged adapter) during
 * a read and during monitoring; the descriptor closed under a running
 * monitor; the driver's error counters going backwards; a descriptor beyond
 * select's set. Nothing may hang (every wait here is bounded), a broken port
 * may cost its monitor no more CPU than an idle one, and no byte may be lost
 * or duplicated on the data paths.
 */
class FaultTest {
    private static final String PATH = "/dev/ttyFAULT0";
    private static final Duration PATIENCE = Duration.ofSeconds(30);
    private static final long CPU_WINDOW_MS = 1500;

    private static byte[] randomBytes(int n, long seed) {
        byte[] bytes = new byte[n];
        new Random(seed).nextBytes(bytes);
        return bytes;
    }

    /** Reads exactly n bytes through readArray, in slices of varying size. */
    private static byte[] readThroughPort(VELKPort port, int n, Random sizes) throws IOException {
        ByteArrayOutputStream in = new ByteArrayOutputStream();
        byte[] buffer = new byte[512];
        Deadline deadline = Deadline.afterMs(PATIENCE.toMillis());
        while (in.size() < n) {
            assertTrue(deadline.pending(), "only " + in.size() + " of " + n + " bytes arrived");
            int want = Math.min(n - in.size(), 1 + sizes.nextInt(buffer.length));
            int got = port.readArray(buffer, 0, want);
            in.write(buffer, 0, got);
        }
        return in.toByteArray();
    }

    // ---- interrupted system calls ------------------------------------------------

    @Test
    void openRetriesThroughAnEintrStorm() throws Exception {
        try (SimUart uart = SimUart.open(PATH)) {
            uart.failNext("open", 200, EINTR);
            try (Ports.Open open = new Ports.Open(PATH)) {
                assertTrue(open.port.fd > 0);
                assertEquals(201, uart.calls("open"));
            }
            uart.failNext("open", 200, EINTR);
            assertTrue(VELKPort.nativeStaticSetDTR(PATH, true), "by-name preparation");
            try (Ports.Open prepared = new Ports.Open(PATH)) {
                assertEquals(-1, VELKPort.nativeStaticGetBaudRate(PATH), "the open took the prepared descriptor");
            }
            uart.failNext("open", 200, EINTR);
            assertTrue(new VELKCommDriver().testRead(PATH, 1), "probe");
        }
    }

    @Test
    void writesGoThroughEintrStormsAndShortWritesWhole() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            byte[] stream = randomBytes(64 * 1024, 1);
            Random faults = new Random(2);
            ByteArrayOutputStream received = new ByteArrayOutputStream();
            int interrupted = 0, cut = 0;
            for (int offset = 0; offset < stream.length; ) {
                int count = Math.min(stream.length - offset, 1 + faults.nextInt(700));
                if (faults.nextBoolean()) {
                    int storm = 1 + faults.nextInt(20);
                    uart.failNext("write", storm, EINTR);
                    interrupted += storm;
                }
                if (count > 1 && faults.nextBoolean()) {
                    uart.shortWriteNext(1 + faults.nextInt(count - 1));  // a cut write moves at least a byte
                    cut++;
                }
                port.writeArray(stream, offset, count, false);
                offset += count;
                received.write(uart.readFully(count, 5000));
            }
            for (int i = 0; i < 256; i++) {
                uart.failNext("write", 1 + i % 5, EINTR);
                port.writeByte(i, false);
            }
            received.write(uart.readFully(256, 5000));
            byte[] expected = new byte[stream.length + 256];
            System.arraycopy(stream, 0, expected, 0, stream.length);
            for (int i = 0; i < 256; i++) {
                expected[stream.length + i] = (byte) i;
            }
            assertArrayEquals(expected, received.toByteArray(), "bytes lost or duplicated");
            System.out.printf("writes: %d bytes through %d EINTR failures and %d cut writes%n", expected.length,
                    interrupted, cut);
        }
    }

    @Test
    void readsFailingWithEintrLoseNoByte() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            port.timeout = 2000;
            byte[] stream = randomBytes(32 * 1024, 3);
            Random faults = new Random(4);
            ByteArrayOutputStream in = new ByteArrayOutputStream();
            byte[] buffer = new byte[300];
            int failures = 0;
            for (int sent = 0; sent < stream.length; ) {
                int chunk = Math.min(stream.length - sent, 1 + faults.nextInt(1000));
                uart.write(java.util.Arrays.copyOfRange(stream, sent, sent + chunk));
                sent += chunk;
                while (in.size() < sent) {
                    if (faults.nextInt(3) == 0) {
                        // A signal is no failure: the read goes on with the time left.
                        uart.failNext("read", 1, EINTR);
                        failures++;
                    }
                    in.write(buffer, 0, port.readArray(buffer, 0, Math.min(buffer.length, sent - in.size())));
                }
            }
            assertArrayEquals(stream, in.toByteArray(), "bytes lost or duplicated");
            System.out.printf("reads: %d bytes through %d reads failing with EINTR%n", stream.length, failures);
        }
    }

    @Test
    void drainGoesOnThroughEintr() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            Thread drainer = Thread.currentThread();
            AtomicInteger emptyEvents = new AtomicInteger();  // those sent by the drain, on its thread
            port.setEventListener((type, state) -> {
                if (type == VELKPort.OUTPUT_BUFFER_EMPTY && Thread.currentThread() == drainer) {
                    emptyEvents.incrementAndGet();
                }
            });
            open.startMonitor();
            port.nativeSetEventFlag(port.fd, VELKPort.OUTPUT_BUFFER_EMPTY, true);
            for (int interruptions : new int[] {2, 50}) {
                uart.resetCalls();
                uart.failNext("tcdrain", interruptions, EINTR);
                assertFalse(port.nativeDrain(false));
                assertEquals(interruptions + 1, uart.calls("tcdrain"));
            }
            assertEquals(2, emptyEvents.get(), "each drain that succeeded reports an empty output");
            uart.allow("tcdrain");
        }
    }

    @Test
    void monitorRidesOutFailedWaitsWithoutSpinning() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            List<Integer> events = recordEvents(open.port);
            Thread monitor = open.startMonitor();
            long idle = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            uart.failNext("epoll_wait", 1000, EINTR);
            uart.addErrors(2, 0, 0, 0);
            Deadline deadline = Deadline.afterMs(PATIENCE.toMillis());
            while (countOf(events, VELKPort.FRAMING_ERROR) < 2) {
                assertTrue(deadline.pending(), "events stopped after EINTR on the monitor's wait");
                Thread.sleep(5);
            }
            uart.refuse("epoll_wait", EIO);
            long failing = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            CpuTime.assertNoSpin("the monitor's wait failing with EIO", CPU_WINDOW_MS, idle, failing);
            uart.allow("epoll_wait");
        }
    }

    private static List<Integer> recordEvents(VELKPort port) {
        List<Integer> events = new ArrayList<>();
        port.setEventListener((type, state) -> {
            synchronized (events) {
                events.add(type);
            }
        });
        return events;
    }

    private static int countOf(List<Integer> events, int type) {
        synchronized (events) {
            return (int) events.stream().filter(t -> t == type).count();
        }
    }

    // ---- the driver's counters going backwards -----------------------------------

    @Test
    void countersGoingBackwardsSendNothingAndCountOnFromTheNewValue() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            List<Integer> events = recordEvents(open.port);
            open.startMonitor();
            uart.addErrors(3, 2, 1, 1);
            awaitCount(events, VELKPort.BREAK_INTERRUPT, 1);
            uart.setErrors(1, 0, 0, 0);  // the driver reset its counters
            awaitCounterReads(uart, 2);  // the monitor has seen the reset
            uart.addErrors(2, 1, 0, 0);
            awaitCount(events, VELKPort.OVERRUN_ERROR, 3);
            awaitCount(events, VELKPort.FRAMING_ERROR, 5);
            awaitCounterReads(uart, 2);  // and has compared once more: nothing else comes
            assertEquals(5, countOf(events, VELKPort.FRAMING_ERROR));
            assertEquals(3, countOf(events, VELKPort.OVERRUN_ERROR));
            assertEquals(1, countOf(events, VELKPort.PARITY_ERROR));
            assertEquals(1, countOf(events, VELKPort.BREAK_INTERRUPT));
        }
    }

    /**
     * Waits for more readings of the driver's counters: of two, the second
     * began after the first had ended, so the monitor has compared counters
     * read after this call began.
     */
    private static void awaitCounterReads(SimUart uart, int more) {
        uart.awaitCalls("TIOCGICOUNT", uart.calls("TIOCGICOUNT") + more);
    }

    private static void awaitCount(List<Integer> events, int type, int count) throws InterruptedException {
        Deadline deadline = Deadline.afterMs(PATIENCE.toMillis());
        while (countOf(events, type) < count) {
            assertTrue(deadline.pending(), "waited in vain for " + count + " events " + type);
            Thread.sleep(5);
        }
    }

    // ---- hang-ups and a descriptor closed under the monitor ------------------------

    /** The far end of a pty, which a test may hang up before it closes. */
    private static final class FarEnd implements AutoCloseable {
        final Pty pty = Pty.open(PATH);
        private boolean gone;

        void hangUp() {
            if (!gone) {
                pty.close();
                gone = true;
            }
        }

        @Override
        public void close() {
            hangUp();
        }
    }

    @Test
    void aReadReturnsWhenTheLineHangsUp() throws Exception {
        for (int timeout : new int[] {-1, 5000}) {
            try (FarEnd far = new FarEnd(); Ports.Open open = new Ports.Open(PATH)) {
                VELKPort port = open.port;
                port.timeout = timeout;
                far.pty.write(new byte[] {1, 2, 3});
                assertEquals(3, port.readArray(new byte[3], 0, 3));
                Call<Integer> reader = new Call<>("reader", () -> port.readArray(new byte[16], 0, 16));
                reader.awaitWaitingIn(Tasks.INPUT_WAIT);
                far.hangUp();
                assertTrue(reader.ended(PATIENCE.toMillis()), "a read hung after the hang-up, time limit " + timeout);
                Object outcome = reader.outcome();
                assertTrue(outcome instanceof IOException || Integer.valueOf(0).equals(outcome),
                        "a hung-up line delivered bytes: " + outcome);
            }
        }
    }

    @Test
    void aHungUpMonitoredPortCostsNoMoreThanAnIdleOne() throws Exception {
        try (FarEnd far = new FarEnd(); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            List<Integer> events = recordEvents(port);
            Thread monitor = open.startMonitor();
            port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
            port.nativeSetEventFlag(port.fd, VELKPort.OUTPUT_BUFFER_EMPTY, true);
            long idle = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            far.hangUp();
            long hungUp = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            CpuTime.assertNoSpin("hung up", CPU_WINDOW_MS, idle, hungUp);
            assertEquals(1, countOf(events, VELKPort.DATA_AVAILABLE), "a hung-up line is announced once");
            assertTimeoutPreemptively(PATIENCE, open::stopMonitor);
        }
    }

    @Test
    void aDescriptorClosedUnderARunningMonitorNeitherSpinsNorKeepsIt() throws Exception {
        try (Pty pty = Pty.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            Thread monitor = open.startMonitor();
            port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
            long idle = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            long onSlave = Descriptors.on(pty.slavePath());
            open.closeNow();  // out of order: the monitor still runs
            long closed = CpuTime.millisOver(monitor, CPU_WINDOW_MS);
            CpuTime.assertNoSpin("descriptor closed", CPU_WINDOW_MS, idle, closed);
            assertTimeoutPreemptively(PATIENCE, open::stopMonitor);
            assertEquals(onSlave - 1, Descriptors.on(pty.slavePath()), "the port's descriptor is still open");
            assertFalse(Holdings.now().lockFiles.contains("LCK..ttyFAULT0"), "the lock stayed");
        }
    }

    // ---- a descriptor beyond select's set ------------------------------------------

    @Test
    void aPortBeyondSelectsDescriptorSetWorks() throws Exception {
        List<FileInputStream> filler = new ArrayList<>();
        try (Pty pty = Pty.open(PATH)) {
            for (int open = Holdings.now().descriptors; open < 1100; open++) {
                filler.add(new FileInputStream("/dev/null"));
            }
            try (Ports.Open open = new Ports.Open(PATH)) {
                VELKPort port = open.port;
                assumeTrue(port.fd >= 1024, "descriptor " + port.fd + " is inside select's set");
                port.timeout = 2000;
                List<Integer> events = recordEvents(port);
                open.startMonitor();
                port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
                byte[] stream = randomBytes(4096, 5);
                pty.write(stream);
                awaitCount(events, VELKPort.DATA_AVAILABLE, 1);
                assertArrayEquals(stream, readThroughPort(port, stream.length, new Random(6)));
                port.writeArray(stream, 0, stream.length, false);
                assertArrayEquals(stream, pty.readFully(stream.length, 5000));
            }
        } finally {
            for (FileInputStream f : filler) {
                f.close();
            }
        }
    }
}
