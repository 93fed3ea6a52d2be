package kvo.io;

/**
 * What a frame read stored: the number of bytes, and when the first of them
 * came. A frame ends when the line stays silent for the given time after
 * its latest bytes, or when the buffer is full.
 */
public final class Frame {
    private final int length;
    private final long firstByteNanos;
    private final boolean full;

    Frame(int length, long firstByteNanos, boolean full) {
        this.length = length;
        this.firstByteNanos = firstByteNanos;
        this.full = full;
    }

    /**
     * The number of bytes stored.
     *
     * @return 0 when no byte came within the wait for the first
     */
    public int length() {
        return length;
    }

    /**
     * Whether any byte came.
     *
     * @return false when the wait for the first byte ran out
     */
    public boolean arrived() {
        return length > 0;
    }

    /**
     * Whether the frame filled the buffer (it may go on) rather than ending
     * with a silence.
     *
     * @return true when length() is the length asked for
     */
    public boolean filledBuffer() {
        return full;
    }

    /**
     * When the first bytes were read from the driver.
     *
     * @return a reading of the clock of {@link System#nanoTime()}, to the
     *         microsecond; 0 when no byte came
     */
    public long firstByteNanos() {
        return firstByteNanos;
    }

    @Override
    public String toString() {
        return length == 0 ? "no frame" : length + " bytes" + (full ? " (buffer full)" : "");
    }
}
