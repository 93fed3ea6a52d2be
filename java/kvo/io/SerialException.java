package kvo.io;

import java.io.IOException;

/**
 * A failure of a serial line, with its cause as a {@link Reason} a program
 * can test. The message is the library's own text, the same as the
 * contract classes raise ("Permission denied in open", "Input/output error
 * in readArray"): English in every locale, so logs and matches stay stable.
 *
 * <pre>{@code
 * try (SerialLine line = SerialLine.open("/dev/ttyUSB0", LineSettings.of(9600))) {
 *     ...
 * } catch (SerialException e) {
 *     if (e.reason() == SerialException.Reason.BUSY) {
 *         System.err.println("held by process " + e.holderPid());
 *     }
 * }
 * }</pre>
 */
public class SerialException extends IOException {
    private static final long serialVersionUID = 1L;

    /** Why a line failed. */
    public enum Reason {
        /**
         * Another program, or another line of this one, holds the device: its
         * lock file names a living process, a lock file of another scheme is
         * there, or a program holds an exclusive flock on it.
         */
        BUSY,
        /** The user may not open the device or make its lock file in /var/lock. */
        PERMISSION,
        /** There is no such device. */
        NO_SUCH_DEVICE,
        /** The path names something that is not a serial line (a file, /dev/null). */
        NOT_A_SERIAL_DEVICE,
        /** The line is gone: its adapter was pulled out or the far end of a pseudo-terminal hung up. */
        GONE,
        /** The line was closed by this program. */
        CLOSED,
        /** The port or its driver refused a setting. */
        REFUSED,
        /** Any other failure of the system; the message names it. */
        FAILED
    }

    /** Why the line failed. */
    private final Reason reason;
    /** The process holding a busy device's lock file, or -1. */
    private final long holderPid;

    /**
     * An exception with a reason and a message.
     *
     * @param reason  why the line failed
     * @param message the library's text
     */
    public SerialException(Reason reason, String message) {
        this(reason, message, -1, null);
    }

    /**
     * An exception with every detail.
     *
     * @param reason    why the line failed
     * @param message   the library's text
     * @param holderPid for {@link Reason#BUSY}, the process that holds the
     *                  device's lock file; -1 when unknown or for other reasons
     * @param cause     the exception of the contract's method that failed, or null
     */
    public SerialException(Reason reason, String message, long holderPid, Throwable cause) {
        super(message, cause);
        this.reason = reason;
        this.holderPid = holderPid;
    }

    /**
     * Why the line failed.
     *
     * @return the reason
     */
    public Reason reason() {
        return reason;
    }

    /**
     * The process that holds a busy device's lock file.
     *
     * @return its process id; -1 when the reason is not {@link Reason#BUSY}
     *         or no lock file names a living process (an exclusive flock)
     */
    public long holderPid() {
        return holderPid;
    }

    /** The reason a failure of the library's raised with this text stands for. */
    static Reason reasonOf(String message) {
        String text = message == null ? "" : message;
        if (text.startsWith("Device or resource busy") || text.startsWith("File exists")) {
            return Reason.BUSY;
        }
        if (text.startsWith("Permission denied") || text.startsWith("Operation not permitted")
                || text.startsWith("Read-only file system")) {
            return Reason.PERMISSION;
        }
        if (text.startsWith("No such file or directory") || text.startsWith("No such device")) {
            return Reason.NO_SUCH_DEVICE;
        }
        if (text.startsWith("Inappropriate ioctl for device") || text.startsWith("Not a directory")
                || text.startsWith("Is a directory")) {
            return Reason.NOT_A_SERIAL_DEVICE;
        }
        if (text.startsWith("Input/output error")) {
            return Reason.GONE;
        }
        return Reason.FAILED;
    }
}
