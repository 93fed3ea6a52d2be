package kvo.io;

import java.io.IOException;

/**
 * The native methods {@link SerialLine} needs beyond the contract's: reads
 * for protocols, one-request modem-line reads and sets, the driver's
 * counters, a break of a length in milliseconds, the discarding of queued
 * bytes and the low-latency flag. Each takes the port object whose open made
 * the port; a port object that does not own an open port fails as a closed
 * descriptor does ("Bad file descriptor in ...").
 */
final class LineNatives {
    static {
        VELKPort.loadLibrary();
    }

    /** Modem-line bits of the Linux modem-line word. */
    static final int DTR = 0x002, RTS = 0x004, CTS = 0x020, CD = 0x040, RI = 0x080, DSR = 0x100;
    /** The number of counters {@link #counters} fills. */
    static final int COUNTER_SLOTS = 11;

    private LineNatives() {
    }

    /** Up to length bytes the driver holds now, without waiting; 0 when none has come. */
    static native int readNow(VELKPort port, byte[] buffer, int offset, int length) throws IOException;

    /**
     * Reads a frame: waits up to firstByteMs (negative: no limit) for its
     * first byte, then ends once the line was silent for silenceUs since the
     * latest bytes came, or when length bytes are in. Answers the count (0:
     * nothing came in time) and stores the time the first bytes were read,
     * in nanoseconds of the clock of System.nanoTime, in firstByteNanos[0].
     */
    static native int readFrame(VELKPort port, byte[] buffer, int offset, int length, int firstByteMs,
            int silenceUs, long[] firstByteNanos) throws IOException;

    /** Writes the request, then reads the reply as {@link #readFrame} does. */
    static native int exchange(VELKPort port, byte[] request, int requestOffset, int requestLength, byte[] reply,
            int offset, int length, int firstByteMs, int silenceUs, long[] firstByteNanos) throws IOException;

    /** The modem-line word (TIOCMGET). */
    static native int modemLines(VELKPort port) throws IOException;

    /** Sets the output lines in mask (DTR, RTS) to their bits in values. */
    static native void setModemLines(VELKPort port, int mask, int values) throws IOException;

    /**
     * The driver's counters into counts: received and sent bytes, frame,
     * overrun, parity and break errors, buffer overruns, changes of CTS, DSR,
     * ring and carrier.
     */
    static native void counters(VELKPort port, int[] counts) throws IOException;

    /** Holds the line in the break state for millis milliseconds. */
    static native void sendBreak(VELKPort port, int millis) throws IOException;

    /** Drops the bytes received and not read, those written and not sent, or both. */
    static native void discard(VELKPort port, boolean input, boolean output) throws IOException;

    /** Sets or puts back the driver's low-latency flag. */
    static native void setLowLatency(VELKPort port, boolean on) throws IOException;
}
