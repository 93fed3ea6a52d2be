package kvo.sim;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * A second JVM running {@link ChildMain} (or another main class), for what only a fresh process can
 * show: the load lines, the process's signal set-up, a lock owner that dies.
 * It runs with this JVM's java, library path, preloads and -Xcheck:jni; what
 * it printed is echoed here, so the test's JNI-warning check covers it too.
 */
public final class ChildJvm implements AutoCloseable {
    private final Process process;
    private final Path out;
    private final Path err;

    private ChildJvm(Process process, Path out, Path err) {
        this.process = process;
        this.out = out;
        this.err = err;
    }

    /** A child JVM to start: its main class, class path, environment and a program to run it under. */
    public static final class Builder {
        private final Class<?> main;
        private String classPath = System.getProperty("java.class.path");
        private final List<String> prefix = new ArrayList<>();
        private final Map<String, String> environment = new HashMap<>();

        private Builder(Class<?> main) {
            this.main = main;
        }

        /** The child's class path, this JVM's unless given. */
        public Builder classPath(String path) {
            classPath = path;
            return this;
        }

        /** Sets name to value in the child's environment; a null value takes name out of it. */
        public Builder env(String name, String value) {
            environment.put(name, value);
            return this;
        }

        /** Runs java under command (e.g. setpriv and its options). */
        public Builder under(String... command) {
            prefix.addAll(List.of(command));
            return this;
        }

        /** Starts the child with args after the main class. */
        public ChildJvm start(String... args) throws IOException {
            List<String> command = new ArrayList<>(prefix);
            // The preloads are built for the JVM, whose architecture a prefix
            // program need not share: hand them to the JVM alone.
            String preload = System.getenv("LD_PRELOAD");
            if (!prefix.isEmpty() && preload != null) {
                command.addAll(List.of("env", "LD_PRELOAD=" + preload));
            }
            command.addAll(javaCommand());
            command.addAll(List.of("-cp", classPath, main.getName()));
            command.addAll(List.of(args));
            Path out = Files.createTempFile("velk-child", ".out");
            Path err = Files.createTempFile("velk-child", ".err");
            ProcessBuilder builder = new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile());
            if (!prefix.isEmpty()) {
                builder.environment().remove("LD_PRELOAD");
            }
            environment.forEach((name, value) -> {
                if (value == null) {
                    builder.environment().remove(name);
                } else {
                    builder.environment().put(name, value);
                }
            });
            return new ChildJvm(builder.start(), out, err);
        }
    }

    /** A child that runs main. */
    public static Builder of(Class<?> main) {
        return new Builder(main);
    }

    /** A child that runs ChildMain with args. */
    public static ChildJvm start(String... args) throws IOException {
        return of(ChildMain.class).start(args);
    }

    /** This JVM's java and the options the child shares: JNI checks, library path, native access, test library. */
    private static List<String> javaCommand() {
        List<String> command = new ArrayList<>();
        command.add(ProcessHandle.current().info().command().orElseThrow());
        command.addAll(List.of("-Xcheck:jni", "-XX:-UsePerfData",
                "-Djava.library.path=" + System.getProperty("java.library.path")));
        // The native-access opt-in of this JVM (the second JDK's round), for the child too.
        java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments().stream()
                .filter(a -> a.startsWith("--enable-native-access")).forEach(command::add);
        for (String property : List.of("velk.testlib", "velk.expected_texts")) {
            String value = System.getProperty(property);
            if (value != null) {
                command.add("-D" + property + "=" + value);
            }
        }
        return command;
    }

    public long pid() {
        return process.pid();
    }

    /** Closes the child's standard input: a holding child lets go. */
    public void release() throws IOException {
        process.getOutputStream().close();
    }

    /** Waits until the child's findings on standard error hold text (at most 30 s). */
    public void awaitReport(String text) throws IOException, InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (!stderr().contains(text)) {
            assertTrue(process.isAlive(), "child ended: " + stdout() + stderr());
            assertTrue(System.nanoTime() < end, "no \"" + text + "\" from child: " + stdout() + stderr());
            Thread.sleep(20);
        }
    }

    /** Waits for the end (at most 60 s) and answers the exit code. */
    public int waitFor() throws IOException, InterruptedException {
        return waitFor(60);
    }

    /**
     * Waits at most seconds for the end and answers the exit code. A child
     * still running then is a hang: the test fails with the stacks of its
     * threads, and the child is killed.
     */
    public int waitFor(long seconds) throws IOException, InterruptedException {
        if (!process.waitFor(seconds, TimeUnit.SECONDS)) {
            String stacks = Stacks.of(process.pid());
            process.destroyForcibly().waitFor();
            fail("child JVM did not end within " + seconds + " s: " + stdout() + stderr() + "\n" + stacks);
        }
        echo();
        return process.exitValue();
    }

    /** Sends the child a signal by name ("TERM", "INT"), as kill(1) or a terminal would. */
    public void signal(String name) throws IOException, InterruptedException {
        Process kill = new ProcessBuilder("kill", "-" + name, Long.toString(process.pid())).inheritIO().start();
        assertEquals(0, kill.waitFor(), "kill -" + name);
    }

    /** Ends the child at once (SIGKILL), leaving whatever it held. */
    public void kill() throws IOException, InterruptedException {
        process.destroyForcibly().waitFor();
        echo();
    }

    public String stdout() throws IOException {
        return Files.readString(out, StandardCharsets.UTF_8);
    }

    public String stderr() throws IOException {
        return Files.readString(err, StandardCharsets.UTF_8);
    }

    private void echo() throws IOException {
        System.out.print(stdout());
        System.out.print(stderr());
        System.out.flush();
    }

    @Override
    public void close() throws IOException, InterruptedException {
        if (process.isAlive()) {
            kill();
        }
        Files.deleteIfExists(out);
        Files.deleteIfExists(err);
    }
}
