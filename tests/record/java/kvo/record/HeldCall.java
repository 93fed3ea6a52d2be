package kvo.record;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;

import kvo.io.VELKPort;
import kvo.sim.Call;
import kvo.sim.OpenPort;
import kvo.sim.Ports;
import kvo.sim.Pty;
import kvo.sim.SimUart;

/**
 * A call that waits on the line for as long as the line does not move, on a
 * thread of its own, and the close of its port meanwhile: the close ends
 * within a second (a wake signal, or a slice of the call's wait, ends the
 * call), the call raises IOException, and the device is free at once.
 */
enum HeldCall {
    /** readArray without a time limit on a silent line. */
    READ(Pty::open) {
        @Override
        void make(VELKPort port) throws IOException {
            port.timeout = -1;
            port.readArray(new byte[8], 0, 8);
        }
    },
    /** writeArray of far more than a pty buffers, to a peer that reads nothing. */
    WRITE(Pty::open) {
        @Override
        void make(VELKPort port) throws IOException {
            byte[] big = new byte[1 << 20];
            port.writeArray(big, 0, big.length, false);
        }
    },
    /** nativeDrain on a line whose output cannot leave. */
    DRAIN(HeldCall::uartThatHoldsDrains) {
        @Override
        void make(VELKPort port) throws IOException {
            port.nativeDrain(false);
        }
    };

    /** The far end of the port's line, set up to hold the call. */
    private final Function<String, Pty> device;

    HeldCall(Function<String, Pty> device) {
        this.device = device;
    }

    abstract void make(VELKPort port) throws IOException;

    private static Pty uartThatHoldsDrains(String path) {
        SimUart uart = SimUart.open(path);
        uart.holdDrains(true);
        return uart;
    }

    private static final long PATIENCE_MS = Ports.PATIENCE_MS;
    /** A close that ends its calls by a signal or a slice takes milliseconds; one that gives up takes 2 s. */
    private static final long PROMPT_CLOSE_MS = 1000;

    /**
     * Makes the call on a thread that first runs onCallThread (which may
     * block signals there), closes the port while the call waits, and checks
     * what the close did.
     */
    void closeEndsItPromptly(String path, Runnable onCallThread) throws Exception {
        try (Pty device = this.device.apply(path)) {
            VELKPort port = OpenPort.port(path);
            CountDownLatch started = new CountDownLatch(1);
            Call<Void> call = new Call<>(name().toLowerCase(), () -> {
                onCallThread.run();
                started.countDown();
                make(port);
                return null;
            });
            assertTrue(started.await(PATIENCE_MS, TimeUnit.MILLISECONDS), "the call did not start");
            Thread.sleep(200);  // lets it enter its wait
            assertTrue(call.thread.isAlive(), this + " did not wait: the fixture shows nothing");
            long start = System.nanoTime();
            port.nativeClose(path);
            long closeMs = (System.nanoTime() - start) / 1_000_000;
            assertTrue(call.ended(PATIENCE_MS), this + " stayed blocked after the close");
            assertTrue(closeMs < PROMPT_CLOSE_MS, "the close of a port with a " + this + " waited " + closeMs + " ms");
            assertTrue(call.thrown.get() instanceof IOException, "the cut " + this + " gave " + call.outcome());
            assertFalse(Files.exists(Ports.lockFile(path)), "lock file left after the close");
            OpenPort.port(path).nativeClose(path);  // the device is free
            if (device instanceof SimUart uart) {
                assertEquals(0, uart.openDescriptors(), "a descriptor was left open");
            }
        }
    }
}
