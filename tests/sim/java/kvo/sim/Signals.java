package kvo.sim;

/** Signals as other code in the process uses them: handlers of its own, masks, signals aimed at one thread. */
public final class Signals {
    static {
        TestNative.load();
    }

    private Signals() {}

    public static native int realTimeMax();

    /** Installs a handler that counts, without SA_RESTART. */
    public static native void installCountingHandler(int signal);

    public static native long handled(int signal);

    /** Sets the action of signal back to its default, as a library that gives a signal up does. */
    public static native void resetToDefault(int signal);

    /** Whether the action of signal is its default (for a real-time signal: ending the process). */
    public static native boolean isDefault(int signal);

    public static native void raiseHere(int signal);

    public static native void blockRealTimeSignalsHere();

    public static native int threadId();

    public static native void signalThread(int tid, int signal);

    /** The process's count of queued signals (SigQ), which blocked real-time signals raise one per sending. */
    public static native int queuedOn(int tid);
}
