package kvo.record;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicReference;

import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.Signals;
import kvo.sim.Tasks;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import kvo.sim.ChildJvm;
import kvo.sim.Ports;
import kvo.sim.Call;

/**
 * The signal with which a close wakes the threads of its calls in flight:
 * one nobody else uses (another library's handler stays), and a thread that
 * blocks it is neither flooded with it nor left waiting past the close.
 * A JVM of its own: the library chooses its signal at the first close that
 * has threads to wake.
 */
class WakeSignalTest {
    private static final String PATH = "/dev/ttyWSA";
    private static final long PATIENCE_MS = Ports.PATIENCE_MS;
    /** The signal an earlier version took for itself whatever its action was. */
    private static int othersSignal;

    Pty device;

    @BeforeAll
    static void anotherLibrarysHandler() {
        othersSignal = Signals.realTimeMax() - 3;
        Signals.installCountingHandler(othersSignal);
    }

    /** A device for the tests that open one. */
    Pty openDevice() {
        device = Pty.open(PATH);
        return device;
    }

    @AfterEach
    void removeDevice() {
        if (device != null) {
            device.close();
        }
    }

    /** A read without a time limit on its own thread, which runs first what the caller gives it. */
    static Call<Integer> reader(VELKPort port, Runnable first, AtomicReference<Integer> tid) {
        port.timeout = -1;
        Call<Integer> call = new Call<>("reader", () -> {
            first.run();
            tid.set(Signals.threadId());
            return port.readArray(new byte[8], 0, 8);
        });
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (tid.get() == null) {
            assertTrue(deadline.pending(), "the reader did not start");
            Thread.onSpinWait();
        }
        return call;
    }

    @Test
    void aHandlerAnotherLibraryInstalledKeepsRunning() throws Exception {
        openDevice();
        VELKPort port = OpenPort.port(PATH);
        AtomicReference<Integer> tid = new AtomicReference<>();
        Call<Integer> blocked = reader(port, () -> {}, tid);
        Tasks.awaitWaitingIn(tid.get(), "the read", Tasks.INPUT_WAIT);
        port.nativeClose(PATH);
        assertTrue(blocked.ended(PATIENCE_MS), "the read did not end at the close");
        long before = Signals.handled(othersSignal);
        Signals.raiseHere(othersSignal);
        assertEquals(before + 1, Signals.handled(othersSignal), "the other library's handler was replaced");
    }

    /**
     * The reader blocks every real-time signal, as a mask a launcher left
     * would: the close still ends promptly, no signals pile up on the
     * thread, and the read ends without a byte coming.
     */
    @Test
    void aThreadThatBlocksTheSignalIsNeitherFloodedNorLeftWaiting() throws Exception {
        openDevice();
        VELKPort port = OpenPort.port(PATH);
        AtomicReference<Integer> tid = new AtomicReference<>();
        Call<Integer> blocked = reader(port, Signals::blockRealTimeSignalsHere, tid);
        Tasks.awaitWaitingIn(tid.get(), "the read", Tasks.INPUT_WAIT);
        int queuedBefore = Signals.queuedOn(tid.get());
        long start = System.nanoTime();
        port.nativeClose(PATH);
        long closeMs = (System.nanoTime() - start) / 1_000_000;
        int queuedAfter = Signals.queuedOn(tid.get());
        try {
            assertTrue(blocked.ended(PATIENCE_MS), "the read stayed blocked after the close");
            assertTrue(closeMs < 1000, "the close waited " + closeMs + " ms");
            assertTrue(queuedAfter - queuedBefore < 2, (queuedAfter - queuedBefore) + " signals queued on the thread");
            assertTrue(blocked.thrown.get() instanceof IOException, "the cut read raised " + blocked.outcome());
            assertFalse(Files.exists(Path.of("/var/lock/LCK..ttyWSA")), "lock file left");
        } finally {
            device.write(new byte[] {1});  // lets a reader that stayed blocked go
            blocked.ended(PATIENCE_MS);
        }
    }

    /** Writes and drains on such a thread wait in slices too: the close ends them within one. */
    @ParameterizedTest
    @EnumSource(value = HeldCall.class, names = {"WRITE", "DRAIN"})
    void aWriteOrDrainOnAThreadThatBlocksTheSignalEndsAtTheClose(HeldCall call) throws Exception {
        call.closeEndsItPromptly("/dev/ttyWSB", Signals::blockRealTimeSignalsHere);
    }

    /**
     * Another library sets the chosen signal back to its default action
     * (whose effect is to end the process): the next close chooses again,
     * and the process lives on. In a JVM of its own.
     */
    @Test
    void aSignalResetToItsDefaultIsChosenAgainAndNeverEndsTheProcess() throws Exception {
        try (ChildJvm child = ChildJvm.of(WakeSignalChild.class).start("reset", "/dev/ttyWSR")) {
            int status = child.waitFor();
            String err = child.stderr();
            assertEquals(0, status, "the child ended with status " + status + (status > 128
                    ? " (signal " + (status - 128) + ")" : "") + ": " + err);
            assertTrue(err.contains("reader-ended=true\n"), err);
            assertTrue(err.contains("signal-ours-again=true\n"), err);
        }
    }

    /** The first two closes of a process at once, on two ports each with a reader: one signal, both prompt. */
    @Test
    void twoFirstClosesAtOnceChooseOneSignal() throws Exception {
        try (ChildJvm child = ChildJvm.of(WakeSignalChild.class).start("two-closes", "/dev/ttyWS1", "/dev/ttyWS2")) {
            assertEquals(0, child.waitFor(), child.stderr());
            String err = child.stderr();
            assertTrue(err.contains("signals-taken=1\n"), err);
            assertTrue(err.contains("readers-ended=true\n"), err);
            assertTrue(err.contains("closes-prompt=true\n"), err);
        }
    }
}
