package kvo.tools;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A device's lock file in /var/lock as the library makes it: "LCK.." and the
 * device's base name, holding the owner's process id as "%10d\n".
 */
final class LockFile {
    static final Path DIRECTORY = Path.of("/var/lock");

    /** Who a lock file names. {@code pid} is 0 when its text holds no positive process id. */
    record Owner(Path file, long pid, boolean alive) {
        /** True when the library will refuse the device: a living owner, or no usable process id. */
        boolean holds() {
            return pid <= 0 || alive;
        }

        String describe() {
            if (pid <= 0) {
                return "a lock file that names no process (" + file + ")";
            }
            return "process " + pid + " (" + commandOf(pid) + ")";
        }
    }

    private LockFile() {
    }

    static Path of(String device) {
        return DIRECTORY.resolve("LCK.." + device.substring(device.lastIndexOf('/') + 1));
    }

    /** The owner named by the device's lock file, or null when there is none. */
    static Owner owner(String device) {
        Path file = of(device);
        byte[] text;
        try {
            text = Files.readAllBytes(file);
        } catch (java.nio.file.NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            return new Owner(file, 0, false);
        }
        long pid = parsePid(new String(text, StandardCharsets.US_ASCII));
        return new Owner(file, pid, pid > 0 && ProcessHandle.of(pid).isPresent());
    }

    /**
     * The command that removes a lock file as root only while the process it
     * names has gone (its id is padded with blanks), deciding and removing
     * under the flock of the lock directory that the library's own removal of
     * stale locks takes: a lock that a program makes meanwhile names a living
     * owner and stays.
     */
    static String staleRemoval(Path file) {
        return "flock " + DIRECTORY + " sh -c 'pid=$(tr -d \" \" < " + file + ") && [ -n \"$pid\" ] && [ ! -e /proc/$pid ]"
                + " && rm " + file + "'";
    }

    /** The text as the library writes it for a process id. */
    static String textFor(long pid) {
        return String.format("%10d\n", pid);
    }

    static String commandOf(long pid) {
        try {
            return Files.readString(Path.of("/proc", Long.toString(pid), "comm")).trim();
        } catch (IOException e) {
            return "?";
        }
    }

    private static long parsePid(String text) {
        String digits = text.strip().split("\\s", 2)[0];
        try {
            return Math.max(0, Long.parseLong(digits));
        } catch (NumberFormatException e) {
            return 0;
        }
    }
}
