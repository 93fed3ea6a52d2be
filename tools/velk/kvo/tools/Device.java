package kvo.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * What can be told about a device before the library touches it, and the one
 * line that says why a device cannot be used. Checking first keeps the
 * library's own diagnostics (lock-file texts on standard error) out of the
 * way of that line for the common causes. The line is chosen from these
 * checks alone, never from the system's text for an error, which speaks the
 * user's language.
 */
final class Device {
    private static final int TYPE_MASK = 0170000;
    private static final int CHARACTER_DEVICE = 0020000;
    private static final Path TTY_DRIVERS = Path.of("/proc/tty/drivers");

    /** A character device's number. */
    record Number(long major, long minor) {
    }

    private Device() {
    }

    /** Refuses a device that the library could not open, naming the reason. */
    static void checkUsable(String device) {
        Path path = Path.of(device);
        if (!Files.exists(path)) {
            throw new VelkException(device + ": no such device");
        }
        if (!isCharacterDevice(path) || !isTerminal(path)) {
            throw notSerial(device);
        }
        LockFile.Owner owner = LockFile.owner(device);
        if (owner != null && owner.holds()) {
            throw new VelkException(device + " is locked by " + owner.describe());
        }
        checkLockDirectory(device);
        if (owner != null && !Credentials.mayRemove(owner.file())) {
            String user = Credentials.ownerName(owner.file());
            throw new VelkException(device + ": its lock file " + owner.file() + " is stale (process " + owner.pid()
                    + " is gone) but belongs to user " + user + ", and only " + user + " or root may remove it"
                    + " from the sticky " + LockFile.DIRECTORY + "; as root: " + LockFile.staleRemoval(owner.file()));
        }
        if (!Files.isReadable(path) || !Files.isWritable(path)) {
            throw new VelkException(Credentials.deniedDevice(path));
        }
    }

    /** Refuses when no lock file can be made in /var/lock. */
    static void checkLockDirectory(String device) {
        if (!Files.isDirectory(LockFile.DIRECTORY)) {
            throw new VelkException(LockFile.DIRECTORY + " is missing: no lock file can be made for " + device);
        }
        if (isReadOnly(LockFile.DIRECTORY)) {
            throw new VelkException(LockFile.DIRECTORY + " is read-only: no lock file can be made for " + device);
        }
        if (!Files.isWritable(LockFile.DIRECTORY)) {
            throw new VelkException("permission denied on " + LockFile.DIRECTORY
                    + ": no lock file can be made for " + device);
        }
    }

    /**
     * The line for an open that the library refused with {@code reason}
     * ("<system text> in open"): the checks again, since the device may have
     * changed meanwhile (another program took its lock, it was unplugged);
     * when they all pass, the library's own text.
     */
    static VelkException refused(String device, String reason) {
        try {
            checkUsable(device);
        } catch (VelkException e) {
            return e;
        }
        String text = reason == null ? "" : reason.replaceFirst(" in open$", "");
        return new VelkException("cannot open " + device + ": " + text);
    }

    /**
     * A terminal: its device number lies in the range of one of the tty
     * drivers that the kernel lists. True when the list cannot be read: the
     * library's open then decides.
     */
    static boolean isTerminal(Path path) {
        Number number = number(path);
        if (number == null) {
            return false;
        }
        List<String> drivers;
        try {
            drivers = Files.readAllLines(TTY_DRIVERS);
        } catch (IOException e) {
            return true;
        }
        // "<driver> <node> <major> <minor or first-last> <type>"
        for (String driver : drivers) {
            String[] fields = driver.trim().split("\\s+");
            if (fields.length >= 4 && fields[2].equals(Long.toString(number.major()))) {
                String[] range = fields[3].split("-", 2);
                try {
                    long first = Long.parseLong(range[0]);
                    long last = range.length > 1 ? Long.parseLong(range[1]) : first;
                    if (number.minor() >= first && number.minor() <= last) {
                        return true;
                    }
                } catch (NumberFormatException e) {
                    // a line of another form: not a range
                }
            }
        }
        return false;
    }

    /** The number of the character device at path (links followed); null for anything else. */
    static Number number(Path path) {
        if (!isCharacterDevice(path)) {
            return null;
        }
        try {
            long rdev = (Long) Files.getAttribute(path, "unix:rdev");
            return new Number(((rdev >>> 8) & 0xfff) | ((rdev >>> 32) & ~0xfffL),
                    (rdev & 0xff) | ((rdev >>> 12) & ~0xffL));
        } catch (IOException | UnsupportedOperationException | ClassCastException e) {
            return null;
        }
    }

    private static boolean isReadOnly(Path directory) {
        try {
            return Files.getFileStore(directory).isReadOnly();
        } catch (IOException e) {
            return false;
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
