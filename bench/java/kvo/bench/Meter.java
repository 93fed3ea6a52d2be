package kvo.bench;

/**
 * What a piece of work cost the thread that did it: CPU time, wall time and,
 * where the machine counts them, instructions retired (user space and
 * kernel). Instructions hardly move with the machine's load, CPU time does.
 */
final class Meter {
    private static final boolean COUNTS = NativeHelpers.loaded();

    private final int counter;
    private final long cpu0, wall0, instructions0;

    private Meter() {
        counter = COUNTS ? openCounter() : -1;
        instructions0 = COUNTS ? readCounter(counter) : -1;
        cpu0 = JavaThreads.cpuNs();
        wall0 = System.nanoTime();
    }

    /** Starts measuring the calling thread; stop() must run on the same thread. */
    static Meter start() {
        return new Meter();
    }

    /** {CPU ns, wall ns, instructions or -1}. */
    long[] stop() {
        long cpu = JavaThreads.cpuNs() - cpu0, wall = System.nanoTime() - wall0;
        long instructions = -1;
        if (counter >= 0) {
            long now = readCounter(counter);
            instructions = now < 0 || instructions0 < 0 ? -1 : now - instructions0;
            closeCounter(counter);
        }
        return new long[] {cpu, wall, instructions};
    }

    Subject.Transfer transfer(long bytes) {
        long[] m = stop();
        return new Subject.Transfer(bytes, m[0], m[1], m[2]);
    }

    Subject.Cycles cycles(long count) {
        long[] m = stop();
        return new Subject.Cycles(count, m[0], m[1], m[2]);
    }

    private static native int openCounter();

    private static native long readCounter(int counter);

    private static native void closeCounter(int counter);
}
