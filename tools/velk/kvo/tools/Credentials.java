package kvo.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.EnumSet;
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
     * Why this process may not read and write the device, from its owner,
     * group and mode, with what would help: joining the device's group where
     * the group's bits grant both (the dialout group of serial ports), else
     * the change to make as root, since no group membership helps a device
     * whose mode lets its group neither read nor write.
     */
    static String deniedDevice(Path device) {
        String denied = "permission denied on " + device;
        try {
            PosixFileAttributes attributes = Files.readAttributes(device, PosixFileAttributes.class);
            if (status("Uid:").get(1) == (int) (Integer) Files.getAttribute(device, "unix:uid")) {
                return denied + ": its mode (" + mode(attributes) + ") does not let its owner, " + userName()
                        + ", read and write it; chmod u+rw " + device;
            }
            String group = attributes.group().getName();
            boolean groupMayUse = attributes.permissions().containsAll(
                    EnumSet.of(PosixFilePermission.GROUP_READ, PosixFilePermission.GROUP_WRITE));
            if (groupMayUse && !inGroup((Integer) Files.getAttribute(device, "unix:gid"))) {
                return denied + ": it is for the group " + group + ", which " + userName() + " is not in; as root:"
                        + " usermod -aG " + group + " " + userName() + ", then log in again";
            }
            String owner = attributes.owner().getName();
            String owned = denied + ": it belongs to user " + owner + " and group " + group + " (" + mode(attributes)
                    + ")";
            return groupMayUse ? owned : owned + ", a mode that lets the group neither read nor write, so joining a"
                    + " group does not help; as root: chgrp dialout " + device + " && chmod g+rw " + device
                    + " (udev makes the device anew when it comes back: a udev rule keeps it), or open it as " + owner;
        } catch (IOException | RuntimeException e) {
            return denied;
        }
    }

    /** Whether the group is this process's own or one of its supplementary groups. */
    private static boolean inGroup(long gid) throws IOException {
        return status("Gid:").get(1) == gid || status("Groups:").contains(gid);
    }

    /** A character device's mode as ls shows it, e.g. crw-rw----. */
    private static String mode(PosixFileAttributes attributes) {
        return "c" + PosixFilePermissions.toString(attributes.permissions());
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
