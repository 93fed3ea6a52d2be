package kvo.reliability;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

import kvo.sim.Descriptors;

/**
 * What this process holds that the library could leave behind: descriptors
 * (all, and those on devices or lock files by number), threads, and the
 * files in /var/lock. The JVM opens and closes descriptors of its own (jars,
 * /proc), so leaks of the library are judged on the device and lock ones.
 */
final class Holdings {
    final int descriptors;
    final Map<Integer, String> portDescriptors;
    final int threads;
    final List<String> lockFiles;

    private Holdings(int descriptors, Map<Integer, String> portDescriptors, int threads, List<String> lockFiles) {
        this.descriptors = descriptors;
        this.portDescriptors = portDescriptors;
        this.threads = threads;
        this.lockFiles = lockFiles;
    }

    static Holdings now() {
        Map<Integer, String> open = Descriptors.open();
        Map<Integer, String> ports = new TreeMap<>();
        open.forEach((fd, target) -> {
            if (isPortOrLock(target)) {
                ports.put(fd, target);
            }
        });
        List<String> locks = new ArrayList<>();
        for (Path file : list(Path.of("/var/lock"))) {
            locks.add(file.getFileName().toString());
        }
        locks.sort(null);
        return new Holdings(open.size(), ports, list(Path.of("/proc/self/task")).size(), locks);
    }

    /** Devices and lock files; the JVM's own random sources excepted, which it opens when it first needs them. */
    private static boolean isPortOrLock(String target) {
        if (target.equals("/dev/random") || target.equals("/dev/urandom")) {
            return false;
        }
        return target.startsWith("/dev/") || target.startsWith("/var/lock") || target.startsWith("/run/lock");
    }

    private static List<Path> list(Path dir) {
        try (Stream<Path> entries = Files.list(dir)) {
            return entries.toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    @Override
    public String toString() {
        return descriptors + " descriptors, on ports " + portDescriptors + ", " + threads + " threads, lock files "
                + lockFiles;
    }
}
