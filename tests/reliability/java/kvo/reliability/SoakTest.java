package kvo.reliability;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.CountDownLatch;

import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import kvo.sim.Ports;

/**
 * Long runs of whole port life cycles, measuring what a leak would grow:
 * descriptors (on ports, and all), threads, the JVM's native memory (JNI
 * string and array copies are mallocs it tracks, which -Xcheck:jni does not
 * catch) and the process's resident size, and lock files. A control run that
 * does the Java side of the same cycles without the library shows the JVM's
 * own noise; the library's figures must not exceed it.
 *
 * VELK_SOAK_CYCLES sets the cycles of each run (the test suite's default is
 * short; the full run is 10000). Needs -XX:NativeMemoryTracking=summary.
 */
class SoakTest {
    private static final String PATH = "/dev/ttySOAK0";
    private static final int WARM_UP = 100;
    private static final int JVM_SLACK = 4;
    private static final byte[] OUT = "velk soak outgoing".getBytes();
    private static final byte[] IN = "velk soak incoming".getBytes();
    private static Pty pty;

    @BeforeAll
    static void openFarEnd() {
        pty = Pty.open(PATH);
    }

    @AfterAll
    static void closeFarEnd() {
        pty.close();
    }

    private static int cycles() {
        String value = System.getenv("VELK_SOAK_CYCLES");
        return value == null ? 1000 : Integer.parseInt(value);
    }

    interface Cycle {
        void run() throws Exception;
    }

    /** What n cycles grew. */
    private record Growth(int cycles, long nanos, int descriptors, int portDescriptors, int threads,
            int javaThreads, long internalBlocks, long internalKB, long totalKB, long residentKB, int lockFiles) {
        @Override
        public String toString() {
            return String.format("%d cycles in %.1f s: descriptors %+d (on ports %+d), threads %+d (Java %+d), "
                    + "native Internal %+d blocks / %+d KB, native total %+d KB, resident %+d KB, lock files %d",
                    cycles, nanos / 1e9, descriptors, portDescriptors, threads, javaThreads, internalBlocks,
                    internalKB, totalKB, residentKB, lockFiles);
        }
    }

    private static Growth measure(int n, Cycle cycle) throws Exception {
        settle();
        Holdings before = Holdings.now();
        int javaThreadsBefore = Thread.getAllStackTraces().size();
        NativeMemory memoryBefore = NativeMemory.now();
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            cycle.run();
        }
        long nanos = System.nanoTime() - start;
        settle();
        Holdings after = Holdings.now();
        int javaThreadsAfter = Thread.getAllStackTraces().size();
        NativeMemory memoryAfter = NativeMemory.now();
        assertEquals(before.portDescriptors, after.portDescriptors, "descriptors on ports");
        return new Growth(n, nanos, after.descriptors - before.descriptors,
                after.portDescriptors.size() - before.portDescriptors.size(), after.threads - before.threads,
                javaThreadsAfter - javaThreadsBefore, memoryAfter.internalBlocks() - memoryBefore.internalBlocks(),
                memoryAfter.internalKB() - memoryBefore.internalKB(),
                memoryAfter.totalCommittedKB - memoryBefore.totalCommittedKB,
                memoryAfter.residentKB - memoryBefore.residentKB, after.lockFiles.size());
    }

    /** Lets ended threads leave /proc/self/task and the JVM's own work settle. */
    private static void settle() throws InterruptedException {
        System.gc();
        Thread.sleep(300);
    }

    /**
     * The library's figures against the control's: no lock file, no Java
     * thread more, threads and descriptors of the process within the
     * control's growth plus a few (the JVM starts compiler threads and opens
     * files of its own when it likes; a leak per cycle grows them by
     * hundreds), and Internal malloc blocks within the control's growth plus
     * one per four cycles. A JNI copy left unreleased once per cycle is
     * one block per cycle (1000 cycles leaking GetStringUTFChars grew the
     * count by 1008); the JVM's own noise was below 100 blocks per 1000 cycles.
     */
    private static void assertNoGrowth(String what, Growth control, Growth library) {
        System.out.println(what + ", control: " + control);
        System.out.println(what + ", library: " + library);
        assertEquals(0, library.lockFiles, "lock files left");
        assertEquals(0, library.javaThreads, "Java threads left: " + library);
        assertTrue(library.threads <= Math.max(0, control.threads) + JVM_SLACK, "threads grew: " + library);
        assertTrue(library.descriptors <= Math.max(0, control.descriptors) + JVM_SLACK,
                "descriptors grew: " + library);
        assertTrue(library.internalBlocks <= Math.max(0, control.internalBlocks) + library.cycles / 4,
                "native Internal blocks grew: " + library + " against the control's " + control);
    }

    /** A warm-up, the control run, then the library's run, and their figures compared. */
    private static void soak(String what, Cycle cycle, Cycle control) throws Exception {
        measure(WARM_UP, cycle);
        Growth noise = measure(cycles(), control);
        Growth library = measure(cycles(), cycle);
        assertNoGrowth(what, noise, library);
    }

    // ---- open, monitor, events, write and read, drain, interrupt, close ------

    private static void monitoredCycle() throws Exception {
        VELKPort port = OpenPort.port(PATH);
        port.timeout = 2000;
        Thread monitor = Ports.startMonitor(port);
        port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
        port.nativeSetEventFlag(port.fd, VELKPort.OUTPUT_BUFFER_EMPTY, true);
        port.writeArray(OUT, 0, OUT.length, false);
        assertArrayEquals(OUT, pty.readFully(OUT.length, 2000), "bytes out of the port");
        pty.write(IN);
        byte[] in = new byte[IN.length];
        int got = 0;
        while (got < in.length) {
            int n = port.readArray(in, got, in.length - got);
            assertTrue(n > 0, "no bytes within the time limit");
            got += n;
        }
        assertArrayEquals(IN, in, "bytes into the port");
        assertFalse(port.nativeDrain(false));
        Ports.stopMonitor(port, monitor);
        port.nativeClose(PATH);
    }

    /** The Java side of a monitored cycle: a port object, a thread that starts and ends, the arrays. */
    private static void monitoredControl() throws Exception {
        VELKPort port = new VELKPort();
        port.timeout = 2000;
        CountDownLatch release = new CountDownLatch(1);
        Thread monitor = new Thread(() -> {
            port.MonitorThreadLock = false;
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "control-" + port.hashCode());
        monitor.setDaemon(true);
        monitor.start();
        byte[] out = OUT.clone();
        byte[] in = new byte[IN.length];
        System.arraycopy(IN, 0, in, 0, in.length);
        assertArrayEquals(out, OUT);
        release.countDown();
        monitor.join();
    }

    @Test
    void monitoredCyclesLeaveNothingBehind() throws Exception {
        soak("open-monitor-events-write-read-drain-interrupt-close", SoakTest::monitoredCycle,
                SoakTest::monitoredControl);
    }

    // ---- by name: prepare, open (takes the prepared descriptor over), close --

    private static void byNameCycle() throws Exception {
        assertTrue(VELKPort.nativeStaticSetRTS(PATH, true), "prepare by name");
        VELKPort port = OpenPort.port(PATH);
        assertEquals(-1, VELKPort.nativeStaticGetBaudRate(PATH), "the open took the prepared descriptor over");
        port.nativeClose(PATH);
    }

    private static void byNameControl() {
        VELKPort port = new VELKPort();
        port.fd = new String(PATH.toCharArray()).length();
        assertEquals(PATH.length(), port.fd);
    }

    @Test
    void byNameCyclesLeaveNothingBehind() throws Exception {
        soak("prepare-by-name-open-close", SoakTest::byNameCycle, SoakTest::byNameControl);
    }
}
