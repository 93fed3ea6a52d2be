package kvo.bench;

/**
 * One contender of the benchmark: the library, the peer, or the raw C
 * references. Each operation works on the slave side of a pty pair whose far
 * end plays the matching role; an operation a contender has no counterpart
 * for throws {@link UnsupportedOperationException}.
 */
interface Subject {
    /** Name of the column in the table and the key in the JSON. */
    String name();

    /** Writes total bytes in writes of chunk bytes; the far end reads. */
    Transfer write(String path, long total, int chunk) throws Exception;

    /** Sends one start byte, then reads total bytes in timed reads of chunk bytes. */
    Transfer read(String path, long total, int chunk, int timeoutMs) throws Exception;

    /**
     * The same read with the terminal settings the library's open leaves
     * (INPCK on, not cfmakeraw's state), for a contender whose read() reads
     * with other settings; the library's read() reads so already.
     */
    default Transfer readInOpenState(String path, long total, int chunk, int timeoutMs) throws Exception {
        throw new UnsupportedOperationException("no read in the library's open state");
    }

    /** Round trips of one byte against an echoing far end, in nanoseconds. */
    long[] roundTrips(String path, int count, int warmup, int timeoutMs) throws Exception;

    /** Starts one idle monitor per path, with data-available notification on. */
    Monitors monitor(String[] paths) throws Exception;

    /**
     * Nanoseconds from the far end's write of an 8-byte stamp to the entry of
     * the data-available handler, count times; the handler reads the stamp and
     * answers with one byte. Starts the far end with one byte. The C model
     * of the monitor pauses modelPauseUs after each event.
     */
    long[] eventLatencies(String path, int count, int modelPauseUs) throws Exception;

    /**
     * A handler that waits for whole 16-byte frames: at each data-available
     * event it reads nothing until the frame is in. Nanoseconds from the far
     * end's write of a frame's second half (its 8-byte stamp, sent some
     * milliseconds after the first half) to the entry of the handler that
     * finds the frame whole, count times; the handler reads the frame and
     * answers with one byte. Starts the far end with one byte.
     */
    long[] frameLatencies(String path, int count) throws Exception;

    /**
     * Round trips of an 8-byte request to a far end that answers with 32
     * bytes, event-driven: write the request, wait for the data-available
     * event, read the reply. In nanoseconds, count times after warmup.
     */
    long[] requestResponse(String path, int count, int warmup) throws Exception;

    /**
     * Nanoseconds from a CTS change on a simulated UART to the entry of the
     * CTS handler, count times, while another thread makes long timed reads
     * and the line brings a byte every 2 to 8 ms.
     */
    long[] modemLineLatencies(int count) throws Exception;

    /** calls writes (or timed reads) of the 64-byte slice at the start of an array of arrayLength bytes. */
    Cycles sliceCalls(String path, boolean write, int arrayLength, int calls) throws Exception;

    /** calls queries of the CTS line on one open port. */
    Cycles lineQueries(String path, int calls) throws Exception;

    /** Open and close cycles of one port for about millis milliseconds. */
    Cycles openClose(String path, int millis) throws Exception;

    /** What a piece of work took its thread: {CPU ns, wall ns, instructions, user-space instructions}, -1: not counted. */
    class Cost {
        final long cpuNs, wallNs, instructions, userInstructions;

        Cost(long[] measured) {
            cpuNs = measured[0];
            wallNs = measured[1];
            instructions = measured[2];
            userInstructions = measured[3];
        }
    }

    /** Bytes moved, and what it took the moving thread. */
    final class Transfer extends Cost {
        final long bytes;

        Transfer(long bytes, long[] measured) {
            super(measured);
            this.bytes = bytes;
        }
    }

    /** Open and close cycles made, and what they took. */
    final class Cycles extends Cost {
        final long count;

        Cycles(long count, long[] measured) {
            super(measured);
            this.count = count;
        }
    }

    /** Running monitors: the process and kernel thread ids that do the polling. */
    interface Monitors extends AutoCloseable {
        long pid();

        int[] tids();

        /** Java threads among them (for heap allocation figures), or none. */
        long[] javaThreadIds();

        /** True when heap allocations of these threads can be counted in this process. */
        boolean countsAllocations();

        @Override
        void close() throws Exception;
    }
}
