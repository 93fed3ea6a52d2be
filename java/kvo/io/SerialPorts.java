package kvo.io;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;
import java.util.Optional;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The serial ports of this system, from /dev and sysfs, without opening
 * any: see {@link #list()}. The environment variable {@code VELK_SYSFS_ROOT}
 * names another sysfs root than /sys (for tests).
 */
public final class SerialPorts {
    private static final Pattern SERIAL_NAME = Pattern.compile(
            "(ttyS|ttyUSB|ttyACM|ttyAMA|ttyXRUSB|ttymxc|ttySAC|ttyO|ttyPS|ttyTHS|ttyGS|rfcomm)([0-9]+)");
    private static final File DEVICES = new File("/dev");
    private static final int TYPE_MASK = 0170000;
    private static final int CHARACTER_DEVICE = 0020000;

    private SerialPorts() {
    }

    /**
     * The serial ports under /dev, in name and number order (ttyS2 before
     * ttyS10, ttyACM before ttyS). Ports without a UART and system consoles
     * are listed too: {@link PortInfo#hasUart()} and {@link PortInfo#isConsole()}
     * tell them.
     *
     * @return the ports; empty when there are none
     */
    public static List<PortInfo> list() {
        String[] names = DEVICES.list();
        if (names == null) {
            return Collections.emptyList();
        }
        List<String> serial = new ArrayList<>();
        for (String name : names) {
            if (SERIAL_NAME.matcher(name).matches()) {
                serial.add(name);
            }
        }
        serial.sort(Comparator.comparing((String n) -> part(n, 1)).thenComparingLong(n -> Long.parseLong(part(n, 2))));
        List<PortInfo> ports = new ArrayList<>();
        for (String name : serial) {
            describe(new File(DEVICES, name).getPath()).ifPresent(ports::add);
        }
        return ports;
    }

    /**
     * What the system tells of one device, by any path that leads to it (a
     * /dev/serial/by-id name included).
     *
     * @param path the device's path
     * @return its description; empty when the path is no character device
     */
    public static Optional<PortInfo> describe(String path) {
        Path device = Paths.get(path);
        long[] number = deviceNumber(device);
        if (number == null) {
            return Optional.empty();
        }
        Path sysfs = sysfsRoot();
        Path tty = realPath(sysfs.resolve("dev/char/" + number[0] + ":" + number[1]));
        String kernelName = tty != null ? tty.getFileName().toString() : fileName(realPath(device), device);
        String driver = null;
        UsbDevice usb = null;
        if (tty != null) {
            Path deviceDirectory = tty.resolve("device");
            driver = linkName(deviceDirectory.resolve("driver"));
            usb = usbDevice(sysfs, realPath(deviceDirectory));
        }
        return Optional.of(new PortInfo(path, kernelName, tty == null ? null : tty.toString(), driver, usb,
                byIdNames(device), consoles(sysfs).contains(kernelName), tty == null || hasUart(tty)));
    }

    /** The sysfs root: VELK_SYSFS_ROOT when set, else /sys. */
    static Path sysfsRoot() {
        String root = System.getenv("VELK_SYSFS_ROOT");
        return Paths.get(root == null || root.isEmpty() ? "/sys" : root);
    }

    /** {major, minor} of the character device at path (links followed); null for anything else. */
    private static long[] deviceNumber(Path path) {
        try {
            if (((Integer) Files.getAttribute(path, "unix:mode") & TYPE_MASK) != CHARACTER_DEVICE) {
                return null;
            }
            long rdev = (Long) Files.getAttribute(path, "unix:rdev");
            return new long[] {((rdev >>> 8) & 0xfff) | ((rdev >>> 32) & ~0xfffL),
                (rdev & 0xff) | ((rdev >>> 12) & ~0xffL)};
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException | ClassCastException e) {
            return null;
        }
    }

    /** The USB device above a port's device directory: the first directory with an idVendor. */
    private static UsbDevice usbDevice(Path sysfs, Path deviceDirectory) {
        Path previous = null;
        for (Path dir = deviceDirectory; dir != null && dir.startsWith(sysfs); previous = dir, dir = dir.getParent()) {
            String vendor = attribute(dir, "idVendor");
            if (vendor == null) {
                continue;
            }
            return new UsbDevice(hex(vendor), hex(attribute(dir, "idProduct")), attribute(dir, "manufacturer"),
                    attribute(dir, "product"), attribute(dir, "serial"),
                    (previous != null ? previous : dir).getFileName().toString());
        }
        return null;
    }

    /** The entries of /dev/serial/by-id that lead to the same device as path. */
    private static List<String> byIdNames(Path path) {
        List<String> names = new ArrayList<>();
        Path target = realPath(path);
        File[] links = new File(DEVICES, "serial/by-id").listFiles();
        if (target == null || links == null) {
            return names;
        }
        for (File link : links) {
            if (target.equals(realPath(link.toPath()))) {
                names.add(link.getName());
            }
        }
        Collections.sort(names);
        return names;
    }

    private static List<String> consoles(Path sysfs) {
        String active = attribute(sysfs.resolve("class/tty/console"), "active");
        return active == null ? Collections.<String>emptyList() : Arrays.asList(active.split("\\s+"));
    }

    /** The 8250 driver reports a UART type of 0 for a port without a UART. */
    private static boolean hasUart(Path tty) {
        String type = attribute(tty, "type");
        return type == null || !type.equals("0");
    }

    /** A sysfs attribute's text without its surrounding white space; null when it cannot be read. */
    private static String attribute(Path directory, String name) {
        Path file = directory.resolve(name);
        if (!Files.isRegularFile(file)) {
            return null;
        }
        try {
            return new String(Files.readAllBytes(file), StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return null;
        }
    }

    private static int hex(String text) {
        try {
            return text == null ? 0 : Integer.parseInt(text, 16);
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    private static Path realPath(Path path) {
        try {
            return Files.exists(path) ? path.toRealPath() : null;
        } catch (IOException e) {
            return null;
        }
    }

    private static String fileName(Path real, Path given) {
        return (real != null ? real : given).getFileName().toString();
    }

    private static String linkName(Path link) {
        try {
            return Files.readSymbolicLink(link).getFileName().toString();
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
    }

    private static String part(String name, int group) {
        Matcher m = SERIAL_NAME.matcher(name);
        return m.matches() ? m.group(group) : "";
    }
}
