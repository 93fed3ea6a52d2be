package kvo.io;

/**
 * How a line's {@link java.io.InputStream} waits ({@link
 * SerialLine#inputStream(TimeoutMode, java.time.Duration)}). A wait that
 * runs out with nothing read raises {@link LineTimeoutException}, as a
 * socket's read does; an InputStream never answers 0 bytes for a read of
 * more.
 */
public enum TimeoutMode {
    /** A read waits for its first byte without a limit, then returns what has come. */
    BLOCKING,
    /** A read waits at most the time given for its first byte, then returns what has come. */
    FIRST_BYTE,
    /**
     * A read waits until it has all the bytes asked for or the time given
     * has passed since it began, and returns what it has: an overall
     * deadline for a whole answer.
     */
    WHOLE_READ
}
