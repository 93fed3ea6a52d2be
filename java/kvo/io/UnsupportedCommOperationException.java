package kvo.io;

/** Raised when the port or its driver refuses a setting. */
public class UnsupportedCommOperationException extends Exception {
    public UnsupportedCommOperationException(String message) {
        super(message);
    }
}
