package kvo.reliability;

import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import javax.management.ObjectName;

/**
 * The JVM's native memory tracking (summary level), read in-process through
 * the diagnostic command bean: committed kilobytes and outstanding malloc
 * blocks per category. JNI copies of strings and arrays (GetStringUTFChars,
 * GetByteArrayElements, the guarded copies of -Xcheck:jni) are mallocs of the
 * "Internal" category, so a copy that is never released grows its block
 * count by one per call. Needs -XX:NativeMemoryTracking=summary.
 */
final class NativeMemory {
    private static final Pattern CATEGORY = Pattern.compile(
            "^-\\s*([A-Za-z][A-Za-z ]*?) \\(reserved=\\d+KB(?: [+-]\\d+KB)?, committed=(\\d+)KB");
    private static final Pattern MALLOC = Pattern.compile("\\(malloc=(\\d+)KB #(\\d+)\\)");
    private static final Pattern TOTAL = Pattern.compile("^Total: reserved=\\d+KB, committed=(\\d+)KB");

    final long totalCommittedKB;
    final Map<String, Long> committedKB = new HashMap<>();
    final Map<String, Long> mallocBlocks = new HashMap<>();
    final long residentKB;

    private NativeMemory(String summary, long residentKB) {
        long total = -1;
        String category = null;
        for (String line : summary.split("\n")) {
            String trimmed = line.strip();
            Matcher t = TOTAL.matcher(trimmed);
            Matcher c = CATEGORY.matcher(trimmed);
            Matcher m = MALLOC.matcher(trimmed);
            if (t.find()) {
                total = Long.parseLong(t.group(1));
            } else if (c.find()) {
                category = c.group(1).strip();
                committedKB.put(category, Long.parseLong(c.group(2)));
            } else if (category != null && m.find() && !mallocBlocks.containsKey(category)) {
                mallocBlocks.put(category, Long.parseLong(m.group(2)));
            }
        }
        if (total < 0) {
            throw new IllegalStateException("no native memory summary (run with -XX:NativeMemoryTracking=summary): "
                    + summary);
        }
        this.totalCommittedKB = total;
        this.residentKB = residentKB;
    }

    static NativeMemory now() throws Exception {
        String summary = (String) ManagementFactory.getPlatformMBeanServer().invoke(
                new ObjectName("com.sun.management:type=DiagnosticCommand"), "vmNativeMemory",
                new Object[] {new String[] {"summary"}}, new String[] {String[].class.getName()});
        return new NativeMemory(summary, residentKB());
    }

    private static long residentKB() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    long internalBlocks() {
        return mallocBlocks.getOrDefault("Internal", 0L);
    }

    long internalKB() {
        return committedKB.getOrDefault("Internal", 0L);
    }
}
