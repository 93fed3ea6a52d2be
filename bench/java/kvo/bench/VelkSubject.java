package kvo.bench;

import java.io.IOException;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.SimUart;

/** The library, through the native methods of kvo.io.VELKPort. */
final class VelkSubject implements Subject {
    private static final long MONITOR_START_MS = 5000;
    static final int SLICE = 64;

    VelkSubject() {
        VELKPort.Initialize();
    }

    @Override
    public String name() {
        return "velk";
    }

    private static VELKPort opened(String path) throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(path);
        return port;
    }

    @Override
    public Transfer write(String path, long total, int chunk) throws Exception {
        VELKPort port = opened(path);
        try {
            byte[] data = JavaThreads.filled(chunk);
            Meter meter = Meter.start();
            for (long sent = 0; sent < total; sent += chunk) {
                port.writeArray(data, 0, chunk, false);
            }
            return meter.transfer(total);
        } finally {
            port.nativeClose(path);
        }
    }

    @Override
    public Transfer read(String path, long total, int chunk, int timeoutMs) throws Exception {
        VELKPort port = opened(path);
        try {
            port.timeout = timeoutMs;
            byte[] buffer = new byte[chunk];
            Meter meter = Meter.start();
            port.writeByte('G', false);
            long got = 0;
            for (int n; got < total && (n = port.readArray(buffer, 0, (int) Math.min(chunk, total - got))) > 0;) {
                got += n;
            }
            return meter.transfer(got);
        } finally {
            port.nativeClose(path);
        }
    }

    @Override
    public long[] roundTrips(String path, int count, int warmup, int timeoutMs) throws Exception {
        VELKPort port = opened(path);
        try {
            port.timeout = timeoutMs;
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                long start = System.nanoTime();
                port.writeByte(i, false);
                if (port.readByte() < 0) {
                    throw new IOException("no echo within " + timeoutMs + " ms");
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

    /** A port with its monitor running on a thread of its own. */
    private static final class Monitored {
        final String path;
        final VELKPort port;
        final Thread thread;

        Monitored(String path, String threadName) throws Exception {
            this.path = path;
            this.port = opened(path);
            this.thread = new Thread(port::eventLoop, threadName);
            thread.setDaemon(true);
            thread.start();
            Deadline deadline = Deadline.afterMs(MONITOR_START_MS);
            while (port.MonitorThreadLock) {
                if (!deadline.pending() || !thread.isAlive()) {
                    throw new IOException("monitor of " + path + " did not start");
                }
                Thread.sleep(1);
            }
            port.nativeSetEventFlag(port.fd, VELKPort.DATA_AVAILABLE, true);
        }

        void stop() throws InterruptedException {
            port.interruptEventLoop();
            thread.join();
            port.nativeClose(path);
        }
    }

    private static final class MonitorSet implements Monitors {
        final List<Monitored> ports = new ArrayList<>();
        int[] tids = new int[0];

        @Override
        public long pid() {
            return ProcessHandle.current().pid();
        }

        @Override
        public int[] tids() {
            return tids;
        }

        @Override
        public long[] javaThreadIds() {
            return ports.stream().mapToLong(m -> m.thread.getId()).toArray();
        }

        @Override
        public boolean countsAllocations() {
            return true;
        }

        @Override
        public void close() throws Exception {
            for (Monitored m : ports) {
                m.stop();
            }
        }
    }

    @Override
    public Monitors monitor(String[] paths) throws Exception {
        MonitorSet set = new MonitorSet();
        Set<String> names = new HashSet<>();
        try {
            for (int i = 0; i < paths.length; ++i) {
                String name = "velkmon-" + i;
                set.ports.add(new Monitored(paths[i], name));
                names.add(name);
            }
            set.tids = JavaThreads.tidsNamed(names);
            return set;
        } catch (Exception e) {
            set.close();
            throw e;
        }
    }

    @Override
    public long[] frameLatencies(String path, int count) throws Exception {
        // A 16-byte frame whose second half carries the stamp; nothing is read until it is whole.
        return handlerLatencies(path, "velkmon-frame", count, 16, 8, true, "frames");
    }

    @Override
    public long[] eventLatencies(String path, int count, int modelPauseUs) throws Exception {
        return handlerLatencies(path, "velkmon-latency", count, 8, 0, false, "events");
    }

    /**
     * The time from the far end's stamp to the entry of the data-available
     * handler, which reads `size` bytes (with `wholeOnly`, nothing until all
     * of them wait), takes the stamp at `stampAt` and asks for the next.
     */
    private long[] handlerLatencies(String path, String thread, int count, int size, int stampAt, boolean wholeOnly,
            String what) throws Exception {
        long[] samples = new long[count];
        CountDownLatch done = new CountDownLatch(1);
        Monitored m = new Monitored(path, thread);
        try {
            VELKPort port = m.port;
            port.timeout = 100;
            byte[] bytes = new byte[size];
            int[] taken = {0};
            port.setEventListener((type, state) -> {
                if (type != VELKPort.DATA_AVAILABLE || taken[0] == count) {
                    return;
                }
                long seen = System.nanoTime();
                try {
                    if (wholeOnly && port.nativeavailable() < size) {
                        return;
                    }
                    if (port.readArray(bytes, 0, size) == size) {
                        samples[taken[0]++] = seen - JavaThreads.stampOf(bytes, stampAt);
                    }
                    port.writeByte('A', false);
                } catch (IOException e) {
                    throw new RuntimeException(e);
                }
                if (taken[0] == count) {
                    done.countDown();
                }
            });
            port.writeByte('G', false);
            if (!done.await(count * 200L + 10_000, TimeUnit.MILLISECONDS)) {
                throw new IOException("only " + taken[0] + " of " + count + " " + what + " arrived");
            }
            return samples;
        } finally {
            m.stop();
        }
    }

    /** Reads the whole reply, which the data-available event announced. */
    private static void readReply(VELKPort port, byte[] reply) throws IOException {
        for (int got = 0, n; got < reply.length; got += n) {
            if ((n = port.readArray(reply, got, reply.length - got)) <= 0) {
                throw new IOException("reply incomplete: " + got + " of " + reply.length + " bytes");
            }
        }
    }

    @Override
    public long[] requestResponse(String path, int count, int warmup) throws Exception {
        Monitored m = new Monitored(path, "velkmon-request");
        try {
            VELKPort port = m.port;
            port.timeout = 100;
            Semaphore announced = new Semaphore(0);
            port.setEventListener((type, state) -> {
                if (type == VELKPort.DATA_AVAILABLE) {
                    announced.release();
                }
            });
            byte[] request = new byte[8], reply = new byte[32];
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                announced.drainPermits();
                long start = System.nanoTime();
                port.writeArray(request, 0, request.length, false);
                if (!announced.tryAcquire(2, TimeUnit.SECONDS)) {
                    throw new IOException("no data event for the reply");
                }
                readReply(port, reply);
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        } finally {
            m.stop();
        }
    }

    @Override
    public long[] modemLineLatencies(int count) throws Exception {
        try (SimUart uart = SimUart.open(SimLine.PATH)) {
            Monitored m = new Monitored(uart.path(), "velkmon-lines");
            SimLine line = new SimLine(uart, count);
            try {
                m.port.setEventListener((type, state) -> {
                    if (type == VELKPort.CTS) {
                        line.changeSeen();
                    }
                });
                // The reads are the port's own object's, on a thread of their own: a
                // second object on the same descriptor is refused as a stale one.
                m.port.timeout = 5000;
                byte[] into = new byte[4096];
                return line.run(() -> m.port.readArray(into, 0, into.length));
            } finally {
                m.stop();
            }
        }
    }

    @Override
    public Cycles sliceCalls(String path, boolean write, int arrayLength, int calls) throws Exception {
        VELKPort port = opened(path);
        try {
            port.timeout = 2000;
            byte[] array = new byte[arrayLength];
            if (!write) {
                port.writeByte('G', false);
            }
            Meter meter = Meter.start();
            for (int i = 0; i < calls; ++i) {
                if (write) {
                    port.writeArray(array, 0, SLICE, false);
                } else if (port.readArray(array, 0, SLICE) <= 0) {
                    throw new IOException("nothing to read");
                }
            }
            return meter.cycles(calls);
        } finally {
            port.nativeClose(path);
        }
    }

    @Override
    public Cycles lineQueries(String path, int calls) throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(path);
        try {
            int high = 0;
            Meter meter = Meter.start();
            for (int i = 0; i < calls; ++i) {
                high += port.isCTS() ? 1 : 0;
            }
            Cycles c = meter.cycles(calls);
            if (high < 0) {
                throw new AssertionError();  // keeps the loop's result alive
            }
            return c;
        } finally {
            port.nativeClose(path);
        }
    }

    @Override
    public Cycles openClose(String path, int millis) throws Exception {
        VELKPort port = new VELKPort();
        Meter meter = Meter.start();
        long until = System.nanoTime() + millis * 1_000_000L;
        long cycles = 0;
        for (; System.nanoTime() < until; ++cycles) {
            port.fd = port.open(path);
            port.nativeClose(path);
        }
        return meter.cycles(cycles);
    }
}
