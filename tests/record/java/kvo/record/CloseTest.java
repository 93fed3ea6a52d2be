package kvo.record;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.SimUart;
import kvo.sim.Tasks;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import kvo.sim.Ports;
import kvo.sim.Call;

/**
 * A port closed while other threads use it: the calls in flight return, its
 * descriptor number goes to the next port only once they have left, and
 * nothing of one port (bytes, events, interrupts) reaches the port that gets
 * the number next. Port A is closed, port B is opened after it and gets A's
 * number; every wait is bounded.
 */
class CloseTest {
    private static final String PATH_A = "/dev/ttyCLA", PATH_B = "/dev/ttyCLB";
    private static final long PATIENCE_MS = Ports.PATIENCE_MS;
    private static final byte[] B_BYTES = "bytes of port B".getBytes();

    Pty deviceA, deviceB;

    @BeforeEach
    void devices() {
        deviceA = Pty.open(PATH_A);
        deviceB = Pty.open(PATH_B);
    }

    @AfterEach
    void removeDevices() {
        deviceB.close();
        deviceA.close();
    }

    /** What port's reader got: nothing of B's, and no more than it may. */
    static void assertReadNothingOfB(Call<byte[]> reader) {
        byte[] got = reader.result.get();
        if (got != null) {
            assertEquals(0, got.length, "A's read returned bytes: " + new String(got));
        } else {
            assertTrue(reader.thrown.get() instanceof IOException, "A's read raised " + reader.thrown.get());
        }
    }

    static Call<byte[]> startRead(VELKPort port, int timeout) {
        port.timeout = timeout;
        return new Call<>("reader-" + port.fd, () -> {
            byte[] buffer = new byte[64];
            int n = port.readArray(buffer, 0, buffer.length);
            return Arrays.copyOf(buffer, n);
        });
    }

    /** B's bytes, all of which B must read itself. */
    static void assertBReadsItsBytes(VELKPort b) throws IOException {
        b.timeout = 500;
        byte[] got = new byte[B_BYTES.length];
        int n = 0;
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (n < got.length && deadline.pending()) {
            n += b.readArray(got, n, got.length - n);
        }
        assertArrayEquals(B_BYTES, got, "B did not read its own bytes");
    }

    /** Opens port B, which must get the descriptor number A had. */
    static VELKPort openBOnTheNumber(int number) throws Exception {
        return openOn(PATH_B, number);
    }

    /** Opens the device at path, whose port must get the descriptor number the closed one had. */
    static VELKPort openOn(String path, int number) throws Exception {
        VELKPort b = OpenPort.port(path);
        if (b.fd != number) {
            b.nativeClose(path);
        }
        assertEquals(number, b.fd, "B did not get A's descriptor number");
        return b;
    }

    /**
     * B gets A's number and B's far end sends while A's read may still be
     * under way: A's read must end with nothing of B's, and B read it all.
     */
    void openBOnTheNumberAndSend(int number, Call<byte[]> readerOfA) throws Exception {
        VELKPort b = openBOnTheNumber(number);
        try {
            deviceB.write(B_BYTES);
            readerOfA.ended(8000);
            assertReadNothingOfB(readerOfA);
            assertFalse(readerOfA.thread.isAlive(), "A's read did not return after its port closed");
            assertBReadsItsBytes(b);
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    @Test
    void aReadInProgressAtCloseNeverReadsTheNextPortsBytes() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        int number = a.fd;
        Call<byte[]> reader = startRead(a, 5000);
        reader.awaitWaitingIn(Tasks.INPUT_WAIT);
        a.nativeClose(PATH_A);
        openBOnTheNumberAndSend(number, reader);
    }

    @Test
    void aReadWithoutTimeLimitReturnsAtCloseAndTheDeviceIsFreeOnlyThen() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        Call<byte[]> reader = startRead(a, -1);
        reader.awaitWaitingIn(Tasks.INPUT_WAIT);
        a.nativeClose(PATH_A);
        assertTrue(reader.ended(PATIENCE_MS), "the read stayed blocked after the close");
        assertReadNothingOfB(reader);
        assertFalse(Files.exists(Ports.lockFile(PATH_A)));
        VELKPort again = OpenPort.port(PATH_A);
        again.nativeClose(PATH_A);
    }

    @Test
    void aWriteHeldUpByAPeerThatReadsNothingEndsAtClose() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        byte[] big = new byte[1 << 20];  // far more than a pty buffers
        Call<Void> writer = new Call<>("writer", () -> {
            a.writeArray(big, 0, big.length, false);
            return null;
        });
        writer.awaitWaitingIn("write");
        Call<Void> closer = new Call<>("closer", () -> {
            a.nativeClose(PATH_A);
            return null;
        });
        assertTrue(closer.ended(PATIENCE_MS), "nativeClose did not return");
        assertTrue(writer.ended(PATIENCE_MS), "the blocked write did not end at the close");
        assertTrue(writer.thrown.get() instanceof IOException, "the cut write raised " + writer.thrown.get());
        assertFalse(Files.exists(Ports.lockFile(PATH_A)), "lock file left");
    }

    @Test
    void aDrainOnALineThatDoesNotDrainEndsAtClose() throws Exception {
        try (SimUart uart = SimUart.open("/dev/ttyCLD")) {
            VELKPort a = OpenPort.port(uart.path());
            uart.holdDrains(true);
            Call<Boolean> drainer = new Call<>("drainer", () -> a.nativeDrain(false));
            drainer.awaitWaitingIn("sleep");  // the simulated line holds a drain in 1 ms sleeps
            Call<Void> closer = new Call<>("closer", () -> {
                a.nativeClose(uart.path());
                return null;
            });
            assertTrue(closer.ended(PATIENCE_MS), "nativeClose did not return");
            assertTrue(drainer.ended(PATIENCE_MS), "the drain did not end at the close");
            assertTrue(drainer.thrown.get() instanceof IOException, "the cut drain raised " + drainer.thrown.get());
            assertFalse(Files.exists(Ports.lockFile(uart.path())), "lock file left");
            assertEquals(0, uart.openDescriptors(), "the descriptor was left open");
        }
    }

    /**
     * A speed change whose driver request hangs (a USB control transfer that
     * stalls takes 5 s) holds the port's driver changes while the port is
     * closed: the close keeps its 2 s bound, and the change, the last call
     * out, puts the driver back and closes the port when it ends.
     */
    @Test
    void aCloseKeepsItsBoundWhileADriverRequestOfAnotherCallHangs() throws Exception {
        try (SimUart uart = SimUart.open("/dev/ttyCLS")) {
            uart.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
            int flags = uart.serialFlags();
            VELKPort a = OpenPort.port(uart.path());
            uart.slowDown("TIOCSSERIAL", 6_000_000);
            Call<Boolean> change = new Call<>("speed change", () -> a.nativeSetSerialPortParams(500, 8, 1, 0));
            uart.awaitCalls("TIOCSSERIAL", 1);  // the speed change's driver request is under way
            uart.slowDown("TIOCSSERIAL", 0);  // the request under way takes its 6 s
            Thread.sleep(200);
            long start = System.nanoTime();
            a.nativeClose(uart.path());
            long closeMs = (System.nanoTime() - start) / 1_000_000;
            assertTrue(closeMs < 3500, "the close took " + closeMs + " ms against its bound of 2000 ms");
            assertTrue(change.ended(PATIENCE_MS), "the speed change did not end");
            Deadline deadline = Deadline.afterMs(PATIENCE_MS);
            while (Files.exists(Ports.lockFile(uart.path())) || uart.openDescriptors() > 0) {
                assertTrue(deadline.pending(), "the last call out did not close the port");
                Thread.sleep(1);
            }
            assertEquals(0, uart.customDivisor(), "the divisor the change set outlived the port");
            assertEquals(flags, uart.serialFlags(), "the custom flag the change set outlived the port");
        }
    }

    @Test
    void aMonitorSendsNothingOfTheNextPortAfterItsInterrupt() throws Exception {
        AtomicInteger eventsOfA = new AtomicInteger();
        for (int round = 0; round < 100; round++) {
            deviceB.write(B_BYTES);  // waiting on B before B is opened
            VELKPort a = OpenPort.port(PATH_A);
            int number = a.fd;
            a.setEventListener((type, state) -> eventsOfA.incrementAndGet());
            Thread monitor = Ports.startMonitor(a);
            a.nativeSetEventFlag(a.fd, VELKPort.DATA_AVAILABLE, true);
            a.interruptEventLoop();
            a.nativeClose(PATH_A);
            VELKPort b = openBOnTheNumber(number);
            try {
                monitor.join(PATIENCE_MS);
                assertEquals(0, eventsOfA.get(), "A's listener heard of B's bytes in round " + round);
                assertFalse(monitor.isAlive(), "A's monitor did not end");
                assertBReadsItsBytes(b);
            } finally {
                b.nativeClose(PATH_B);
            }
        }
    }

    @Test
    void aMonitorStartedAfterItsPortClosedEndsAtOnce() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        a.nativeClose(PATH_A);
        VELKPort b = openBOnTheNumber(a.fd);
        try {
            Call<Void> late = new Call<>("late monitor", () -> {
                a.eventLoop();
                return null;
            });
            assertTrue(late.ended(PATIENCE_MS), "a monitor started after its port closed kept running");
            assertNull(late.thrown.get());
            assertFalse(a.MonitorThreadLock, "the Java side waiting for the monitor was not let go");
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    @Test
    void aStaleObjectNeverEndsTheNextPortsMonitor() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        Ports.stopMonitor(a, Ports.startMonitor(a));
        a.nativeClose(PATH_A);
        VELKPort b = openBOnTheNumber(a.fd);
        try {
            Thread monitorOfB = Ports.startMonitor(b);
            a.interruptEventLoop();
            a.nativeSetEventFlag(a.fd, VELKPort.DATA_AVAILABLE, true);
            monitorOfB.join(200);
            assertTrue(monitorOfB.isAlive(), "A's stale object ended B's monitor");
            Ports.stopMonitor(b, monitorOfB);
        } finally {
            b.nativeClose(PATH_B);
        }
    }

    /** One port object of a round: its reader and monitor, and what they got. */
    static final class RoundPort {
        final String path;
        final byte own;
        final VELKPort port;
        final Thread monitor;
        final Call<byte[]> reader;
        final AtomicInteger modemEvents = new AtomicInteger();

        RoundPort(String path, byte own, int timeout) throws Exception {
            this.path = path;
            this.own = own;
            port = OpenPort.port(path);
            port.setEventListener((type, state) -> {
                if (type == VELKPort.CTS) {
                    modemEvents.incrementAndGet();
                }
            });
            monitor = Ports.startMonitor(port);
            port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
            port.timeout = timeout;
            reader = new Call<>("reader " + path, () -> {
                java.io.ByteArrayOutputStream got = new java.io.ByteArrayOutputStream();
                byte[] buffer = new byte[32];
                try {
                    for (;;) {
                        int n = port.readArray(buffer, 0, buffer.length);
                        got.write(buffer, 0, n);
                    }
                } catch (IOException closed) {
                    return got.toByteArray();  // the close ended the reads
                }
            });
        }

        void close(boolean interruptFirst) throws InterruptedException {
            if (interruptFirst) {
                port.interruptEventLoop();
            }
            port.nativeClose(path);
        }

        /** Bytes read by this port's object that came from the other device. */
        long foreignBytes() throws InterruptedException {
            assertTrue(reader.ended(PATIENCE_MS), "a read on " + path + " did not end at its close");
            monitor.join(PATIENCE_MS);
            assertFalse(monitor.isAlive(), "the monitor of " + path + " did not end at its close");
            long foreign = 0;
            for (byte b : reader.result.get()) {
                if (b != own) {
                    foreign++;
                }
            }
            return foreign;
        }
    }

    /**
     * A gateway thread serving both ports of a round: it reads from each in
     * turn until both are closed, and counts what it read through each
     * object that came from the other device.
     */
    static Call<Long> gateway(RoundPort a, RoundPort b) {
        return new Call<>("gateway", () -> {
            long foreign = 0;
            byte[] buffer = new byte[16];
            boolean aOpen = true, bOpen = true;
            while (aOpen || bOpen) {
                for (RoundPort p : new RoundPort[] {a, b}) {
                    if (p == a ? !aOpen : !bOpen) {
                        continue;
                    }
                    try {
                        int n = p.port.readArray(buffer, 0, buffer.length);
                        for (int i = 0; i < n; i++) {
                            foreign += buffer[i] != p.own ? 1 : 0;
                        }
                    } catch (IOException closed) {
                        if (p == a) {
                            aOpen = false;
                        } else {
                            bOpen = false;
                        }
                    }
                }
            }
            return foreign;
        });
    }

    /**
     * Rounds of open, reads, monitors and close, with the two ports swapping
     * descriptor numbers: A (a pty, which has no modem lines) must read only
     * A's bytes and hear no line change; B (a simulated UART whose CTS keeps
     * changing) only B's bytes. A gateway thread serves both ports, and the
     * port closed first meets a second closer at the same time.
     * VELK_CLOSE_ROUNDS sets the number of rounds.
     */
    @Test
    void roundsOfCloseAndReopenNeverMixThePorts() throws Exception {
        String env = System.getenv("VELK_CLOSE_ROUNDS");
        int rounds = env == null ? 200 : Integer.parseInt(env);
        java.util.Random random = new java.util.Random(11);
        byte[] ofA = new byte[16], ofB = new byte[16];
        Arrays.fill(ofA, (byte) 'a');
        Arrays.fill(ofB, (byte) 'b');
        long foreignBytes = 0, modemEventsOfA = 0, modemEventsOfB = 0, bytesRead = 0;
        try (SimUart uart = SimUart.open("/dev/ttyCLU")) {
            for (int round = 0; round < rounds; round++) {
                int timeout = random.nextBoolean() ? -1 : 20;
                boolean aFirst = random.nextBoolean();
                RoundPort first = aFirst ? new RoundPort(PATH_A, (byte) 'a', timeout)
                        : new RoundPort(uart.path(), (byte) 'b', timeout);
                RoundPort second = aFirst ? new RoundPort(uart.path(), (byte) 'b', timeout)
                        : new RoundPort(PATH_A, (byte) 'a', timeout);
                RoundPort a = aFirst ? first : second, b = aFirst ? second : first;
                deviceA.write(ofA);
                uart.write(ofB);
                uart.setInputLines(round % 2 == 0 ? SimUart.CTS : 0);
                Call<Long> gateway = gateway(a, b);
                Thread.sleep(random.nextInt(4));
                RoundPort closedFirst = random.nextBoolean() ? a : b;
                RoundPort closedSecond = closedFirst == a ? b : a;
                Call<Void> secondCloser = new Call<>("second closer", () -> {
                    closedFirst.port.nativeClose(closedFirst.path);
                    return null;
                });
                closedFirst.close(random.nextBoolean());
                assertTrue(secondCloser.ended(PATIENCE_MS), "the second closer did not return");
                closedSecond.close(random.nextBoolean());
                closedFirst.close(false);  // a third close touches nothing
                assertTrue(gateway.ended(PATIENCE_MS), "the gateway's reads did not end at the closes");
                assertNull(gateway.thrown.get(), "the gateway failed otherwise: " + gateway.thrown.get());
                foreignBytes += a.foreignBytes() + b.foreignBytes() + gateway.result.get();
                bytesRead += a.reader.result.get().length + b.reader.result.get().length;
                modemEventsOfA += a.modemEvents.get();
                modemEventsOfB += b.modemEvents.get();
            }
        }
        System.out.printf("close rounds: %d rounds, %d bytes read, %d line changes heard on B%n", rounds, bytesRead,
                modemEventsOfB);
        assertEquals(0, foreignBytes, "bytes of one port were read through the other");
        assertEquals(0, modemEventsOfA, "line changes of B reached A's listener");
        assertTrue(bytesRead > 0, "no bytes were read: the rounds show nothing");
    }

    @Test
    void aCloseWithoutANameTouchesNothing() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        assertThrows(NullPointerException.class, () -> a.nativeClose(null));
        assertTrue(Files.exists(Ports.lockFile(PATH_A)), "the lock file went");
        a.writeArray(new byte[] {0x42}, 0, 1, false);
        assertArrayEquals(new byte[] {0x42}, deviceA.readFully(1, 2000), "the descriptor was closed");
        a.nativeClose(PATH_A);
        assertFalse(Files.exists(Ports.lockFile(PATH_A)), "lock file left");
    }

    @Test
    void aCloseDoesNotWaitForACallbackThatHolds() throws Exception {
        try (SimUart uart = SimUart.open(PATH_A.replace("CLA", "CLS"))) {
            VELKPort a = OpenPort.port(uart.path());
            CountDownLatch inCallback = new CountDownLatch(1);
            CountDownLatch release = new CountDownLatch(1);
            a.setEventListener((type, state) -> {
                inCallback.countDown();
                try {
                    release.await(PATIENCE_MS, TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            });
            Thread monitor = Ports.startMonitor(a);
            try {
                uart.setInputLines(SimUart.CTS);
                assertTrue(inCallback.await(PATIENCE_MS, TimeUnit.MILLISECONDS));
                Call<Void> closer = new Call<>("closer", () -> {
                    a.nativeClose(uart.path());
                    return null;
                });
                assertTrue(closer.ended(PATIENCE_MS), "nativeClose waited for the callback");
                assertFalse(Files.exists(Ports.lockFile(uart.path())), "the close left the lock while the callback ran");
                assertEquals(0, uart.openDescriptors(), "the close left the descriptor open while the callback ran");
            } finally {
                release.countDown();
            }
            monitor.join(PATIENCE_MS);
            assertFalse(monitor.isAlive(), "the monitor did not end after its callback");
        }
    }

    @Test
    void closingTwiceClosesNothingTheSecondTime() throws Exception {
        VELKPort a = OpenPort.port(PATH_A);
        a.nativeClose(PATH_A);
        VELKPort b = openBOnTheNumber(a.fd);
        try {
            a.nativeClose(PATH_A);
            b.writeArray(new byte[] {0x43}, 0, 1, false);
            assertArrayEquals(new byte[] {0x43}, deviceB.readFully(1, 2000), "A's second close closed B");
        } finally {
            b.nativeClose(PATH_B);
        }
        assertNotEquals(0, b.fd);
    }
}
