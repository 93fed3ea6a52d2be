package kvo.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * What can be told about a device before the library touches it, and the one
 * line that says why a device cannot be used. Checking first keeps the
 * library's own diagnostics (lock-file texts on standard error) out of the
 * way of that line for the common causes.
 */
final class Device {
    private static final int TYPE_MASK = 0170000;
    private static final int CHARACTER_DEVICE = 0020000;

    private Device() {
    }

    /** Refuses a device that the library could not open, naming the reason. */
    static void checkUsable(String device) {
        Path path = Path.of(device);
        if (!Files.exists(path)) {
            throw new VelkException(device + ": no such device");
        }
        if (!isCharacterDevice(path)) {
            throw notSerial(device);
        }
        LockFile.Owner owner = LockFile.owner(device);
        if (owner != null && owner.holds()) {
            throw new VelkException(device + " is locked by " + owner.describe());
        }
        checkLockDirectory(device);
        if (!Files.isReadable(path) || !Files.isWritable(path)) {
            throw new VelkException("permission denied on " + device);
        }
    }

    /** Refuses when no lock file can be made in /var/lock. */
    static void checkLockDirectory(String device) {
        if (!Files.isDirectory(LockFile.DIRECTORY)) {
            throw new VelkException(LockFile.DIRECTORY + " is missing: no lock file can be made for " + device);
        }
        if (!Files.isWritable(LockFile.DIRECTORY)) {
            throw new VelkException("permission denied on " + LockFile.DIRECTORY
                    + ": no lock file can be made for " + device);
        }
    }

    /** The line for an open that the library refused with {@code reason} ("<system text> in open"). */
    static VelkException refused(String device, String reason) {
        String text = reason == null ? "" : reason.replaceFirst(" in open$", "");
        switch (text) {
            case "Inappropriate ioctl for device":
            case "Is a directory":
                return notSerial(device);
            case "File exists":
                LockFile.Owner owner = LockFile.owner(device);
                return new VelkException(device + " is locked by "
                        + (owner != null ? owner.describe() : "another program"));
            case "Permission denied":
                return new VelkException("permission denied on " + device);
            case "No such file or directory":
            case "No such device or address":
                return new VelkException(device + ": no such device");
            default:
                return new VelkException("cannot open " + device + ": " + text);
        }
    }

    static boolean isCharacterDevice(Path path) {
        try {
            return ((Integer) Files.getAttribute(path, "unix:mode") & TYPE_MASK) == CHARACTER_DEVICE;
        } catch (IOException | UnsupportedOperationException e) {
            return false;
        }
    }

    private static VelkException notSerial(String device) {
        return new VelkException(device + ": not a serial device");
    }
}
