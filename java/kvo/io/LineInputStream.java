package kvo.io;

import java.io.IOException;
import java.io.InputStream;
import java.time.Duration;

/** A line's bytes as an InputStream, its reads waiting as its mode says. */
final class LineInputStream extends InputStream {
    private final SerialLine line;
    private final TimeoutMode mode;
    private final long limitNanos;

    LineInputStream(SerialLine line, TimeoutMode mode, Duration limit) {
        this.line = line;
        this.mode = mode;
        this.limitNanos = mode == TimeoutMode.BLOCKING ? -1 : limit.toNanos();
        if (limitNanos < -1) {
            throw new IllegalArgumentException("a negative time: " + limit);
        }
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        read(one, 0, 1);
        return one[0] & 0xff;
    }

    /** Never 0 for a length above 0: a read that gets nothing in time raises LineTimeoutException. */
    @Override
    public int read(byte[] buffer, int offset, int length) throws IOException {
        if (length == 0) {
            return 0;
        }
        int got = mode == TimeoutMode.WHOLE_READ
                ? line.read(buffer, offset, length, Duration.ofNanos(limitNanos))
                : line.readSome(buffer, offset, length, limitNanos);
        if (got == 0) {
            throw new LineTimeoutException("no byte within " + Duration.ofNanos(limitNanos).toMillis() + " ms on "
                    + line.path());
        }
        return got;
    }

    @Override
    public int available() throws IOException {
        return line.available();
    }
}
