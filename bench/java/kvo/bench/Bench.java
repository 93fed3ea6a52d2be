package kvo.bench;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

import kvo.bench.Results.Goal;

/**
 * The benchmark: every figure for the library, the raw C references and the
 * peer, repetition by repetition and side by side, on pty pairs whose far end
 * runs in a process of its own. Prints one table and writes JSON.
 *
 * <pre>
 * java kvo.bench.Bench --bin DIR [--smoke] [--json FILE] [--reps N] [--slow-reps N]
 *                      [--only FIGURE,...] [--no-peer] [--no-pin] [--compare OLD.json]
 * FIGURE: write read rtt request slices idle latency modem scaling openclose calls api modbus
 * </pre>
 */
public final class Bench {
    private static final double MIB = 1024 * 1024;
    private static final int READ_TIMEOUT_MS = 2000;

    /** What one run does: the sizes of a full run, or of the smoke run CI makes. */
    private static final class Plan {
        boolean smoke;
        int reps = 5, slowReps = 3;
        long total = 16L << 20;
        int[] writeChunks = {4096, 65536}, readChunks = {1024, 65536};
        int roundTrips = 2000, roundTripWarmup = 200;
        int latencySamples = 150;
        int requests = 1000, requestWarmup = 100;
        int modemSamples = 150;
        int sliceCalls = 2000;
        int[] sliceArrays = {64, 1 << 20, 16 << 20};
        double idleSeconds = 10, scaleSeconds = 5;
        int[] scalePorts = {8, 64};
        int openCloseMs = 1000;
        int lineQueries = 1_000_000;
        Set<String> only = new HashSet<>(List.of("write", "read", "rtt", "request", "slices", "idle", "latency",
                "modem", "scaling", "openclose", "calls", "api", "modbus"));
        boolean peer = true, pin = true;
        Path json = Paths.get("bench/results.json");
        /** A run to compare this one with (Compare), or null. */
        Path compare;
        String bin;

        void smoke() {
            smoke = true;
            reps = slowReps = 1;
            total = 256 << 10;
            roundTrips = 50;
            roundTripWarmup = 10;
            latencySamples = 10;
            requests = 50;
            requestWarmup = 10;
            modemSamples = 10;
            sliceCalls = 100;
            idleSeconds = scaleSeconds = 1;
            scalePorts = new int[] {2};
            openCloseMs = 200;
            lineQueries = 10_000;
        }
    }

    private final Plan plan;
    private final List<Subject> subjects = new ArrayList<>();
    private final IdleProbe probe = new IdleProbe();
    private final Affinity placement;
    private final ApiFigures api;
    private final Set<String> unsupportedTold = new HashSet<>();
    private Results results = new Results();

    private Bench(Plan plan) throws Exception {
        this.plan = plan;
        this.placement = Affinity.choose(plan.pin);
        this.api = new ApiFigures(this::far, placement, plan.bin);
        subjects.add(new VelkSubject());
        subjects.add(new RawSubject(plan.bin + "/velk-bench-ref", placement));
        if (plan.peer) {
            Subject peer = loadPeer();
            if (peer != null) {
                subjects.add(peer);
            } else {
                results.peerAbsent = "not installed";
            }
        }
    }

    private static Subject loadPeer() {
        try {
            return (Subject) Class.forName("kvo.bench.JsscSubject").getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException | LinkageError e) {
            Throwable cause = e instanceof java.lang.reflect.InvocationTargetException ? e.getCause() : e;
            System.err.println("bench: jSSC is not available (" + cause + "); its column stays empty");
            return null;
        }
    }

    // ---- the figures --------------------------------------------------------

    private FarEnd far(Object... roleAndArgs) throws Exception {
        return FarEnd.start(placement.farPrefix(), plan.bin + "/velk-bench-far", roleAndArgs);
    }

    private static String size(long bytes) {
        return bytes >= (1 << 20) ? (bytes >> 20) + " MiB" : (bytes >> 10) + " KiB";
    }

    /** count / scale per unit, or NaN for a count that was not made (-1). */
    private static double perUnit(long count, double scale, double units) {
        return count < 0 ? Double.NaN : count / scale / units;
    }

    private void transfer(String kind, Subject s, int rep, int chunk) throws Exception {
        boolean writing = kind.equals("write");
        String figure = (writing ? "writeArray " : "timed readArray ") + size(chunk) + " calls, " + size(plan.total);
        Subject.Transfer t;
        try (FarEnd far = writing ? far("sink") : far("source", plan.total, 65536)) {
            t = checked(writing ? s.write(far.slave(), plan.total, chunk)
                                : s.read(far.slave(), plan.total, chunk, READ_TIMEOUT_MS));
            results.row(figure, "CPU ms/MiB", new Goal(Results.REF, 1.10))
                    .add(s.name(), rep, t.cpuNs / 1e6 / (t.bytes / MIB));
            results.row(figure, "MB/s").add(s.name(), rep, t.bytes / (t.wallNs / 1e9) / 1e6);
            double mib = t.bytes / MIB;
            results.row(figure, "instructions/MiB (millions)", new Goal(Results.REF, 1.10))
                    .add(s.name(), rep, perUnit(t.instructions, 1e6, mib));
            results.row(figure, "  of them in user space").add(s.name(), rep, perUnit(t.userInstructions, 1e6, mib));
        }
        if (!writing) {
            readInOpenState(figure, s, rep, chunk, t);
        }
    }

    private Subject.Transfer checked(Subject.Transfer t) {
        if (t.bytes < plan.total) {
            throw new IllegalStateException("moved " + t.bytes + " of " + plan.total + " bytes");
        }
        return t;
    }

    static final String OPEN_STATE = ", C with the library's open settings (INPCK)";

    /**
     * The read's figures against a C reference that reads with the settings
     * the library's open leaves: INPCK keeps n_tty from copying a pty's input
     * in blocks, which cfmakeraw's settings allow. The library's own figures
     * are those of its read above, which runs so.
     */
    private void readInOpenState(String figure, Subject s, int rep, int chunk, Subject.Transfer own) throws Exception {
        Subject.Transfer t = own;
        if (!s.name().equals(Results.LIB)) {
            try (FarEnd far = far("source", plan.total, 65536)) {
                t = checked(s.readInOpenState(far.slave(), plan.total, chunk, READ_TIMEOUT_MS));
            }
        }
        results.row(figure, "CPU ms/MiB" + OPEN_STATE).add(s.name(), rep, t.cpuNs / 1e6 / (t.bytes / MIB));
        results.row(figure, "MB/s" + OPEN_STATE, Goal.atLeast(Results.REF, 0.95))
                .add(s.name(), rep, t.bytes / (t.wallNs / 1e9) / 1e6);
    }

    private void roundTrip(Subject s, int rep) throws Exception {
        try (FarEnd far = far("echo")) {
            long[] samples = s.roundTrips(far.slave(), plan.roundTrips, plan.roundTripWarmup, READ_TIMEOUT_MS);
            String figure = "1-byte round trip (writeByte + timed readByte)";
            results.row(figure, "p50 µs", new Goal(Results.REF, 1.15))
                    .add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
            results.row(figure, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
        }
    }

    private IdleProbe.Window idleWindow(Subject s, int ports, double seconds) throws Exception {
        try (FarEnd far = far("idle", ports); Subject.Monitors m = s.monitor(far.slaves())) {
            if (m.tids().length != ports) {
                throw new IllegalStateException("found " + m.tids().length + " monitor threads for " + ports + " ports");
            }
            Thread.sleep(500);  // past the set-up
            return probe.measure(m, seconds);
        }
    }

    private void idle(Subject s, int rep) throws Exception {
        IdleProbe.Window w = idleWindow(s, 1, plan.idleSeconds);
        String figure = "idle monitor, 1 port, " + (int) plan.idleSeconds + " s";
        Goal asModel = new Goal(Results.REF, 1.0), underPeer = new Goal(Results.PEER, 0.75);
        results.row(figure, "monitor thread CPU µs/s", asModel, underPeer).add(s.name(), rep, w.threadCpuNsPerS / 1e3);
        results.row(figure, "system calls/s", asModel, underPeer).add(s.name(), rep, w.syscallsPerS);
        results.row(figure, "instructions/s (thousands)", asModel, underPeer)
                .add(s.name(), rep, w.instructionsPerS / 1e3);
        results.row(figure, "process CPU %").add(s.name(), rep, w.processCpuPct);
        results.row(figure, "heap allocations/s").add(s.name(), rep, w.allocsPerS);
        results.row(figure, "Java heap bytes/s").add(s.name(), rep, w.javaHeapBytesPerS);
        recordScaling(s, rep, 1, w);
    }

    private void recordScaling(Subject s, int rep, int ports, IdleProbe.Window w) {
        String figure = "scaling: idle monitors, " + ports + (ports == 1 ? " port" : " ports");
        results.row(figure, "CPU µs/s per port").add(s.name(), rep, w.threadCpuNsPerS / 1e3 / ports);
        results.row(figure, "system calls/s per port").add(s.name(), rep, w.syscallsPerS / ports);
        results.row(figure, "instructions/s per port (thousands)").add(s.name(), rep, w.instructionsPerS / 1e3 / ports);
        results.row(figure, "heap allocations/s").add(s.name(), rep, w.allocsPerS);
    }

    private void scaling(Subject s, int rep) throws Exception {
        for (int ports : plan.scalePorts) {
            recordScaling(s, rep, ports, idleWindow(s, ports, plan.scaleSeconds));
        }
    }

    /** Per-port CPU at n ports over that at 1 port, repetition by repetition: 1.0 is linear. */
    private void scalingFlatness() {
        Results.Row one = results.row("scaling: idle monitors, 1 port", "CPU µs/s per port");
        for (int ports : plan.scalePorts) {
            Results.Row many = results.row("scaling: idle monitors, " + ports + " ports", "CPU µs/s per port");
            Results.Row flat = results.row("scaling: idle monitors, " + ports + " ports", "per-port CPU ÷ 1-port");
            for (String name : many.values.keySet()) {
                List<Double> a = many.values.get(name), b = one.values.getOrDefault(name, List.of());
                for (int rep = 0; rep < Math.min(a.size(), b.size()); ++rep) {
                    flat.add(name, rep, a.get(rep) / b.get(rep));
                }
            }
        }
    }

    private void latency(Subject s, int rep) throws Exception {
        try (FarEnd far = far("stamp", plan.latencySamples, 22000, 30000)) {
            long[] samples = s.eventLatencies(far.slave(), plan.latencySamples, 20000);
            String figure = "event latency: far-end write → sendEvent(1)";
            results.row(figure, "p50 µs", new Goal(Results.REF, 1.2))
                    .add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
            results.row(figure, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
        }
    }

    /** Bytes closer together than the old 20 ms pause after each data event; the C model does not pause. */
    private void closeLatency(Subject s, int rep) throws Exception {
        try (FarEnd far = far("stamp", plan.latencySamples, 2000, 8000)) {
            long[] samples = s.eventLatencies(far.slave(), plan.latencySamples, 0);
            String figure = CLOSE_LATENCY;
            results.row(figure, "p50 µs", new Goal(Results.REF, 1.2), new Goal(Results.PEER, 0.2))
                    .add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
            results.row(figure, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
        }
    }

    private static final String CLOSE_LATENCY = "event latency at 2–8 ms gaps: far-end write → sendEvent(1)";
    private static final String FRAME_LATENCY = "frame handler: far-end write of a frame's rest → sendEvent(1)";

    /** A handler that reads only whole frames: the rest of a frame, 3 ms behind its start, 2–8 ms between frames. */
    private void frameLatency(Subject s, int rep) throws Exception {
        try (FarEnd far = far("frame", plan.latencySamples, 2000, 8000)) {
            long[] samples = s.frameLatencies(far.slave(), plan.latencySamples);
            results.row(FRAME_LATENCY, "p50 µs").add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
            results.row(FRAME_LATENCY, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
        }
    }

    /** The library's rest-of-frame latency over its own event latency at 2–8 ms gaps, repetition by repetition. */
    private void frameOverEventLatency() {
        Results.Row frame = results.row(FRAME_LATENCY, "p50 µs");
        Results.Row event = results.row(CLOSE_LATENCY, "p50 µs");
        Results.Row ratio = results.row(FRAME_LATENCY, "velk ÷ its 2–8 ms event latency p50 (goal ≤1.2)");
        List<Double> a = frame.values.getOrDefault(Results.LIB, List.of());
        List<Double> b = event.values.getOrDefault(Results.LIB, List.of());
        for (int rep = 0; rep < Math.min(a.size(), b.size()); ++rep) {
            ratio.add(Results.LIB, rep, a.get(rep) / b.get(rep));
        }
    }

    private void requestResponse(Subject s, int rep) throws Exception {
        try (FarEnd far = far("respond")) {
            long[] samples = s.requestResponse(far.slave(), plan.requests, plan.requestWarmup);
            String figure = "event-driven request/response (8-byte request, 32-byte reply)";
            results.row(figure, "p50 µs", new Goal(Results.REF, 1.3))
                    .add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
            results.row(figure, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
        }
    }

    private void modemLines(Subject s, int rep) throws Exception {
        long[] samples = s.modemLineLatencies(plan.modemSamples);
        String figure = "CTS change → sendEvent(3) during long timed reads (simulated UART)";
        results.row(figure, "p50 µs").add(s.name(), rep, Results.percentile(samples, 50) / 1e3);
        results.row(figure, "p99 µs").add(s.name(), rep, Results.percentile(samples, 99) / 1e3);
    }

    private static String sliceFigure(boolean write, int arrayLength) {
        return (write ? "writeArray" : "timed readArray") + " of a 64-byte slice, array of "
                + (arrayLength < 1024 ? arrayLength + " B" : size(arrayLength));
    }

    private void slices(Subject s, int rep) throws Exception {
        for (boolean write : new boolean[] {true, false}) {
            for (int arrayLength : plan.sliceArrays) {
                long total = (long) plan.sliceCalls * VelkSubject.SLICE;
                try (FarEnd far = write ? far("sink") : far("source", total, 65536)) {
                    Subject.Cycles c = s.sliceCalls(far.slave(), write, arrayLength, plan.sliceCalls);
                    String figure = sliceFigure(write, arrayLength);
                    results.row(figure, "CPU µs/call").add(s.name(), rep, c.cpuNs / 1e3 / c.count);
                    results.row(figure, "wall µs/call").add(s.name(), rep, c.wallNs / 1e3 / c.count);
                }
            }
        }
    }

    /** The library's cost per call from each array over that from the smallest, repetition by repetition. */
    private void sliceFlatness() {
        for (boolean write : new boolean[] {true, false}) {
            Results.Row smallest = results.row(sliceFigure(write, plan.sliceArrays[0]), "CPU µs/call");
            for (int i = 1; i < plan.sliceArrays.length; ++i) {
                Results.Row row = results.row(sliceFigure(write, plan.sliceArrays[i]), "CPU µs/call");
                Results.Row flat = results.row(sliceFigure(write, plan.sliceArrays[i]),
                        "velk ÷ from " + plan.sliceArrays[0] + " B array (goal ≤1.2)");
                List<Double> a = row.values.getOrDefault(Results.LIB, List.of());
                List<Double> b = smallest.values.getOrDefault(Results.LIB, List.of());
                for (int rep = 0; rep < Math.min(a.size(), b.size()); ++rep) {
                    flat.add(Results.LIB, rep, a.get(rep) / b.get(rep));
                }
            }
        }
    }

    /** The cost of a native call that makes one request: the library's guard of the port shows here. */
    private void lineQueries(Subject s, int rep) throws Exception {
        try (FarEnd far = far("idle", 1)) {
            Subject.Cycles c = s.lineQueries(far.slave(), plan.lineQueries);
            String figure = "isCTS calls (" + String.format("%,d", plan.lineQueries) + ")";
            results.row(figure, "µs/call").add(s.name(), rep, c.wallNs / 1e3 / c.count);
            results.row(figure, "CPU µs/call").add(s.name(), rep, c.cpuNs / 1e3 / c.count);
        }
    }

    private void openClose(Subject s, int rep) throws Exception {
        try (FarEnd far = far("idle", 1)) {
            Subject.Cycles c = s.openClose(far.slave(), plan.openCloseMs);
            String figure = "open + close with lock file";
            results.row(figure, "cycles/s").add(s.name(), rep, c.count / (c.wallNs / 1e9));
            results.row(figure, "CPU µs/cycle").add(s.name(), rep, c.cpuNs / 1e3 / c.count);
            results.row(figure, "instructions/cycle (thousands)")
                    .add(s.name(), rep, perUnit(c.instructions, 1e3, c.count));
            results.row(figure, "  of them in user space").add(s.name(), rep, perUnit(c.userInstructions, 1e3, c.count));
        }
    }

    // ---- the schedule -------------------------------------------------------

    private interface Figure {
        void run(Subject s, int rep) throws Exception;
    }

    /**
     * Runs one figure for every contender, in an order that turns with the
     * repetition; the monitor figures other than the latency run unpinned.
     */
    private void sideBySide(String name, int rep, Figure figure) {
        if (!plan.only.contains(name)) {
            return;
        }
        placement.apply(!name.equals("idle") && !name.equals("scaling"));
        List<Subject> order = new ArrayList<>(subjects);
        Collections.rotate(order, -rep);
        for (Subject s : order) {
            try {
                figure.run(s, rep);
            } catch (UnsupportedOperationException e) {
                if (unsupportedTold.add(name + "/" + s.name())) {
                    System.err.println("bench: " + name + " has no counterpart in " + s.name() + ": " + e.getMessage());
                }
            } catch (Exception | Error e) {
                System.err.println("bench: " + name + " of " + s.name() + " failed: " + e);
            }
        }
    }

    private void fastFigures(int rep) {
        for (int chunk : plan.writeChunks) {
            sideBySide("write", rep, (s, r) -> transfer("write", s, r, chunk));
        }
        for (int chunk : plan.readChunks) {
            sideBySide("read", rep, (s, r) -> transfer("read", s, r, chunk));
        }
        sideBySide("rtt", rep, this::roundTrip);
        sideBySide("request", rep, this::requestResponse);
        sideBySide("slices", rep, this::slices);
        sideBySide("openclose", rep, this::openClose);
        sideBySide("calls", rep, this::lineQueries);
        apiFigures(rep);
    }

    /** The public API beside the raw calls, and the Modbus row (ApiFigures). */
    private void apiFigures(int rep) {
        try {
            if (plan.only.contains("api")) {
                api.run(results, rep, plan.total, 65536, plan.requests, plan.requestWarmup);
            }
            if (plan.only.contains("modbus")) {
                api.modbus(results, rep, plan.requests, plan.requestWarmup);
            }
        } catch (Exception | Error e) {
            System.err.println("bench: the API figures failed: " + e);
        }
    }

    private void slowFigures(int rep) {
        sideBySide("idle", rep, this::idle);
        sideBySide("scaling", rep, this::scaling);
        sideBySide("latency", rep, this::latency);
        sideBySide("latency", rep, this::closeLatency);
        sideBySide("latency", rep, this::frameLatency);
        sideBySide("modem", rep, this::modemLines);
    }

    /** Lets the JIT compile the Java side of the in-process contenders before anything counts. */
    private void warmUp() {
        Results kept = results;
        results = new Results();
        fastFigures(0);
        results = kept;
    }

    private void run() throws Exception {
        long start = System.nanoTime();
        describe();
        if (!plan.smoke) {
            warmUp();
        }
        for (int rep = 0; rep < plan.reps; ++rep) {
            System.err.println("bench: repetition " + (rep + 1) + " of " + plan.reps + " (transfers, round trips, open)");
            fastFigures(rep);
        }
        for (int rep = 0; rep < plan.slowReps; ++rep) {
            System.err.println("bench: repetition " + (rep + 1) + " of " + plan.slowReps + " (monitors)");
            slowFigures(rep);
        }
        if (plan.only.contains("scaling") && plan.only.contains("idle")) {
            scalingFlatness();
        }
        if (plan.only.contains("slices")) {
            sliceFlatness();
        }
        if (plan.only.contains("latency")) {
            frameOverEventLatency();
        }
        results.meta("seconds", String.format("%.0f", (System.nanoTime() - start) / 1e9));
        results.printTable(System.out);
        printNotes();
        if (plan.json.getParent() != null) {
            Files.createDirectories(plan.json.getParent());
        }
        results.writeJson(plan.json);
        System.out.println("JSON: " + plan.json);
        if (plan.compare != null) {
            System.out.println();
            Compare.print(plan.compare, plan.json, System.out);
        }
    }

    private void describe() throws Exception {
        results.meta("date", Instant.now().toString());
        results.meta("mode", plan.smoke ? "smoke" : "full");
        results.meta("repetitions", plan.reps + " (transfers, round trips, open), " + plan.slowReps + " (monitors)");
        results.meta("kernel", new String(Files.readAllBytes(Paths.get("/proc/sys/kernel/osrelease")),
                StandardCharsets.UTF_8).trim());
        results.meta("cpus", String.valueOf(Runtime.getRuntime().availableProcessors()));
        results.meta("java", System.getProperty("java.vm.name") + " " + System.getProperty("java.version"));
        results.meta("syscall counter", probe.counter().toString().toLowerCase());
        results.meta("allocation counter", AllocCounter.available() ? "on" : "off");
        results.meta("placement", placement.describe());
        results.meta("contenders", String.join(", ", subjects.stream().map(Subject::name).toArray(String[]::new)));
    }

    private void printNotes() {
        System.out.println();
        System.out.println("Medians over the repetitions, [min–max]; ratios are velk ÷ other, taken within each"
                + " repetition, median shown.");
        System.out.println("C reference: raw system calls for transfers, round trips and open; the C model of one monitor"
                + " pass (select 1 ms + TIOCMGET + FIONREAD) for the monitor rows.");
        System.out.println("CPU: the working thread's CPU time (transfers, open) or the monitor threads' run time from"
                + " /proc (monitor rows); system calls: " + probe.counter().toString().toLowerCase()
                + (probe.counter() == IdleProbe.SyscallCounter.STRACE ? " (in a window of its own: strace slows the"
                + " traced threads)" : "") + ".");
        System.out.println("Placement: " + placement.describe() + " (the idle and scaling monitors unpinned).");
        System.out.println("Event latency: CLOCK_MONOTONIC at the far end's write to System.nanoTime at the entry of the"
                + " data-available handler (the same clock). The C model pauses 20 ms after an event in the 22–30 ms"
                + " row (as the monitor did), not in the 2–8 ms row.");
        System.out.println("Frame handler: the handler reads nothing until a 16-byte frame is whole; the far end sends"
                + " its second half 3 ms after the first; latency from that write to the handler's entry.");
        System.out.println("Request/response: the C reference writes and then selects and reads the reply; the others"
                + " wait for the data-available event, then read.");
        System.out.println("CTS latency: a simulated UART in this JVM (the test library, preloaded); a reader thread makes"
                + " long timed reads while a byte arrives every 2–8 ms; no C counterpart.");
        System.out.println("Slices: the C reference writes or reads 64 bytes from a 64-byte buffer in every row.");
        System.out.println("SerialLine rows: the public API and the raw VELKPort calls it is built on, both in the velk"
                + " column, with their ratio per repetition; Modbus: the API's exchange against a C libmodbus client"
                + " (C column), both reading a libmodbus slave on the same pty pair.");
    }

    private static Plan parse(String[] args) {
        Plan plan = new Plan();
        for (int i = 0; i < args.length; ++i) {
            switch (args[i]) {
            case "--smoke": plan.smoke(); break;
            case "--json": plan.json = Paths.get(args[++i]); break;
            case "--reps": plan.reps = Integer.parseInt(args[++i]); break;
            case "--slow-reps": plan.slowReps = Integer.parseInt(args[++i]); break;
            case "--bin": plan.bin = args[++i]; break;
            case "--no-peer": plan.peer = false; break;
            case "--no-pin": plan.pin = false; break;
            case "--only": plan.only = new HashSet<>(Arrays.asList(args[++i].split(","))); break;
            case "--compare": plan.compare = Paths.get(args[++i]); break;
            default: throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        if (plan.bin == null) {
            throw new IllegalArgumentException("--bin DIR (where velk-bench-far and velk-bench-ref are) is needed");
        }
        return plan;
    }

    public static void main(String[] args) throws Exception {
        new Bench(parse(args)).run();
        System.exit(0);  // the peer may leave threads of its own behind
    }
}
