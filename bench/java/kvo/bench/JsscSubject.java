package kvo.bench;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

import jssc.SerialPort;
import jssc.SerialNativeInterface;
import jssc.SerialPortException;
import jssc.SerialPortTimeoutException;
import kvo.sim.SimUart;

/** The peer, jSSC, through its public API only. Loaded by name: the jar may be absent. */
final class JsscSubject implements Subject {
    /** Fails (LinkageError) where jSSC's native part does not load, e.g. in a 32-bit JVM. */
    JsscSubject() {
        SerialNativeInterface.getNativeLibraryVersion();
    }

    @Override
    public String name() {
        return "jSSC";
    }

    private static SerialPort opened(String path) throws SerialPortException {
        SerialPort port = new SerialPort(path);
        port.openPort();
        // On a pty some of the line settings are refused; the port works raw regardless.
        port.setParams(SerialPort.BAUDRATE_9600, SerialPort.DATABITS_8, SerialPort.STOPBITS_1, SerialPort.PARITY_NONE);
        return port;
    }

    @Override
    public Transfer write(String path, long total, int chunk) throws Exception {
        SerialPort port = opened(path);
        try {
            byte[] data = JavaThreads.filled(chunk);
            Meter meter = Meter.start();
            for (long sent = 0; sent < total; sent += chunk) {
                port.writeBytes(data);
            }
            return meter.transfer(total);
        } finally {
            port.closePort();
        }
    }

    /**
     * Its timed read polls the driver's input count until the whole count is
     * there. A pty's line discipline refills its buffer only when it is read,
     * so a count above what happens to be buffered never arrives: measured
     * here it stalls after a few KiB whatever the count. No counterpart.
     */
    @Override
    public Transfer read(String path, long total, int chunk, int timeoutMs) {
        throw new UnsupportedOperationException("its timed read waits for the whole count in the driver,"
                + " which a pty does not refill until read");
    }

    @Override
    public long[] roundTrips(String path, int count, int warmup, int timeoutMs) throws Exception {
        SerialPort port = opened(path);
        try {
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                long start = System.nanoTime();
                port.writeByte((byte) i);
                port.readBytes(1, timeoutMs);
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        } finally {
            port.closePort();
        }
    }

    private static final class Listeners implements Monitors {
        final List<SerialPort> ports = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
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
            return JavaThreads.idsOf(threads);
        }

        @Override
        public boolean countsAllocations() {
            return true;
        }

        @Override
        public void close() throws Exception {
            for (SerialPort port : ports) {
                port.removeEventListener();
                port.closePort();
            }
        }
    }

    @Override
    public Monitors monitor(String[] paths) throws Exception {
        Listeners set = new Listeners();
        Set<Thread> before = JavaThreads.running();
        try {
            for (String path : paths) {
                SerialPort port = opened(path);
                set.ports.add(port);
                port.addEventListener(event -> {}, SerialPort.MASK_RXCHAR);
            }
            Thread.sleep(100);
            set.threads = JavaThreads.startedSince(before);
            set.tids = JavaThreads.tidsNamed(JavaThreads.namesOf(set.threads));
            return set;
        } catch (Exception e) {
            set.close();
            throw e;
        }
    }

    @Override
    public long[] eventLatencies(String path, int count, int modelPauseUs) throws Exception {
        long[] samples = new long[count];
        CountDownLatch done = new CountDownLatch(1);
        SerialPort port = opened(path);
        try {
            int[] taken = {0};
            port.addEventListener(event -> {
                if (!event.isRXCHAR() || taken[0] == count) {
                    return;
                }
                long seen = System.nanoTime();
                try {
                    samples[taken[0]++] = seen - JavaThreads.stampOf(port.readBytes(8, 100));
                    port.writeByte((byte) 'A');
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
                if (taken[0] == count) {
                    done.countDown();
                }
            }, SerialPort.MASK_RXCHAR);
            port.writeByte((byte) 'G');
            if (!done.await(count * 200L + 10_000, TimeUnit.MILLISECONDS)) {
                throw new IOException("only " + taken[0] + " of " + count + " events arrived");
            }
            return samples;
        } finally {
            port.removeEventListener();
            port.closePort();
        }
    }

    @Override
    public long[] requestResponse(String path, int count, int warmup) throws Exception {
        SerialPort port = opened(path);
        try {
            Semaphore announced = new Semaphore(0);
            port.addEventListener(event -> {
                if (event.isRXCHAR()) {
                    announced.release();
                }
            }, SerialPort.MASK_RXCHAR);
            byte[] request = new byte[8];
            long[] samples = new long[count];
            for (int i = -warmup; i < count; ++i) {
                announced.drainPermits();
                long start = System.nanoTime();
                port.writeBytes(request);
                if (!announced.tryAcquire(2, TimeUnit.SECONDS)) {
                    throw new IOException("no data event for the reply");
                }
                port.readBytes(32, 100);
                if (i >= 0) {
                    samples[i] = System.nanoTime() - start;
                }
            }
            return samples;
        } finally {
            port.removeEventListener();
            port.closePort();
        }
    }

    @Override
    public long[] frameLatencies(String path, int count) {
        throw new UnsupportedOperationException("not measured for the peer");
    }

    @Override
    public long[] modemLineLatencies(int count) throws Exception {
        try (SimUart uart = SimUart.open(SimLine.PATH)) {
            SerialPort port = opened(uart.path());
            try {
                SimLine line = new SimLine(uart, count);
                port.addEventListener(event -> {
                    if (event.isCTS()) {
                        line.changeSeen();
                    }
                }, SerialPort.MASK_RXCHAR | SerialPort.MASK_CTS);
                return line.run(() -> {
                    try {
                        port.readBytes(64, 1000);
                    } catch (SerialPortTimeoutException e) {
                        // a long read that ran out; the next one starts
                    }
                });
            } finally {
                port.removeEventListener();
                port.closePort();
            }
        }
    }

    /** Its writes and reads take whole arrays: there is no slice to move. */
    @Override
    public Cycles sliceCalls(String path, boolean write, int arrayLength, int calls) {
        throw new UnsupportedOperationException("its reads and writes take whole arrays, not slices");
    }

    @Override
    public Cycles lineQueries(String path, int calls) throws Exception {
        SerialPort port = new SerialPort(path);
        port.openPort();
        try {
            int high = 0;
            Meter meter = Meter.start();
            for (int i = 0; i < calls; ++i) {
                high += port.isCTS() ? 1 : 0;
            }
            Cycles c = meter.cycles(calls);
            if (high < 0) {
                throw new AssertionError();
            }
            return c;
        } finally {
            port.closePort();
        }
    }

    @Override
    public Cycles openClose(String path, int millis) throws Exception {
        Meter meter = Meter.start();
        long until = System.nanoTime() + millis * 1_000_000L;
        long cycles = 0;
        for (; System.nanoTime() < until; ++cycles) {
            SerialPort port = new SerialPort(path);
            port.openPort();
            port.closePort();
        }
        return meter.cycles(cycles);
    }
}
