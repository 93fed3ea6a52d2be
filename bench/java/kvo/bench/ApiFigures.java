package kvo.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

import kvo.bench.Results.Goal;
import kvo.examples.ReadHoldingRegisters;
import kvo.io.EventKind;
import kvo.io.Frame;
import kvo.io.LineSettings;
import kvo.io.SerialLine;
import kvo.io.TimeoutMode;
import kvo.io.VELKPort;

/**
 * The public API (kvo.io.SerialLine) beside the raw VELKPort calls it is
 * built on, each pair in the same repetition and on the same kind of far
 * end, with the ratio of the two (goal ≤1.05: the layer costs nothing
 * measurable); and a Modbus RTU master through the API (the shipped
 * example's exchange) beside a C libmodbus client on the same pty pair,
 * both against a libmodbus slave (goal ≤1.3).
 */
final class ApiFigures {
    static final String API = "SerialLine", RAW = "raw VELKPort calls";
    private static final String MODBUS_LINK = "/dev/ttyBENCHMB0";
    private static final Duration WAIT = Duration.ofSeconds(2);
    private static final int READ_TIMEOUT_MS = 2000;
    private static final int REQUEST = 8, REPLY = 32, REGISTERS = 10;

    interface FarEnds {
        FarEnd start(Object... roleAndArgs) throws Exception;
    }

    private final FarEnds far;
    private final Affinity placement;
    private final String modbusPeer;
    private final VelkSubject raw = new VelkSubject();
    private boolean modbusAbsentTold;

    ApiFigures(FarEnds far, Affinity placement, String bin) {
        this.far = far;
        this.placement = placement;
        this.modbusPeer = bin + "/velk-modbus-peer";
    }

    private interface Side {
        double measure() throws Exception;
    }

    /** Both sides of one figure, in an order that turns with the repetition, and their ratio. */
    private void pair(Results results, int rep, String figure, String metric, Side api, Side rawCalls)
            throws Exception {
        double a, r;
        if (rep % 2 == 0) {
            a = measured(api);
            r = measured(rawCalls);
        } else {
            r = measured(rawCalls);
            a = measured(api);
        }
        results.row(figure, metric + ", " + API).add(Results.LIB, rep, a);
        results.row(figure, metric + ", " + RAW).add(Results.LIB, rep, r);
        results.row(figure, API + " ÷ raw calls (goal ≤1.05)").add(Results.LIB, rep, a / r);
    }

    void run(Results results, int rep, long total, int chunk, int requests, int warmup) throws Exception {
        placement.apply(true);
        double mib = total / (1024.0 * 1024.0);
        String size = (chunk >> 10) + " KiB calls";
        pair(results, rep, "output stream write, " + size, "CPU ms/MiB", () -> streamWrite(total, chunk) / 1e6 / mib,
                () -> cpuOf(raw.write(sink(), total, chunk)) / 1e6 / mib);
        pair(results, rep, "input stream read (WHOLE_READ), " + size, "CPU ms/MiB",
                () -> streamRead(total, chunk) / 1e6 / mib,
                () -> cpuOf(raw.read(source(total), total, chunk, READ_TIMEOUT_MS)) / 1e6 / mib);
        pair(results, rep, "event-driven request/response (8-byte request, 32-byte reply)", "p50 µs",
                () -> p50(eventDriven(requests, warmup)), () -> p50(raw.requestResponse(respond(), requests, warmup)));
        pair(results, rep, "request/response by exchange (8-byte request, 32-byte reply)", "p50 µs",
                () -> p50(exchanges(requests, warmup)), () -> p50(rawExchanges(requests, warmup)));
    }

    private final List<FarEnd> open = new ArrayList<>();

    private double measured(Side side) throws Exception {
        try {
            return side.measure();
        } finally {
            endFarEnds();
        }
    }

    private String sink() throws Exception {
        return started(far.start("sink"));
    }

    private String source(long total) throws Exception {
        return started(far.start("source", total, 65536));
    }

    private String respond() throws Exception {
        return started(far.start("respond"));
    }

    private String started(FarEnd end) {
        open.add(end);
        return end.slave();
    }

    /** Ends the far ends the last figure started. */
    private void endFarEnds() {
        for (FarEnd end : open) {
            try {
                end.close();
            } catch (Exception e) {
                System.err.println("bench: a far end did not end: " + e);
            }
        }
        open.clear();
    }

    private static long cpuOf(Subject.Transfer t) {
        return t.cpuNs;
    }

    private static double p50(long[] samples) {
        return Results.percentile(samples, 50) / 1e3;
    }

    private long streamWrite(long total, int chunk) throws Exception {
        try (SerialLine line = SerialLine.open(sink(), LineSettings.of(115200))) {
            OutputStream out = line.outputStream();
            byte[] data = JavaThreads.filled(chunk);
            Meter meter = Meter.start();
            for (long sent = 0; sent < total; sent += chunk) {
                out.write(data, 0, chunk);
            }
            return cpuOf(meter.transfer(total));
        }
    }

    private long streamRead(long total, int chunk) throws Exception {
        try (SerialLine line = SerialLine.open(source(total), LineSettings.of(115200))) {
            InputStream in = line.inputStream(TimeoutMode.WHOLE_READ, WAIT);
            byte[] buffer = new byte[chunk];
            Meter meter = Meter.start();
            line.write(new byte[] {'G'});
            long got = 0;
            while (got < total) {
                got += in.read(buffer, 0, (int) Math.min(chunk, total - got));
            }
            return cpuOf(meter.transfer(got));
        }
    }

    private long[] eventDriven(int count, int warmup) throws Exception {
        try (SerialLine line = SerialLine.open(respond(), LineSettings.of(115200))) {
            Semaphore announced = new Semaphore(0);
            line.addListener(EventKind.DATA_AVAILABLE, event -> announced.release());
            byte[] request = new byte[REQUEST], reply = new byte[REPLY];
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                announced.drainPermits();
                long start = System.nanoTime();
                line.write(request);
                if (!announced.tryAcquire(2, TimeUnit.SECONDS)) {
                    throw new IOException("no data event for the reply");
                }
                if (line.read(reply, 0, REPLY, WAIT) != REPLY) {
                    throw new IOException("reply incomplete");
                }
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        }
    }

    private long[] exchanges(int count, int warmup) throws Exception {
        try (SerialLine line = SerialLine.open(respond(), LineSettings.of(115200))) {
            byte[] request = new byte[REQUEST], reply = new byte[REPLY];
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                long start = System.nanoTime();
                Frame frame = line.exchange(request, reply, WAIT, line.settings().rtuFrameSilenceMicros());
                if (frame.length() != REPLY) {
                    throw new IOException("reply incomplete: " + frame);
                }
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        }
    }

    /** The raw calls a request and its reply of known length take: writeArray, then readArray until it is in. */
    private long[] rawExchanges(int count, int warmup) throws Exception {
        String path = respond();
        VELKPort port = new VELKPort();
        try {
            port.fd = port.open(path);
            port.timeout = READ_TIMEOUT_MS;
            byte[] request = new byte[REQUEST], reply = new byte[REPLY];
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                long start = System.nanoTime();
                port.writeArray(request, 0, REQUEST, false);
                for (int got = 0, n; got < REPLY; got += n) {
                    if ((n = port.readArray(reply, got, REPLY - got)) <= 0) {
                        throw new IOException("reply incomplete: " + got + " of " + REPLY + " bytes");
                    }
                }
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        } finally {
            port.nativeClose(path);
        }
    }

    // ---- Modbus RTU -------------------------------------------------------------------------

    /**
     * Request to complete reply of a read of 10 holding registers from a
     * libmodbus slave at 115200 baud: through the API (the example's
     * exchange, ending at the reply's expected length) and through a C
     * libmodbus client, on the same pty pair.
     */
    void modbus(Results results, int rep, int requests, int warmup) throws Exception {
        if (!new File(modbusPeer).canExecute()) {
            if (!modbusAbsentTold) {
                modbusAbsentTold = true;
                System.err.println("bench: libmodbus is not installed (libmodbus-dev): no Modbus row");
            }
            return;
        }
        placement.apply(true);
        Process slave = peer(placement.farPrefix(), "slave", MODBUS_LINK);
        try {
            String figure = "Modbus RTU: read 10 holding registers, request → reply (libmodbus slave)";
            Results.Row row = results.row(figure, "p50 µs", new Goal(Results.REF, 1.3));
            Results.Row tail = results.row(figure, "p99 µs");
            long[] api = null, c = null;
            for (int side = 0; side < 2; ++side) {
                if ((side + rep) % 2 == 0) {
                    api = apiModbus(requests, warmup);
                } else {
                    c = cModbus(requests, warmup);
                }
            }
            row.add(Results.LIB, rep, p50(api));
            row.add(Results.REF, rep, p50(c));
            tail.add(Results.LIB, rep, Results.percentile(api, 99) / 1e3);
            tail.add(Results.REF, rep, Results.percentile(c, 99) / 1e3);
        } finally {
            slave.destroy();
            slave.waitFor(5, TimeUnit.SECONDS);
        }
    }

    private Process peer(List<String> prefix, String... arguments) throws IOException {
        List<String> command = new ArrayList<>(prefix);
        command.add(modbusPeer);
        command.addAll(List.of(arguments));
        Process process = NativeHelpers.child(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        if (arguments[0].equals("slave")) {
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(),
                    StandardCharsets.US_ASCII));
            if (!"ready".equals(out.readLine())) {
                throw new IOException("the Modbus slave did not start");
            }
        }
        return process;
    }

    private static long[] apiModbus(int count, int warmup) throws Exception {
        try (SerialLine line = SerialLine.open(MODBUS_LINK, LineSettings.of(115200))) {
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                long start = System.nanoTime();
                ReadHoldingRegisters.read(line, 1, 0, REGISTERS);
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        }
    }

    private long[] cModbus(int count, int warmup) throws Exception {
        Process client = peer(placement.subjectPrefix(), "client", MODBUS_LINK, "115200", String.valueOf(count),
                String.valueOf(warmup));
        List<Long> samples = new ArrayList<>();
        try (BufferedReader out = new BufferedReader(new InputStreamReader(client.getInputStream(),
                StandardCharsets.US_ASCII))) {
            for (String line; (line = out.readLine()) != null;) {
                samples.add(Long.parseLong(line.trim()));
            }
        }
        if (client.waitFor() != 0 || samples.size() != count) {
            throw new IOException("the libmodbus client failed after " + samples.size() + " requests");
        }
        return samples.stream().mapToLong(Long::longValue).toArray();
    }
}
