package kvo.io;

/** Raised by {@link VELKPort#open} when the device is locked, missing or no serial line. */
public class PortInUseException extends Exception {
    public PortInUseException(String message) {
        super(message);
    }
}
