package kvo.tools;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import kvo.io.PortInfo;
import kvo.io.SerialPorts;
import kvo.io.VELKCommDriver;

/**
 * velk ports: the serial ports the library's port list finds
 * ({@link SerialPorts#list()}), whether each opens (the driver's probe,
 * under the port's lock file) and whether another program holds its lock,
 * and under each its identity from sysfs. System consoles and ports without
 * a UART behind them are listed but never opened.
 */
final class Ports {
    private static final int PORT_TYPE_SERIAL = 1;

    private Ports() {
    }

    static int run(PrintStream out) throws IOException {
        VELKCommDriver driver = new VELKCommDriver();
        Path directory = Path.of(driver.getDeviceDirectory());
        List<PortInfo> ports = SerialPorts.list();
        out.printf("Serial ports under %s (%s)%n", directory, VELKCommDriver.nativeGetVersion());
        if (ports.isEmpty()) {
            out.println("no serial ports found");
            return 0;
        }
        boolean mayLock = Files.isWritable(LockFile.DIRECTORY);
        if (!mayLock) {
            out.printf("no permission to make lock files in %s: ports are listed, not opened%n", LockFile.DIRECTORY);
        }
        out.printf("%-16s %-5s %s%n", "DEVICE", "OPENS", "LOCK");
        for (PortInfo port : ports) {
            String device = port.path();
            String notProbed = notProbed(port);
            LockFile.Owner owner = LockFile.owner(device);
            String lock = owner == null ? "free"
                    : owner.holds() ? "held by " + owner.describe()
                    : "stale: process " + owner.pid() + " has gone";
            String opens = notProbed != null || owner != null || !mayLock ? "-"
                    : driver.testRead(device, PORT_TYPE_SERIAL) ? "yes" : "no";
            out.printf("%-16s %-5s %s%s%n", device, opens, lock, notProbed == null ? "" : "; " + notProbed);
            if (port.sysfsDirectory().isPresent()) {
                out.println("    " + identity(port));
            }
        }
        return 0;
    }

    /** Why a port must not be opened, from the kernel's view of it; null when it may. */
    private static String notProbed(PortInfo port) {
        if (port.isConsole()) {
            return "system console, not opened";
        }
        return port.hasUart() ? null : "no UART behind it, not opened";
    }

    /** True when the kernel names the device among its system consoles. */
    static boolean isConsole(Path port) {
        return SerialPorts.describe(port.toString()).map(PortInfo::isConsole).orElse(false);
    }

    /** One line: "driver D" and, for a USB adapter, the rest of its identity; absent strings as "-". */
    static String identity(PortInfo port) {
        StringBuilder text = new StringBuilder("driver ").append(port.driver().orElse("-"));
        port.usb().ifPresent(usb -> text.append(String.format(", USB %04x:%04x", usb.vendorId(), usb.productId()))
                .append(", manufacturer ").append(quoted(usb.manufacturer().orElse(null)))
                .append(", product ").append(quoted(usb.product().orElse(null)))
                .append(", serial ").append(quoted(usb.serialNumber().orElse(null)))
                .append(", USB path ").append(usb.busPath()));
        List<String> byId = port.byIdNames();
        text.append(", by-id ").append(byId.isEmpty() ? "-" : String.join(" ", byId));
        return text.toString();
    }

    private static String quoted(String value) {
        return value == null ? "-" : "\"" + value + "\"";
    }
}
