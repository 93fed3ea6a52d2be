package kvo.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * The process's own user, groups and capabilities, as the kernel judges
 * them (/proc/self/status), and what they allow on a file: the answers velk
 * gives before the library tries, and the advice in its lines.
 */
final class Credentials {
    private static final int STICKY = 01000;
    private static final int GROUP_READ_WRITE = 0060;
    private static final int CAP_FOWNER = 3;

    private Credentials() {
    }

    static String userName() {
        return System.getProperty("user.name");
    }

    /**
     * Whether this process may remove the file from its directory, beyond the
     * directory's write permission (checked on its own): in a sticky directory
     * (as /run/lock is) only the file's owner, the directory's owner or a
     * process with CAP_FOWNER may.
     */
    static boolean mayRemove(Path file) {
        Path directory = file.toAbsolutePath().getParent();
        try {
            if (((Integer) Files.getAttribute(directory, "unix:mode") & STICKY) == 0) {
                return true;
            }
            long uid = status("Uid:").get(1);
            return uid == (Integer) Files.getAttribute(file, "unix:uid", java.nio.file.LinkOption.NOFOLLOW_LINKS)
                    || uid == (Integer) Files.getAttribute(directory, "unix:uid") || hasCapability(CAP_FOWNER);
        } catch (IOException | RuntimeException e) {
            return true;  // the library's attempt decides
        }
    }

    /** The user name (or number) that owns the file. */
    static String ownerName(Path file) {
        try {
            return Files.getOwner(file, java.nio.file.LinkOption.NOFOLLOW_LINKS).getName();
        } catch (IOException e) {
            return "?";
        }
    }

    /**
     * The device's group when its mode lets that group read and write it, and
     * this process is not in it (the dialout group of serial ports); else null.
     */
    static String groupThatWouldGrant(Path device) {
        try {
            if (((Integer) Files.getAttribute(device, "unix:mode") & GROUP_READ_WRITE) != GROUP_READ_WRITE) {
                return null;
            }
            long gid = (Integer) Files.getAttribute(device, "unix:gid");
            if (status("Gid:").get(1) == gid || status("Groups:").contains(gid)) {
                return null;
            }
            return Files.readAttributes(device, java.nio.file.attribute.PosixFileAttributes.class).group().getName();
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    private static boolean hasCapability(int capability) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("CapEff:")) {
                return (Long.parseUnsignedLong(line.substring("CapEff:".length()).trim(), 16) >>> capability & 1) != 0;
            }
        }
        return false;
    }

    /** The numbers of a /proc/self/status line, e.g. "Uid:" (real, effective, saved, file system). */
    private static List<Long> status(String key) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(key)) {
                String values = line.substring(key.length()).trim();
                return values.isEmpty() ? List.of()
                        : Arrays.stream(values.split("\\s+")).map(Long::valueOf).toList();
            }
        }
        return List.of();
    }
}
