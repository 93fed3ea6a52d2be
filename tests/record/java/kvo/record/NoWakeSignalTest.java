package kvo.record;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

import kvo.sim.Signals;

/**
 * Every signal the library could wake threads with is another library's (a
 * profiler's, say), installed before the first port opens: every call that
 * waits on the line then waits in slices, and a close ends it within one,
 * as for a thread that blocks the signal. A JVM of its own: the library
 * chooses its signal once.
 */
class NoWakeSignalTest {
    @BeforeAll
    static void othersTakeEveryCandidate() {
        for (int offset = 3; offset <= 10; offset++) {
            Signals.installCountingHandler(Signals.realTimeMax() - offset);
        }
    }

    @ParameterizedTest
    @EnumSource(HeldCall.class)
    void aCloseEndsACallThatWaitsOnTheLineWithinASlice(HeldCall call) throws Exception {
        call.closeEndsItPromptly("/dev/ttyNWS", () -> {});
    }
}
