package kvo.bench;

/**
 * What a piece of work cost the thread that did it: CPU time, wall time and,
 * where the machine counts them, instructions retired, in all and in user
 * space alone (the library's and the JVM's own share; the rest is the
 * kernel's). Instructions hardly move with the machine's load, CPU time does.
 */
final class Meter {
    private static final boolean COUNTS = NativeHelpers.loaded();

    private final int all, user;
    private final long cpu0, wall0, all0, user0;

    private Meter() {
        all = COUNTS ? openCounter(false) : -1;
        user = COUNTS ? openCounter(true) : -1;
        all0 = read(all);
        user0 = read(user);
        cpu0 = JavaThreads.cpuNs();
        wall0 = System.nanoTime();
    }

    /** Starts measuring the calling thread; transfer() or cycles() must run on the same thread. */
    static Meter start() {
        return new Meter();
    }

    private static long read(int counter) {
        return counter >= 0 ? readCounter(counter) : -1;
    }

    private static long since(int counter, long start) {
        long now = read(counter);
        closeCounter(counter);
        return now < 0 || start < 0 ? -1 : now - start;
    }

    /** {CPU ns, wall ns, instructions, user-space instructions}, -1 where not counted. */
    private long[] stop() {
        long cpu = JavaThreads.cpuNs() - cpu0, wall = System.nanoTime() - wall0;
        return new long[] {cpu, wall, COUNTS ? since(all, all0) : -1, COUNTS ? since(user, user0) : -1};
    }

    Subject.Transfer transfer(long bytes) {
        return new Subject.Transfer(bytes, stop());
    }

    Subject.Cycles cycles(long count) {
        return new Subject.Cycles(count, stop());
    }

    private static native int openCounter(boolean userOnly);

    private static native long readCounter(int counter);

    private static native void closeCounter(int counter);
}
