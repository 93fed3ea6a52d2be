package kvo.tools;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Who a serial port is, from sysfs: its kernel driver and, for a USB adapter,
 * vendor:product, the manufacturer, product and serial-number strings, its
 * place on the bus (the interface's name, e.g. 1-1.2:1.0) and the names udev
 * gave it under /dev/serial/by-id. The sysfs root is VELK_SYSFS_ROOT when
 * set (a test's fake tree), else /sys.
 */
final class PortIdentity {
    static final Path SYSFS = Path.of(System.getenv().getOrDefault("VELK_SYSFS_ROOT", "/sys"));

    final String driver;
    /** The USB device's directory; null when the port is no USB adapter. */
    final Path usbDevice;
    final String usbInterface;
    final List<String> byId;

    private PortIdentity(String driver, Path usbDevice, String usbInterface, List<String> byId) {
        this.driver = driver;
        this.usbDevice = usbDevice;
        this.usbInterface = usbInterface;
        this.byId = byId;
    }

    /**
     * The identity of the port whose sysfs class entry is {@code tty} (as
     * /sys/dev/char/MAJOR:MINOR resolves); null when there is none.
     */
    static PortIdentity of(Path port, Path tty) {
        if (tty == null) {
            return null;
        }
        Path device = tty.resolve("device");
        String driver = linkName(device.resolve("driver"));
        Path usbDevice = null;
        String usbInterface = null;
        try {
            Path dir = Files.exists(device) ? device.toRealPath() : null;
            for (Path previous = null; dir != null && dir.startsWith(SYSFS); previous = dir, dir = dir.getParent()) {
                if (Files.exists(dir.resolve("idVendor"))) {
                    usbDevice = dir;
                    usbInterface = previous == null ? null : previous.getFileName().toString();
                    break;
                }
            }
        } catch (IOException e) {
            usbDevice = null;
        }
        return new PortIdentity(driver, usbDevice, usbInterface, byIdNames(port));
    }

    /** One line: "driver D" and, for a USB adapter, the rest of its identity; absent strings as "-". */
    String describe() {
        StringBuilder text = new StringBuilder("driver ").append(driver == null ? "-" : driver);
        if (usbDevice != null) {
            text.append(", USB ").append(read("idVendor")).append(':').append(read("idProduct"))
                    .append(", manufacturer ").append(quoted("manufacturer"))
                    .append(", product ").append(quoted("product"))
                    .append(", serial ").append(quoted("serial"))
                    .append(", USB path ").append(usbInterface != null ? usbInterface
                            : usbDevice.getFileName().toString());
        }
        text.append(", by-id ").append(byId.isEmpty() ? "-" : String.join(" ", byId));
        return text.toString();
    }

    private String read(String attribute) {
        try {
            return Files.readString(usbDevice.resolve(attribute)).strip();
        } catch (IOException e) {
            return null;
        }
    }

    private String quoted(String attribute) {
        String value = read(attribute);
        return value == null ? "-" : "\"" + value + "\"";
    }

    private static String linkName(Path link) {
        try {
            return Files.readSymbolicLink(link).getFileName().toString();
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
    }

    /** The entries of /dev/serial/by-id (beside the port's directory) that lead to the port. */
    private static List<String> byIdNames(Path port) {
        List<String> names = new ArrayList<>();
        Path byIdDirectory = port.resolveSibling("serial").resolve("by-id");
        if (!Files.isDirectory(byIdDirectory)) {
            return names;
        }
        try (DirectoryStream<Path> links = Files.newDirectoryStream(byIdDirectory)) {
            Path target = port.toRealPath();
            for (Path link : links) {
                if (Files.exists(link) && link.toRealPath().equals(target)) {
                    names.add(link.getFileName().toString());
                }
            }
        } catch (IOException e) {
            return names;
        }
        names.sort(null);
        return names;
    }
}
