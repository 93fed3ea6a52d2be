package kvo.sim;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;

/**
 * The processor time a thread takes: a monitor on a broken or hung-up port
 * must cost no more than an idle one, not spin a core. No JUnit, so that
 * any program of the tests may use it.
 */
public final class CpuTime {
    private CpuTime() {}

    /** The milliseconds of processor time thread takes while the caller sleeps windowMs. */
    public static long millisOver(Thread thread, long windowMs) throws InterruptedException {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        long before = threads.getThreadCpuTime(thread.getId());
        Thread.sleep(windowMs);
        return (threads.getThreadCpuTime(thread.getId()) - before) / 1_000_000;
    }

    /**
     * Prints both figures and fails unless brokenMs, a monitor's time over
     * windowMs on a broken port, is within three times its idle time idleMs
     * plus 150 ms: far below a spinning core, and above what load adds.
     */
    public static void assertNoSpin(String what, long windowMs, long idleMs, long brokenMs) {
        System.out.printf("monitor CPU over %d ms: idle %d ms, %s %d ms%n", windowMs, idleMs, what, brokenMs);
        if (brokenMs > 3 * idleMs + 150) {
            throw new AssertionError(what + ": " + brokenMs + " ms of CPU against " + idleMs + " idle");
        }
    }
}
