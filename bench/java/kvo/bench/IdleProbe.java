package kvo.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;

/**
 * Measures running monitors over a window: CPU time of their threads (the
 * kernel's per-thread run time), CPU of their whole process, system calls of
 * their threads (perf's syscall tracepoint, else strace in a second window),
 * and the heap allocations their threads make.
 */
final class IdleProbe {
    enum SyscallCounter { PERF, STRACE, NONE }

    /** One window's figures; the rates are per second of the window. */
    static final class Window {
        double threadCpuNsPerS, processCpuPct, syscallsPerS = Double.NaN;
        double allocsPerS = Double.NaN, javaHeapBytesPerS = Double.NaN, instructionsPerS = Double.NaN;
    }

    private static final long CLOCK_TICK_NS = 10_000_000L;  // USER_HZ 100, as Linux reports /proc stat times

    private final SyscallCounter counter;

    IdleProbe() {
        counter = pickCounter();
    }

    SyscallCounter counter() {
        return counter;
    }

    private static SyscallCounter pickCounter() {
        if (succeeds("perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "true")) {
            return SyscallCounter.PERF;
        }
        if (succeeds("strace", "-c", "-q", "true")) {
            return SyscallCounter.STRACE;
        }
        return SyscallCounter.NONE;
    }

    private static boolean succeeds(String... command) {
        try {
            Process p = NativeHelpers.child(List.of(command)).redirectErrorStream(true).start();
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            return p.waitFor() == 0 && !out.contains("not supported") && !out.contains("<not counted>");
        } catch (IOException e) {
            return false;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
    }

    Window measure(Subject.Monitors monitors, double seconds) throws Exception {
        Window w = new Window();
        boolean allocs = monitors.countsAllocations() && AllocCounter.available();
        long[] javaIds = monitors.javaThreadIds();
        if (allocs) {
            AllocCounter.watch(monitors.tids());
        }
        long heap0 = javaHeapBytes(javaIds);
        long cpu0 = threadsCpuNs(monitors), proc0 = processCpuNs(monitors.pid()), t0 = System.nanoTime();
        long[] perf = counter == SyscallCounter.PERF ? perfCount(monitors.tids(), seconds) : null;
        if (perf == null) {
            Thread.sleep((long) (seconds * 1000));
        }
        double elapsed = (System.nanoTime() - t0) / 1e9;
        w.threadCpuNsPerS = (threadsCpuNs(monitors) - cpu0) / elapsed;
        w.processCpuPct = (processCpuNs(monitors.pid()) - proc0) / elapsed / 1e7;
        if (allocs) {
            w.allocsPerS = AllocCounter.count() / elapsed;
            AllocCounter.watch(new int[0]);
        }
        if (javaIds.length > 0) {
            w.javaHeapBytesPerS = (javaHeapBytes(javaIds) - heap0) / elapsed;
        }
        if (perf != null) {
            w.syscallsPerS = perf[0] / seconds;
            w.instructionsPerS = perf[1] < 0 ? Double.NaN : perf[1] / seconds;
        } else if (counter == SyscallCounter.STRACE) {
            w.syscallsPerS = straceCount(monitors.tids(), seconds) / seconds;
        }
        return w;
    }

    private static long threadsCpuNs(Subject.Monitors monitors) throws IOException {
        long sum = 0;
        for (int tid : monitors.tids()) {
            String schedstat = new String(Files.readAllBytes(
                    Paths.get("/proc/" + monitors.pid() + "/task/" + tid + "/schedstat")), StandardCharsets.UTF_8);
            sum += Long.parseLong(schedstat.trim().split(" ")[0]);
        }
        return sum;
    }

    private static long processCpuNs(long pid) throws IOException {
        String stat = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")), StandardCharsets.UTF_8);
        String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
        return (Long.parseLong(fields[11]) + Long.parseLong(fields[12])) * CLOCK_TICK_NS;  // utime, stime
    }

    private static long javaHeapBytes(long[] javaIds) {
        if (javaIds.length == 0) {
            return 0;
        }
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        return Arrays.stream(threads.getThreadAllocatedBytes(javaIds)).filter(b -> b > 0).sum();
    }

    private static String tidList(int[] tids) {
        return Arrays.stream(tids).mapToObj(Integer::toString).collect(Collectors.joining(","));
    }

    /**
     * {system calls, instructions (-1 where not counted)} of the threads while
     * perf runs "sleep seconds" (it counts around that command only).
     */
    private static long[] perfCount(int[] tids, double seconds) throws Exception {
        Process p = NativeHelpers.child(List.of("perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter,instructions", "-t",
                tidList(tids), "--", "sleep", String.valueOf(seconds))).redirectErrorStream(true).start();
        List<String> lines = readLines(p);
        p.waitFor();
        long[] counts = {-1, -1};
        for (String line : lines) {
            String[] f = line.split(",");
            int which = f.length < 3 ? -1 : f[2].equals("raw_syscalls:sys_enter") ? 0 : f[2].equals("instructions") ? 1 : -1;
            if (which >= 0) {
                // "<not counted>": the threads never ran; "<not supported>": no such counter here.
                counts[which] = f[0].equals("<not counted>") ? 0 : f[0].startsWith("<") ? -1 : Long.parseLong(f[0]);
            }
        }
        if (counts[0] < 0) {
            throw new IOException("perf stat printed no count: " + lines);
        }
        return counts;
    }

    /** System calls of the threads over a window of their own, traced (which slows them). */
    private static long straceCount(int[] tids, double seconds) throws Exception {
        List<String> command = new ArrayList<>(List.of("timeout", "-s", "INT", String.valueOf(seconds),
                "strace", "-c", "-U", "calls,errors,name", "-q"));
        for (int tid : tids) {
            command.add("-p");
            command.add(Integer.toString(tid));
        }
        Process p = NativeHelpers.child(command).redirectErrorStream(true).start();
        List<String> lines = readLines(p);
        p.waitFor();
        for (String line : lines) {
            String[] f = line.trim().split("\\s+");
            if (f.length >= 2 && f[f.length - 1].equals("total")) {
                return Long.parseLong(f[0]);
            }
        }
        return 0;
    }

    private static List<String> readLines(Process p) throws IOException {
        List<String> lines = new ArrayList<>();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null;) {
                lines.add(line);
            }
        }
        return lines;
    }
}
