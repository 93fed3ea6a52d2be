package kvo.sim;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The stacks of every thread of a process that hangs, for the message of the
 * test that found it: gdb's backtraces where gdb is installed, else what
 * /proc shows of each thread (its name, where it sleeps in the kernel, the
 * system call it is in). A JVM at its end answers no thread dump request.
 */
public final class Stacks {
    private static final long GDB_PATIENCE_S = 60;

    private Stacks() {}

    public static String of(long pid) {
        try {
            String traced = gdb(pid);
            return traced != null ? traced : fromProc(pid);
        } catch (IOException e) {
            return "no stacks of " + pid + ": " + e;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "no stacks of " + pid + ": interrupted";
        }
    }

    private static String gdb(long pid) throws IOException, InterruptedException {
        if (Stream.of(System.getenv("PATH").split(":")).noneMatch(dir -> Files.isExecutable(Path.of(dir, "gdb")))) {
            return null;
        }
        Path out = Files.createTempFile("velk-stacks", ".txt");
        try {
            Process gdb = new ProcessBuilder("gdb", "-p", Long.toString(pid), "-batch", "-nx", "-iex", "set auto-load off",
                    "-ex", "thread apply all bt").redirectErrorStream(true).redirectOutput(out.toFile()).start();
            if (!gdb.waitFor(GDB_PATIENCE_S, TimeUnit.SECONDS)) {
                gdb.destroyForcibly().waitFor();
            }
            return "stacks (gdb):\n" + Files.readString(out, StandardCharsets.UTF_8);
        } finally {
            Files.deleteIfExists(out);
        }
    }

    private static String fromProc(long pid) throws IOException {
        StringBuilder text = new StringBuilder("threads (/proc; no gdb installed):\n");
        try (Stream<Path> tasks = Files.list(Path.of("/proc", Long.toString(pid), "task"))) {
            for (Path task : tasks.sorted().toList()) {
                text.append(task.getFileName()).append(' ').append(read(task.resolve("comm")))
                        .append(" wchan=").append(read(task.resolve("wchan")))
                        .append(" syscall=").append(read(task.resolve("syscall"))).append('\n');
            }
        }
        return text.toString();
    }

    private static String read(Path file) {
        try {
            return Files.readString(file, StandardCharsets.UTF_8).strip();
        } catch (IOException e) {
            return "?";
        }
    }
}
