package kvo.tools;

/** A failure that velk reports as one line on standard error, with a non-zero exit status. */
final class VelkException extends RuntimeException {
    static final int FAILED = 1;
    static final int USAGE = 2;

    final int status;

    VelkException(String message) {
        this(message, FAILED);
    }

    private VelkException(String message, int status) {
        super(message);
        this.status = status;
    }

    static VelkException usage(String message) {
        return new VelkException(message + " (" + Velk.USAGE + ")", USAGE);
    }
}
