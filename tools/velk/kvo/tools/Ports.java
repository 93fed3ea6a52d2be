package kvo.tools;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import kvo.io.VELKCommDriver;

/**
 * velk ports: the serial ports under the driver's device directory, whether
 * each opens (the driver's probe, under the port's lock file) and whether
 * another program holds its lock, and under each its identity from sysfs
 * (PortIdentity). System consoles and ports without a UART behind them are
 * listed but never opened.
 */
final class Ports {
    private static final Pattern SERIAL_NAME = Pattern.compile(
            "(ttyS|ttyUSB|ttyACM|ttyAMA|ttyXRUSB|ttymxc|ttySAC|ttyO|ttyPS|ttyTHS|ttyGS|rfcomm)([0-9]+)");
    private static final int PORT_TYPE_SERIAL = 1;
    private static final Path CONSOLES = PortIdentity.SYSFS.resolve("class/tty/console/active");

    private Ports() {
    }

    static int run(PrintStream out) throws IOException {
        VELKCommDriver driver = new VELKCommDriver();
        Path directory = Path.of(driver.getDeviceDirectory());
        List<Path> ports = serialDevices(directory);
        out.printf("Serial ports under %s (%s)%n", directory, VELKCommDriver.nativeGetVersion());
        if (ports.isEmpty()) {
            out.println("no serial ports found");
            return 0;
        }
        boolean mayLock = Files.isWritable(LockFile.DIRECTORY);
        if (!mayLock) {
            out.printf("no permission to make lock files in %s: ports are listed, not opened%n", LockFile.DIRECTORY);
        }
        Set<String> consoles = consoles();
        out.printf("%-16s %-5s %s%n", "DEVICE", "OPENS", "LOCK");
        for (Path port : ports) {
            String device = port.toString();
            String notProbed = notProbed(port, consoles);
            LockFile.Owner owner = LockFile.owner(device);
            String lock = owner == null ? "free"
                    : owner.holds() ? "held by " + owner.describe()
                    : "stale: process " + owner.pid() + " has gone";
            String opens = notProbed != null || owner != null || !mayLock ? "-"
                    : driver.testRead(device, PORT_TYPE_SERIAL) ? "yes" : "no";
            out.printf("%-16s %-5s %s%s%n", device, opens, lock, notProbed == null ? "" : "; " + notProbed);
            PortIdentity identity = PortIdentity.of(port, sysfsOf(port));
            if (identity != null) {
                out.println("    " + identity.describe());
            }
        }
        return 0;
    }

    /** Entries named like serial ports, in name and number order (ttyS2 before ttyS10). */
    static List<Path> serialDevices(Path directory) throws IOException {
        try (Stream<Path> entries = Files.list(directory)) {
            return entries.filter(p -> SERIAL_NAME.matcher(p.getFileName().toString()).matches())
                    .filter(Device::isCharacterDevice)
                    .sorted(Comparator.comparing((Path p) -> prefix(p)).thenComparingLong(Ports::number))
                    .toList();
        }
    }

    /** Why a port must not be opened, from the kernel's view of its device number; null when it may. */
    private static String notProbed(Path port, Set<String> consoles) {
        Path sysfs = sysfsOf(port);
        if (sysfs == null) {
            return null;
        }
        if (consoles.contains(sysfs.getFileName().toString())) {
            return "system console, not opened";
        }
        Path type = sysfs.resolve("type");
        try {
            if (Files.exists(type) && Files.readString(type).strip().equals("0")) {
                return "no UART behind it, not opened";
            }
        } catch (IOException e) {
            return null;
        }
        return null;
    }

    /** True when the kernel names the device among its system consoles. */
    static boolean isConsole(Path port) {
        Path sysfs = sysfsOf(port);
        return sysfs != null && consoles().contains(sysfs.getFileName().toString());
    }

    /** The device's entry in sysfs's dev/char, found by its device number; null when it has none. */
    private static Path sysfsOf(Path port) {
        try {
            Device.Number number = Device.number(port);
            if (number == null) {
                return null;
            }
            Path entry = PortIdentity.SYSFS.resolve("dev/char").resolve(number.major() + ":" + number.minor());
            return Files.exists(entry) ? entry.toRealPath() : null;
        } catch (IOException e) {
            return null;
        }
    }

    private static Set<String> consoles() {
        try {
            return new HashSet<>(Arrays.asList(Files.readString(CONSOLES).strip().split("\\s+")));
        } catch (IOException e) {
            return Set.of();
        }
    }

    private static String prefix(Path p) {
        Matcher m = SERIAL_NAME.matcher(p.getFileName().toString());
        return m.matches() ? m.group(1) : "";
    }

    private static long number(Path p) {
        Matcher m = SERIAL_NAME.matcher(p.getFileName().toString());
        return m.matches() ? Long.parseLong(m.group(2)) : 0;
    }
}
