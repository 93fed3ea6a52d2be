package kvo.library;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.sim.ChildJvm;

/**
 * A JVM that ends without closing its port (System.exit, main returning, or
 * a signal the JVM ends on: SIGTERM, Ctrl-C's SIGINT, SIGHUP) ends, whatever
 * its other threads are doing in the library, and leaves the driver record
 * as the library found it: the custom divisor and the low-latency flag it
 * set are undone at exit. The simulated device reports its record after
 * every exit hook of the library has run (VELK_SIM_EXIT_REPORT). With
 * threads inside the library an end hung in some rounds only, so each way of
 * ending runs several rounds (VELK_EXIT_ROUNDS), each bounded: a hang fails
 * with the child's stacks.
 */
class ExitHookTest {
    private static final String DEVICE = "/dev/ttyUSB_exit";
    private static final int ROUNDS = Integer.parseInt(System.getenv().getOrDefault("VELK_EXIT_ROUNDS", "3"));
    /** A JVM ends within a second or two; one that takes this long hangs. */
    private static final long ROUND_BOUND_S = 30;

    /** How the program ends, the signal its parent sends (or none), the exit status, the busy threads. */
    static Stream<Arguments> endings() {
        return Stream.of(
                Arguments.of("exit", null, 0, 0),
                Arguments.of("return", null, 0, 0),
                Arguments.of("wait", "TERM", 143, 0),
                Arguments.of("wait", "INT", 130, 0),
                Arguments.of("wait", "HUP", 129, 0),
                Arguments.of("exit", null, 0, 2),
                Arguments.of("return", null, 0, 2),
                Arguments.of("wait", "TERM", 143, 2),
                Arguments.of("wait", "INT", 130, 2),
                Arguments.of("wait", "HUP", 129, 2));
    }

    @ParameterizedTest(name = "{0} {1}, {3} threads in the library")
    @MethodSource("endings")
    void theJvmEndsAndTheDriverRecordIsAsFound(String end, String signal, int status, int threads) throws Exception {
        int rounds = threads == 0 ? 1 : ROUNDS;
        for (int round = 1; round <= rounds; round++) {
            String what = end + (signal == null ? "" : " SIG" + signal) + ", round " + round + " of " + rounds;
            Path report = Files.createTempFile("velk-exit", ".report");
            try (ChildJvm child = ChildJvm.of(PortLeftOpen.class).env("VELK_SIM_EXIT_REPORT", report.toString())
                    .start(DEVICE, end, Integer.toString(threads))) {
                child.awaitReport("ready\n");
                if (signal != null) {
                    child.signal(signal);
                }
                assertEquals(status, child.waitFor(ROUND_BOUND_S), what + ": " + child.stderr());
                // While open: the custom divisor, the custom flag and the low-latency flag.
                assertTrue(child.stderr().contains("open flags=0x2070 divisor=230"), what + ": " + child.stderr());
                assertEquals(List.of(String.format("flags=0x%x divisor=0", PortLeftOpen.ASYNC_SKIP_TEST)),
                        Files.readAllLines(report), "driver record after the JVM ended (" + what + ")");
            } finally {
                Files.delete(report);
            }
        }
    }
}
