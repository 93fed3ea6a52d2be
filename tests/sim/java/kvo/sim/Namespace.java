package kvo.sim;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;

/** The test namespace's lock directory, and commands run inside the namespace. */
public final class Namespace {
    public static final Path LOCKDIR = Path.of("/var/lock");

    private Namespace() {}

    /**
     * Fails unless /var/lock is the harness's own tmpfs ("velk-lock"), so that
     * nothing here touches the machine's lock files or mounts.
     */
    public static void requirePrivate() throws IOException {
        String real = LOCKDIR.toRealPath().toString();
        boolean ours = false;
        for (String line : Files.readAllLines(Path.of("/proc/self/mountinfo"))) {
            String[] halves = line.split(" - ");
            String[] mount = halves[0].split(" ");
            if (halves.length == 2 && mount.length > 4 && mount[4].equals(real)) {
                String[] source = halves[1].split(" ");
                ours = source[0].equals("tmpfs") && source[1].equals("velk-lock");
            }
        }
        assertTrue(ours, "run inside tests/harness/in-namespace");
    }

    /** A lock file's text for pid, as the library writes it. */
    public static String lockText(long pid) {
        return ExpectedTexts.of("lock_file", "pid", pid);
    }

    public static String readLock(String device) throws IOException {
        return Files.readString(Ports.lockFile(device), StandardCharsets.ISO_8859_1);
    }

    public static void writeLock(String device, String content) throws IOException {
        Files.writeString(Ports.lockFile(device), content, StandardCharsets.ISO_8859_1);
    }

    /**
     * A builder for a program other than a JVM: the test JVM's preloads are
     * built for the JVM and are no business of other programs.
     */
    public static ProcessBuilder program(String... command) {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        return builder;
    }

    /** The user other programs run as in {@link #asOtherUser}, where the namespace has one. */
    public static final int OTHER_UID = 65534;

    /**
     * Whether the namespace has a user besides the test's own: as root it
     * maps every uid; an ordinary user's namespace maps that user alone (as
     * root), and the kernel gives it no second one.
     */
    public static boolean hasOtherUser() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/uid_map"))) {
            String[] f = line.trim().split("\\s+");
            long inside = Long.parseLong(f[0]), count = Long.parseLong(f[2]);
            if (inside <= OTHER_UID && OTHER_UID < inside + count) {
                return true;
            }
        }
        return false;
    }

    /**
     * A program run as another user: uid and gid {@link #OTHER_UID} without
     * groups (setpriv) where the namespace has that user, else in a user
     * namespace of its own, where it holds none of the test's capabilities.
     * It starts in "/": the checkout may lie in a directory that user may
     * not enter.
     */
    public static ProcessBuilder asOtherUser(String... command) throws IOException {
        List<String> line = new java.util.ArrayList<>(hasOtherUser()
                ? List.of("setpriv", "--reuid=" + OTHER_UID, "--regid=" + OTHER_UID, "--clear-groups")
                : List.of("unshare", "--user"));
        line.addAll(List.of(command));
        return program(line.toArray(new String[0])).directory(new java.io.File("/"));
    }

    /** Runs a command to its end (at most 30 s) and fails unless it exits 0. */
    public static void run(String... command) throws IOException, InterruptedException {
        Process p = program(command).redirectErrorStream(true).start();
        boolean done = p.waitFor(30, TimeUnit.SECONDS);
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!done) {
            p.destroyForcibly().waitFor();
        }
        assertTrue(done && p.exitValue() == 0, String.join(" ", command) + ": " + output);
    }

    /** The id of a process that has just ended. */
    public static long deadPid() throws IOException, InterruptedException {
        Process p = program("true").start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS));
        return p.pid();
    }

    /** The names in the lock directory. */
    public static List<String> lockDirEntries() throws IOException {
        try (var list = Files.list(LOCKDIR.toRealPath())) {
            return list.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    /** The lock directory's files by name, each with its text. */
    public static Map<String, String> lockDirTexts() throws IOException {
        Map<String, String> texts = new TreeMap<>();
        for (String name : lockDirEntries()) {
            texts.put(name, Files.readString(LOCKDIR.resolve(name), StandardCharsets.ISO_8859_1));
        }
        return texts;
    }

    /** Empties the lock directory (the harness gives each test process its own). */
    public static void clearLockDir() throws IOException {
        try (var list = Files.list(LOCKDIR.toRealPath())) {
            for (Path p : (Iterable<Path>) list::iterator) {
                Files.delete(p);
            }
        }
    }
}
