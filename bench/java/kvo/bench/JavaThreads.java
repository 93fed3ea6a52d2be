package kvo.bench;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;

/** What the in-process contenders share: thread clocks, kernel thread ids, stamps. */
final class JavaThreads {
    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    private JavaThreads() {}

    static long cpuNs() {
        return THREADS.getCurrentThreadCpuTime();
    }

    /** Kernel ids of this process's threads whose name (as the kernel keeps it, 15 bytes) is one of names. */
    static int[] tidsNamed(Set<String> names) throws IOException {
        Set<String> kernelNames = new HashSet<>();
        for (String name : names) {
            kernelNames.add(name.length() > 15 ? name.substring(0, 15) : name);
        }
        List<Integer> tids = new ArrayList<>();
        try (Stream<Path> tasks = Files.list(Paths.get("/proc/self/task"))) {
            for (Path task : (Iterable<Path>) tasks::iterator) {
                String comm = readTrimmed(task.resolve("comm"));
                if (comm != null && kernelNames.contains(comm)) {
                    tids.add(Integer.parseInt(task.getFileName().toString()));
                }
            }
        }
        return tids.stream().mapToInt(Integer::intValue).toArray();
    }

    /** Java threads that run now and did not run before. */
    static List<Thread> startedSince(Set<Thread> before) {
        List<Thread> started = new ArrayList<>(Thread.getAllStackTraces().keySet());
        started.removeAll(before);
        return started;
    }

    static Set<Thread> running() {
        return new HashSet<>(Thread.getAllStackTraces().keySet());
    }

    static long[] idsOf(List<Thread> threads) {
        return threads.stream().mapToLong(Thread::getId).toArray();
    }

    static Set<String> namesOf(List<Thread> threads) {
        Set<String> names = new HashSet<>();
        threads.forEach(t -> names.add(t.getName()));
        return names;
    }

    /** The CLOCK_MONOTONIC nanoseconds the far end wrote, in its byte order. */
    static long stampOf(byte[] eight) {
        return stampOf(eight, 0);
    }

    /** The stamp in the eight bytes of `bytes` from `at` on. */
    static long stampOf(byte[] bytes, int at) {
        return ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder()).getLong(at);
    }

    static byte[] filled(int size) {
        byte[] data = new byte[size];
        Arrays.fill(data, (byte) 0x5a);
        return data;
    }

    private static String readTrimmed(Path file) {
        try {
            return new String(Files.readAllBytes(file), StandardCharsets.UTF_8).trim();
        } catch (IOException gone) {
            return null;  // the thread ended meanwhile
        }
    }
}
