package kvo.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Where the contenders and the far end run. On a machine with two CPUs or
 * more that this process may use, every contender does its work on one CPU
 * (the in-process ones through the pinned main thread, whose new threads
 * inherit the pin; the references through taskset) and the far end on
 * another, so that no figure depends on where the scheduler happened to put
 * the two ends. The many-port monitors run unpinned: they need more than a CPU.
 */
final class Affinity {
    private final int subjectCpu, farCpu;
    private final int[] all;

    private Affinity(int[] all, int subjectCpu, int farCpu) {
        this.all = all;
        this.subjectCpu = subjectCpu;
        this.farCpu = farCpu;
    }

    /** The two highest CPUs this process may use, or no pinning at all. */
    static Affinity choose(boolean wanted) throws IOException {
        int[] cpus = allowedCpus();
        if (!wanted || cpus.length < 2 || !NativeHelpers.loaded()) {
            return new Affinity(cpus, -1, -1);
        }
        return new Affinity(cpus, cpus[cpus.length - 2], cpus[cpus.length - 1]);
    }

    boolean pins() {
        return subjectCpu >= 0;
    }

    String describe() {
        return pins() ? "contenders on CPU " + subjectCpu + ", far end on CPU " + farCpu : "none";
    }

    private boolean applied;

    /** The command prefix that runs a reference where the contenders run now. */
    List<String> subjectPrefix() {
        return prefix(applied ? subjectCpu : -1);
    }

    List<String> farPrefix() {
        return prefix(applied ? farCpu : -1);
    }

    private static List<String> prefix(int cpu) {
        List<String> prefix = new ArrayList<>();
        if (cpu >= 0) {
            prefix.add("taskset");
            prefix.add("-c");
            prefix.add(Integer.toString(cpu));
        }
        return prefix;
    }

    /** Pins (or frees) the calling thread, which must be the one that runs the contenders. */
    void apply(boolean pinned) {
        if (pins() && pinned != applied) {
            pinCurrentThread(pinned ? new int[] {subjectCpu} : all);
            applied = pinned;
        }
    }

    private static int[] allowedCpus() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8)) {
            if (line.startsWith("Cpus_allowed_list:")) {
                return parseList(line.substring(line.indexOf(':') + 1).trim());
            }
        }
        return new int[0];
    }

    /** "0-3,8,10-11" to its CPUs in order. */
    private static int[] parseList(String list) {
        List<Integer> cpus = new ArrayList<>();
        for (String part : list.split(",")) {
            String[] range = part.split("-");
            int first = Integer.parseInt(range[0]), last = Integer.parseInt(range[range.length - 1]);
            for (int cpu = first; cpu <= last; ++cpu) {
                cpus.add(cpu);
            }
        }
        return cpus.stream().mapToInt(Integer::intValue).toArray();
    }

    private static native boolean pinCurrentThread(int[] cpus);
}
