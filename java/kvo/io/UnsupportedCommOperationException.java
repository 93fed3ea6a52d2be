package kvo.io;

/**
 * Raised when the port or its driver refuses a setting: a flow-control
 * mode ("flow control type not supported in setflowcontrol"), a parity-error
 * character, or serial parameters set by name. The message is the library's
 * text and the operation's name.
 */
public class UnsupportedCommOperationException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with the library's text.
     *
     * @param message the text, "&lt;reason&gt; in &lt;operation&gt;"
     */
    public UnsupportedCommOperationException(String message) {
        super(message);
    }
}
