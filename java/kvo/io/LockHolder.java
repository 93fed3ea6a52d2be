package kvo.io;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

/**
 * Who holds a device, from its lock files in /var/lock: the one of the name
 * given and, for a link such as /dev/serial/by-id/..., the one of the
 * device's own name. Each holds the owner's process id as "%10d\n".
 */
final class LockHolder {
    private static final File LOCK_DIRECTORY = new File("/var/lock");

    private LockHolder() {
    }

    /** The living process (this one included) that a lock file of the device names; -1 when none does. */
    static long of(String path) {
        File device = new File(path);
        long holder = named(device.getName());
        if (holder > 0) {
            return holder;
        }
        try {
            String own = device.getCanonicalFile().getName();
            return own.equals(device.getName()) ? -1 : named(own);
        } catch (IOException e) {
            return -1;
        }
    }

    private static long named(String deviceName) {
        byte[] text;
        try {
            text = Files.readAllBytes(new File(LOCK_DIRECTORY, "LCK.." + deviceName).toPath());
        } catch (IOException e) {
            return -1;
        }
        String[] words = new String(text, StandardCharsets.US_ASCII).trim().split("\\s+", 2);
        long pid;
        try {
            pid = Long.parseLong(words[0]);
        } catch (NumberFormatException e) {
            return -1;
        }
        return pid > 0 && new File("/proc/" + pid).exists() ? pid : -1;
    }
}
