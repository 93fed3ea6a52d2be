package kvo.sim;

import java.util.concurrent.TimeUnit;

/**
 * The moment a test stops waiting for a state, on the monotonic clock
 * (System.nanoTime): a step of the wall clock, as NTP or a suspended machine
 * makes, neither cuts a wait short nor stretches it.
 */
public final class Deadline {
    /** How long anything that should happen at once may take before a test fails. */
    public static final long PATIENCE_MS = 10_000;

    private final long endNanos;

    private Deadline(long endNanos) {
        this.endNanos = endNanos;
    }

    /** The moment ms milliseconds from now. */
    public static Deadline afterMs(long ms) {
        return new Deadline(System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(ms));
    }

    /** True until the moment has come. */
    public boolean pending() {
        return endNanos - System.nanoTime() > 0;
    }

    /** The milliseconds left, rounded up (so a wait on them does not end early); 0 once the moment has come. */
    public long leftMs() {
        long left = endNanos - System.nanoTime();
        return left > 0 ? (left + 999_999) / 1_000_000 : 0;
    }
}
