package kvo.bench;

import java.io.IOException;
import java.util.Random;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

import kvo.sim.SimUart;

/**
 * The far end of the modem-line figure, on a simulated UART in this JVM (the
 * test library, preloaded by bench/run): while a reader thread of the
 * contender makes long timed reads and the line brings a byte every 2 to 8
 * ms, CTS changes every 3 to 10 ms, and each change is timed to the entry of
 * the contender's CTS handler.
 */
final class SimLine {
    static final String PATH = "/dev/ttyS_velkbench";
    private static final long PATIENCE_MS = 2000;

    interface Read {
        void read() throws Exception;
    }

    private final SimUart uart;
    private final int count;
    private final Semaphore seen = new Semaphore(0);
    private volatile long seenAt;

    SimLine(SimUart uart, int count) {
        this.uart = uart;
        this.count = count;
    }

    /** Called by the contender's CTS handler. */
    void changeSeen() {
        seenAt = System.nanoTime();
        seen.release();
    }

    private static Thread loop(String name, AtomicBoolean stop, Throwable[] failure, Read body) {
        Thread thread = new Thread(() -> {
            try {
                while (!stop.get()) {
                    body.read();
                }
            } catch (Throwable t) {
                failure[0] = t;
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    /** The latencies in nanoseconds, with read as the contender's long timed read. */
    long[] run(Read read) throws Exception {
        Random random = new Random();
        AtomicBoolean stop = new AtomicBoolean();
        Throwable[] failure = {null};
        Thread reader = loop("bench-long-read", stop, failure, read);
        Thread line = loop("bench-line", stop, failure, () -> {
            Thread.sleep(2 + random.nextInt(7));
            uart.write(new byte[] {0x5a});
        });
        long[] samples = new long[count];
        try {
            for (int i = 0; i < count; ++i) {
                Thread.sleep(3 + random.nextInt(8));
                long changedAt = System.nanoTime();
                uart.setInputLines(i % 2 == 0 ? SimUart.CTS : 0);
                if (!seen.tryAcquire(PATIENCE_MS, TimeUnit.MILLISECONDS)) {
                    throw new IOException("CTS change " + i + " was not reported", failure[0]);
                }
                samples[i] = seenAt - changedAt;
            }
            if (failure[0] != null) {
                throw new IOException("the long reads failed: the figure would be one without them", failure[0]);
            }
        } finally {
            stop.set(true);
            line.join(PATIENCE_MS);
        }
        // The reader ends with its read under way; the caller closes the port.
        return samples;
    }
}
