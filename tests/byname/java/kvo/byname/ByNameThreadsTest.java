package kvo.byname;

import static java.util.concurrent.TimeUnit.SECONDS;
import static kvo.settings.Ports.*;
import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.settings.Ports;
import kvo.sim.SimUart;

/**
 * By-name operations and open() of one prepared device from several threads
 * at once: no thread may see another's step half done (a record taken out
 * for a moment, a device locked for a moment).
 */
class ByNameThreadsTest {
    static final String PATH = "/dev/ttyUSB0";
    static final int ROUNDS = 300;
    static final int B19200 = 14;
    SimUart uart;

    @BeforeEach
    void createDevice() {
        uart = SimUart.open(PATH);
    }

    @AfterEach
    void removeDevice() {
        Ports.discardPrepared(PATH);
        uart.close();
        assertFalse(Files.exists(lockFile(PATH)));
    }

    /** Threads repeating one operation until closed; each has run it once when the constructor returns. */
    static final class Loop implements AutoCloseable {
        private final List<Thread> threads = new ArrayList<>();
        private final AtomicBoolean stop = new AtomicBoolean();
        private final AtomicReference<Throwable> failure = new AtomicReference<>();

        Loop(int count, Runnable operation) throws InterruptedException {
            CountDownLatch started = new CountDownLatch(count);
            for (int i = 0; i < count; i++) {
                Thread thread = new Thread(() -> {
                    try {
                        do {
                            operation.run();
                            started.countDown();
                        } while (!stop.get());
                    } catch (Throwable e) {
                        failure.compareAndSet(null, e);
                        started.countDown();
                    }
                });
                thread.start();
                threads.add(thread);
            }
            assertTrue(started.await(10, SECONDS), "the looping threads did not start");
        }

        @Override
        public void close() throws InterruptedException {
            stop.set(true);
            for (Thread thread : threads) {
                thread.join(10_000);
                assertFalse(thread.isAlive(), "a looping thread hangs");
            }
            assertNull(failure.get(), () -> "a looping thread failed: " + failure.get());
        }
    }

    private void prepareAt19200() throws Exception {
        VELKPort.nativeStaticSetSerialPortParams(PATH, 19200, 8, 1, 0);
    }

    /** True when open took the prepared descriptor over (no new open, the prepared speed). */
    private boolean tookThePreparedDescriptor(VELKPort port) {
        return uart.calls("open") == 0 && port.speed == 19200;
    }

    @Test
    void openTakesThePreparedDescriptorWhileQueriesRun() throws Exception {
        int fresh = 0, left = 0;
        for (int round = 0; round < ROUNDS; round++) {
            prepareAt19200();
            uart.resetCalls();
            VELKPort port;
            try (Loop queries = new Loop(1, () -> VELKPort.nativeStaticIsCTS(PATH))) {
                port = Ports.open(PATH);
            }
            if (!tookThePreparedDescriptor(port)) {
                fresh++;
            }
            port.nativeClose(PATH);
            if (uart.openDescriptors() != 0) {
                left++;
                Ports.discardPrepared(PATH);
            }
        }
        assertEquals(0, fresh, "open got a fresh descriptor in " + fresh + " of " + ROUNDS + " rounds");
        assertEquals(0, left, "a descriptor stayed open past the port's close in " + left + " of " + ROUNDS
                + " rounds");
    }

    @Test
    void openWaitsForASetterInsteadOfBeingRefused() throws Exception {
        int refused = 0, fresh = 0;
        for (int round = 0; round < ROUNDS; round++) {
            prepareAt19200();
            uart.resetCalls();
            VELKPort port = null;
            try (Loop setters = new Loop(1, () -> VELKPort.nativeStaticSetRTS(PATH, true))) {
                port = Ports.open(PATH);
            } catch (PortInUseException e) {
                refused++;
                continue;
            }
            if (!tookThePreparedDescriptor(port)) {
                fresh++;
            }
            port.nativeClose(PATH);
        }
        assertEquals(0, refused, "open was refused in " + refused + " of " + ROUNDS + " rounds");
        assertEquals(0, fresh, "open got a fresh descriptor in " + fresh + " of " + ROUNDS + " rounds");
    }

    @Test
    void setterKeepsThePreparedSpeedWhileQueriesRun() throws Exception {
        prepareAt19200();
        int lost = 0;
        try (Loop queries = new Loop(1, () -> VELKPort.nativeStaticIsCTS(PATH))) {
            for (int round = 0; round < ROUNDS; round++) {
                assertTrue(VELKPort.nativeStaticSetRTS(PATH, round % 2 == 0));
                if ((uart.cflag() & CBAUD) != B19200) {
                    lost++;
                    prepareAt19200();
                }
            }
        }
        assertEquals(0, lost, "the prepared speed was lost in " + lost + " of " + ROUNDS + " setter calls");
        assertEquals(1, uart.openDescriptors(), "one descriptor, the prepared one");
    }

    static Stream<Arguments> competitors() {
        return Stream.of(
                Arguments.of("a second query", (Runnable) () -> VELKPort.nativeStaticGetDataBits(PATH)),
                Arguments.of("a line setter", (Runnable) () -> VELKPort.nativeStaticSetDTR(PATH, true)));
    }

    @ParameterizedTest(name = "beside {0}")
    @MethodSource("competitors")
    void queriesAlwaysFindAPreparedDevice(String name, Runnable competitor) throws Exception {
        VELKPort.nativeStaticSetSerialPortParams(PATH, 9600, 7, 1, 0);
        int calls = 20_000, missed = 0;
        try (Loop other = new Loop(1, competitor)) {
            for (int i = 0; i < calls; i++) {
                if (VELKPort.nativeStaticGetDataBits(PATH) != 7) {
                    missed++;
                }
            }
        }
        assertEquals(0, missed, "\"not prepared\" in " + missed + " of " + calls + " queries");
        assertEquals(1, uart.openDescriptors(), "one descriptor, the prepared one");
    }
}
