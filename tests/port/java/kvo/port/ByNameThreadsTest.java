package kvo.port;

import static java.util.concurrent.TimeUnit.SECONDS;
import static kvo.sim.Ports.*;
import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Ports;
import kvo.sim.OpenPort;

/**
 * By-name operations and open() of one prepared device from several threads
 * at once: no thread may see another's step half done (a record taken out
 * for a moment, a device locked for a moment).
 */
class ByNameThreadsTest extends SimUartAtPath {
    static final int ROUNDS = 300;
    static final int B19200 = 14;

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

    /** What runs on another thread beside each test's own calls. */
    static Stream<Arguments> competitors() {
        return Stream.of(
                Arguments.of("a line query", (Runnable) () -> VELKPort.nativeStaticIsCTS(PATH)),
                Arguments.of("a parameter query", (Runnable) () -> VELKPort.nativeStaticGetDataBits(PATH)),
                Arguments.of("a line setter", (Runnable) () -> VELKPort.nativeStaticSetDTR(PATH, true)));
    }

    private static void prepareAt19200() throws Exception {
        VELKPort.nativeStaticSetSerialPortParams(PATH, 19200, 8, 1, 0);
    }

    private static String inRounds(int count) {
        return " in " + count + " of " + ROUNDS + " rounds";
    }

    @ParameterizedTest(name = "beside {0}")
    @MethodSource("competitors")
    void openTakesThePreparedDescriptorOver(String name, Runnable competitor) throws Exception {
        int refused = 0, fresh = 0, left = 0;
        for (int round = 0; round < ROUNDS; round++) {
            prepareAt19200();
            uart.resetCalls();
            VELKPort port;
            try (Loop other = new Loop(1, competitor)) {
                port = OpenPort.port(PATH);
            } catch (PortInUseException e) {
                refused++;
                continue;
            }
            if (uart.calls("open") != 0 || port.speed != 19200) {
                fresh++;
            }
            port.nativeClose(PATH);
            if (uart.openDescriptors() != 0) {
                left++;
                Ports.discardPrepared(PATH);
            }
        }
        int[] counts = {refused, fresh, left};
        assertAll(() -> assertEquals(0, counts[0], "open was refused" + inRounds(counts[0])),
                () -> assertEquals(0, counts[1], "open got a fresh descriptor" + inRounds(counts[1])),
                () -> assertEquals(0, counts[2], "a descriptor stayed open past the port's close"
                        + inRounds(counts[2])));
    }

    @ParameterizedTest(name = "beside {0}")
    @MethodSource("competitors")
    void setterKeepsThePreparedSpeed(String name, Runnable competitor) throws Exception {
        prepareAt19200();
        int refused = 0, lost = 0;
        try (Loop other = new Loop(1, competitor)) {
            for (int round = 0; round < ROUNDS; round++) {
                if (!VELKPort.nativeStaticSetRTS(PATH, round % 2 == 0)) {
                    refused++;
                }
                if ((uart.cflag() & CBAUD) != B19200) {
                    lost++;
                    prepareAt19200();
                }
            }
        }
        int[] counts = {refused, lost};
        assertAll(() -> assertEquals(0, counts[0], "the setter was refused" + inRounds(counts[0])),
                () -> assertEquals(0, counts[1], "the prepared speed was lost" + inRounds(counts[1])),
                () -> assertEquals(1, uart.openDescriptors(), "one descriptor, the prepared one"));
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
