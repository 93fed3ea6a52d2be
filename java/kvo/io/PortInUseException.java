package kvo.io;

/**
 * Raised by {@link VELKPort#open} when the device cannot be opened: another
 * program holds its lock file or an exclusive flock, the user may not open
 * it or make its lock file, it does not exist, or it is no serial line. The
 * message is the system's text for the error and " in open" (English in
 * every locale), e.g. "Permission denied in open"; {@link SerialLine#open}
 * turns it into a {@link SerialException} with a reason.
 */
public class PortInUseException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with the library's text.
     *
     * @param message the text, "&lt;error&gt; in open"
     */
    public PortInUseException(String message) {
        super(message);
    }
}
