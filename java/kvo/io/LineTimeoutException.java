package kvo.io;

import java.io.InterruptedIOException;

/** A stream read of a line whose time ran out with nothing read. */
public class LineTimeoutException extends InterruptedIOException {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with its message.
     *
     * @param message what timed out
     */
    public LineTimeoutException(String message) {
        super(message);
    }
}
