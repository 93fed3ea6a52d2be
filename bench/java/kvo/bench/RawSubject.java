package kvo.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The references: raw C programs doing the same work with plain system calls,
 * and the C model of the monitor (velk-bench-ref), one process per measurement.
 */
final class RawSubject implements Subject {
    private final String binary;
    private final Affinity placement;

    RawSubject(String binary, Affinity placement) {
        this.binary = binary;
        this.placement = placement;
    }

    @Override
    public String name() {
        return "C";
    }

    /** One run of the reference program, its standard output read line by line. */
    private final class Run implements AutoCloseable {
        final Process process;
        final BufferedReader out;

        Run(Object... args) throws IOException {
            List<String> command = new ArrayList<>(placement.subjectPrefix());
            command.add(binary);
            for (Object arg : args) {
                command.add(String.valueOf(arg));
            }
            process = NativeHelpers.child(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        }

        /** The rest of the first line that starts with prefix + " ". */
        String line(String prefix) throws IOException {
            for (String line; (line = out.readLine()) != null;) {
                if (line.startsWith(prefix + " ")) {
                    return line.substring(prefix.length() + 1);
                }
            }
            throw new IOException(binary + " ended without " + prefix);
        }

        Map<String, Long> result() throws IOException {
            Map<String, Long> values = new HashMap<>();
            for (String pair : line("RESULT").split(" ")) {
                String[] kv = pair.split("=", 2);
                values.put(kv[0], Long.parseLong(kv[1]));
            }
            return values;
        }

        long[] samples() throws IOException {
            return Arrays.stream(line("SAMPLES").trim().split(" ")).mapToLong(Long::parseLong).toArray();
        }

        @Override
        public void close() throws Exception {
            process.getOutputStream().close();
            if (!process.waitFor(10, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
            }
        }
    }

    private static long[] costOf(Map<String, Long> r) {
        return new long[] {r.get("cpu_ns"), r.get("wall_ns"), r.get("instructions"), r.get("user_instructions")};
    }

    private Transfer transfer(Object... args) throws Exception {
        try (Run run = new Run(args)) {
            Map<String, Long> r = run.result();
            return new Transfer(r.get("bytes"), costOf(r));
        }
    }

    @Override
    public Transfer write(String path, long total, int chunk) throws Exception {
        return transfer("write", path, total, chunk);
    }

    @Override
    public Transfer read(String path, long total, int chunk, int timeoutMs) throws Exception {
        return transfer("read", path, total, chunk, timeoutMs);
    }

    /** The library's open settings: INPCK, CLOCAL, 9600 baud, SIGIO to the process, as configure_port makes them. */
    @Override
    public Transfer readInOpenState(String path, long total, int chunk, int timeoutMs) throws Exception {
        return transfer("read", path, total, chunk, timeoutMs, "open-state");
    }

    @Override
    public long[] roundTrips(String path, int count, int warmup, int timeoutMs) throws Exception {
        try (Run run = new Run("rtt", path, count, warmup, timeoutMs)) {
            return run.samples();
        }
    }

    @Override
    public Monitors monitor(String[] paths) throws Exception {
        List<Object> args = new ArrayList<>();
        args.add("monitor");
        args.addAll(Arrays.asList(paths));
        Run run = new Run(args.toArray());
        int[] tids = Arrays.stream(run.line("TIDS").trim().split(" ")).mapToInt(Integer::parseInt).toArray();
        return new Monitors() {
            @Override
            public long pid() {
                return run.process.pid();
            }

            @Override
            public int[] tids() {
                return tids;
            }

            @Override
            public long[] javaThreadIds() {
                return new long[0];
            }

            @Override
            public boolean countsAllocations() {
                return false;
            }

            @Override
            public void close() throws Exception {
                run.close();
            }
        };
    }

    @Override
    public long[] eventLatencies(String path, int count, int modelPauseUs) throws Exception {
        try (Run run = new Run("latency", path, count, modelPauseUs)) {
            return run.samples();
        }
    }

    @Override
    public long[] requestResponse(String path, int count, int warmup) throws Exception {
        try (Run run = new Run("request", path, count, warmup)) {
            return run.samples();
        }
    }

    @Override
    public long[] frameLatencies(String path, int count) {
        throw new UnsupportedOperationException("the C reference reads by select and read, not on events");
    }

    @Override
    public long[] modemLineLatencies(int count) {
        throw new UnsupportedOperationException("the simulated UART lives in the benchmark's JVM");
    }

    /** The same reads and writes of 64 bytes, from a buffer of 64 bytes: there is no array to slice. */
    @Override
    public Cycles sliceCalls(String path, boolean write, int arrayLength, int calls) throws Exception {
        long total = (long) calls * VelkSubject.SLICE;
        Transfer t = write ? write(path, total, VelkSubject.SLICE) : read(path, total, VelkSubject.SLICE, 2000);
        return new Cycles(calls, new long[] {t.cpuNs, t.wallNs, t.instructions, t.userInstructions});
    }

    /** A query from C is the bare TIOCMGET, which the other figures already count. */
    @Override
    public Cycles lineQueries(String path, int calls) {
        throw new UnsupportedOperationException("no native call to guard");
    }

    @Override
    public Cycles openClose(String path, int millis) throws Exception {
        try (Run run = new Run("openclose", path, "/var/lock/LCK..velk-bench-reference", millis)) {
            Map<String, Long> r = run.result();
            return new Cycles(r.get("cycles"), costOf(r));
        }
    }
}
