package kvo.sim;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * A far end that paces its bytes as a line would: on a thread of its own it
 * writes each byte alone to a pty's master, a given time after the one
 * before, since a pty itself hands bytes over at once whatever its baud.
 * The waits are kept on the monotonic clock (parked to the last 200 µs,
 * spun for the rest), and the moments each write began and ended are kept,
 * so a test can tell the gaps it meant from those it got.
 */
public final class PacedFarEnd implements AutoCloseable {
    private static final long SPIN_NANOS = TimeUnit.MICROSECONDS.toNanos(200);

    private final Thread thread;
    private final long[] writeBegunAt;
    private final long[] writtenAt;
    private volatile Throwable failure;

    /**
     * Starts writing bytes[i] gapsMicros[i] after bytes[i - 1] (gapsMicros[0]
     * after the start).
     */
    public PacedFarEnd(Pty far, byte[] bytes, long[] gapsMicros) {
        if (bytes.length != gapsMicros.length) {
            throw new IllegalArgumentException("one gap per byte");
        }
        writeBegunAt = new long[bytes.length];
        writtenAt = new long[bytes.length];
        thread = new Thread(() -> {
            try {
                long next = System.nanoTime();
                for (int i = 0; i < bytes.length; ++i) {
                    next += TimeUnit.MICROSECONDS.toNanos(gapsMicros[i]);
                    waitUntil(next);
                    writeBegunAt[i] = System.nanoTime();
                    far.write(new byte[] {bytes[i]});
                    writtenAt[i] = System.nanoTime();
                }
            } catch (Throwable t) {
                failure = t;
            }
        }, "paced far end");
        thread.setDaemon(true);
        thread.start();
    }

    private static void waitUntil(long nanos) {
        for (long left = nanos - System.nanoTime(); left > 0; left = nanos - System.nanoTime()) {
            if (left > SPIN_NANOS) {
                LockSupport.parkNanos(left - SPIN_NANOS);
            } else {
                Thread.onSpinWait();
            }
        }
    }

    /** The microseconds between the writes of byte i - 1 and byte i, once all are written. */
    public long gapMicros(int i) throws InterruptedException {
        join();
        return TimeUnit.NANOSECONDS.toMicros(writtenAt[i] - writtenAt[i - 1]);
    }

    /**
     * When the write of byte i began (System.nanoTime), once all are written:
     * no reader can have the byte before then. (The moment a write ended may
     * come after the reader has the byte, when the writer is held up between
     * its write and its look at the clock.)
     */
    public long writeBegunAt(int i) throws InterruptedException {
        join();
        return writeBegunAt[i];
    }

    /** Waits until every byte is written; raises what the writer met. */
    public void join() throws InterruptedException {
        thread.join(Ports.PATIENCE_MS);
        if (thread.isAlive()) {
            throw new IllegalStateException("the paced far end did not finish");
        }
        if (failure != null) {
            throw new IllegalStateException("the paced far end failed", failure);
        }
    }

    @Override
    public void close() throws InterruptedException {
        join();
    }
}
