package kvo.io;

import java.util.Collections;
import java.util.List;
import java.util.Optional;

/**
 * What the system tells of one serial port before it is opened: its path,
 * the kernel's name for it, its driver and, for a USB adapter, the device's
 * ids and strings, and the stable names udev gave it under
 * /dev/serial/by-id. {@link SerialPorts#list()} lists them.
 */
public final class PortInfo {
    private final String path;
    private final String kernelName;
    private final String sysfsDirectory;
    private final String driver;
    private final UsbDevice usb;
    private final List<String> byIdNames;
    private final boolean console;
    private final boolean hasUart;

    PortInfo(String path, String kernelName, String sysfsDirectory, String driver, UsbDevice usb,
            List<String> byIdNames, boolean console, boolean hasUart) {
        this.path = path;
        this.kernelName = kernelName;
        this.sysfsDirectory = sysfsDirectory;
        this.driver = driver;
        this.usb = usb;
        this.byIdNames = Collections.unmodifiableList(byIdNames);
        this.console = console;
        this.hasUart = hasUart;
    }

    /**
     * The path to open.
     *
     * @return e.g. "/dev/ttyUSB0"
     */
    public String path() {
        return path;
    }

    /**
     * The kernel's name of the tty.
     *
     * @return e.g. "ttyUSB0"; for a link, the name of the device it leads to
     */
    public String kernelName() {
        return kernelName;
    }

    /**
     * The tty's directory in sysfs.
     *
     * @return the directory; empty when the kernel lists none for the device
     */
    public Optional<String> sysfsDirectory() {
        return Optional.ofNullable(sysfsDirectory);
    }

    /**
     * The kernel driver that runs the port.
     *
     * @return e.g. "ftdi_sio", "cdc_acm", "serial8250"; empty when sysfs names none
     */
    public Optional<String> driver() {
        return Optional.ofNullable(driver);
    }

    /**
     * The USB device behind the port.
     *
     * @return the device; empty for a port that is no USB adapter
     */
    public Optional<UsbDevice> usb() {
        return Optional.ofNullable(usb);
    }

    /**
     * The names under /dev/serial/by-id that lead to this port: stable across
     * replugging, unlike ttyUSB numbers. Open one of them to reach the same
     * adapter whatever number it got.
     *
     * @return the names, sorted; empty when there are none
     */
    public List<String> byIdNames() {
        return byIdNames;
    }

    /**
     * Whether the kernel uses the port as a system console: such a port is
     * best left alone.
     *
     * @return true for a console
     */
    public boolean isConsole() {
        return console;
    }

    /**
     * Whether a UART stands behind the port. The 8250 driver makes ttyS ports
     * for every place a UART may be; those without one report no UART.
     *
     * @return false when the driver reports no UART
     */
    public boolean hasUart() {
        return hasUart;
    }

    /** The path, the driver and the USB device where known. */
    @Override
    public String toString() {
        return path + driver().map(d -> " (" + d + ")").orElse("") + usb().map(u -> " " + u).orElse("");
    }
}
