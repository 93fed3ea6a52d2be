package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.stream.Collectors;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import kvo.io.PortInfo;
import kvo.io.SerialPorts;
import kvo.sim.FileTrees;
import kvo.sim.Pty;

/**
 * The port list on devices of the test's own /dev, each described by a
 * fake sysfs tree (VELK_SYSFS_ROOT, set for this test) laid out as the
 * kernel lays out a usb-serial adapter (ttyUSB), a CDC-ACM one (ttyACM), a
 * platform UART (ttyS) and an 8250 place without a UART, with by-id links.
 */
class PortListTest {
    private static final Path SYSFS = Path.of(System.getenv("VELK_SYSFS_ROOT"));
    private static final String HUB = "devices/pci0000:00/0000:00:14.0/usb1";
    private final List<Pty> ptys = new ArrayList<>();

    @BeforeEach
    void makeTree() throws Exception {
        clear();
        usbPort("ttyUSB0", HUB + "/1-2", "1-2:1.0", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A9XYZ01");
        usbPort("ttyACM0", HUB + "/1-3/1-3.4", "1-3.4:1.0", "cdc_acm", "1d6b", "0104", "velk test rig",
                "CDC-ACM test gadget", "VELKACM0001");
        usbPort("ttyUSB1", HUB + "/1-5", "1-5:1.0", "cp210x", "10c4", "ea60", null, null, null);
        platformPort("ttyS4", "4");
        platformPort("ttyS10", "0");
        write(SYSFS.resolve("class/tty/console/active"), "tty0 ttyS4\n");
        Files.createDirectories(Path.of("/dev/serial/by-id"));
        link("usb-FTDI_FT232R_USB_UART_A9XYZ01-if00-port0", "ttyUSB0");
        link("usb-velk_test_rig_CDC-ACM_test_gadget_VELKACM0001-if00", "ttyACM0");
        link("usb-velk-second-name", "ttyACM0");
    }

    @AfterEach
    void clear() throws IOException {
        for (Pty pty : ptys) {
            pty.close();
        }
        ptys.clear();
        FileTrees.remove(SYSFS);
        FileTrees.remove(Path.of("/dev/serial"));
    }

    @Test
    void theListDescribesEachPortAsTheKernelDoes() {
        List<PortInfo> ports = SerialPorts.list();
        assertEquals(List.of("/dev/ttyACM0", "/dev/ttyS4", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1"),
                ports.stream().map(PortInfo::path).collect(Collectors.toList()), "name and number order");
        assertEquals("ttyUSB0 ftdi_sio USB 0403:6001 \"FTDI\" \"FT232R USB UART\" \"A9XYZ01\" at 1-2:1.0"
                + " by-id [usb-FTDI_FT232R_USB_UART_A9XYZ01-if00-port0] uart", summary(ports.get(3)));
        assertEquals("ttyACM0 cdc_acm USB 1d6b:0104 \"velk test rig\" \"CDC-ACM test gadget\" \"VELKACM0001\""
                + " at 1-3.4:1.0 by-id [usb-velk-second-name, usb-velk_test_rig_CDC-ACM_test_gadget_VELKACM0001-if00]"
                + " uart", summary(ports.get(0)));
        assertEquals("ttyUSB1 cp210x USB 10c4:ea60 - - - at 1-5:1.0 by-id [] uart", summary(ports.get(4)));
        assertEquals("ttyS4 serial8250 by-id [] uart console", summary(ports.get(1)));
        assertEquals("ttyS10 serial8250 by-id [] no uart", summary(ports.get(2)));
    }

    @Test
    void aStableNameDescribesTheDeviceItLeadsTo() {
        PortInfo port = SerialPorts.describe("/dev/serial/by-id/usb-velk-second-name").orElseThrow();
        assertEquals("ttyACM0", port.kernelName());
        assertEquals(Optional.of("cdc_acm"), port.driver());
        assertEquals(Optional.empty(), SerialPorts.describe("/dev/ttyNONE0"));
        assertEquals(Optional.empty(), SerialPorts.describe(SYSFS.toString()), "a directory is no device");
    }

    private static String summary(PortInfo port) {
        StringBuilder text = new StringBuilder(port.kernelName()).append(' ').append(port.driver().orElse("-"));
        port.usb().ifPresent(usb -> text.append(' ').append(String.format("USB %04x:%04x", usb.vendorId(),
                usb.productId())).append(' ').append(quoted(usb.manufacturer())).append(' ')
                .append(quoted(usb.product())).append(' ').append(quoted(usb.serialNumber())).append(" at ")
                .append(usb.busPath()));
        text.append(" by-id ").append(port.byIdNames()).append(port.hasUart() ? " uart" : " no uart");
        return text.append(port.isConsole() ? " console" : "").toString();
    }

    private static String quoted(Optional<String> value) {
        return value.map(v -> "\"" + v + "\"").orElse("-");
    }

    /** A pty at /dev/NAME whose dev/char entry leads to sysfs directory tty; answers it. */
    private Path charEntry(String name, String tty) throws Exception {
        Pty pty = Pty.open("/dev/" + name);
        ptys.add(pty);
        long rdev = (Long) Files.getAttribute(Path.of(pty.slavePath()), "unix:rdev");
        long major = ((rdev >>> 8) & 0xfff) | ((rdev >>> 32) & ~0xfffL), minor = (rdev & 0xff) | ((rdev >>> 12) & ~0xffL);
        Path dir = Files.createDirectories(SYSFS.resolve(tty));
        Files.createDirectories(SYSFS.resolve("dev/char"));
        Files.createSymbolicLink(SYSFS.resolve("dev/char/" + major + ":" + minor), dir);
        return dir;
    }

    private void usbPort(String name, String usbDevice, String usbInterface, String driver, String vendor,
            String product, String manufacturerString, String productString, String serial) throws Exception {
        Path device = Files.createDirectories(SYSFS.resolve(usbDevice));
        write(device.resolve("idVendor"), vendor + "\n");
        write(device.resolve("idProduct"), product + "\n");
        if (manufacturerString != null) {
            write(device.resolve("manufacturer"), manufacturerString + "\n");
            write(device.resolve("product"), productString + "\n");
            write(device.resolve("serial"), serial + "\n");
        }
        // usb-serial puts a port directory under the interface; cdc_acm binds the interface itself.
        Path bound = device.resolve(usbInterface + (driver.equals("cdc_acm") ? "" : "/" + name));
        Files.createDirectories(bound);
        bind(bound, driver);
        Path tty = charEntry(name, SYSFS.relativize(bound.resolve("tty/" + name)).toString());
        Files.createSymbolicLink(tty.resolve("device"), bound);
    }

    private void platformPort(String name, String uartType) throws Exception {
        Path platform = Files.createDirectories(SYSFS.resolve("devices/platform/serial8250"));
        if (!Files.exists(platform.resolve("driver"))) {
            bind(platform, "serial8250");
        }
        Path tty = charEntry(name, "devices/platform/serial8250/tty/" + name);
        write(tty.resolve("type"), uartType + "\n");
        Files.createSymbolicLink(tty.resolve("device"), platform);
    }

    private static void bind(Path dir, String driver) throws IOException {
        Path drivers = Files.createDirectories(SYSFS.resolve("bus/drivers/" + driver));
        Files.createSymbolicLink(dir.resolve("driver"), drivers);
    }

    private static void link(String byId, String device) throws IOException {
        Files.createSymbolicLink(Path.of("/dev/serial/by-id", byId), Path.of("../../" + device));
    }

    private static void write(Path file, String text) throws IOException {
        Files.createDirectories(file.getParent());
        Files.write(file, text.getBytes(StandardCharsets.UTF_8));
    }
}
