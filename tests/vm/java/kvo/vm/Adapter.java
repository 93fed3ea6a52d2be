package kvo.vm;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The guest's serial adapters and what each driver can do: one table for
 * every group of guest checks, which run the same checks on each adapter and
 * compare with its row. A result that a driver cannot give is an expected
 * difference here, checked like any other result. Measured in this guest
 * (Debian's kernel 6.1, QEMU's 16550 and FTDI, the gadgets on dummy_hcd).
 */
enum Adapter {
    /** The 8250 driver on QEMU's 16550 (ttyS1 to the host peer; ttyS2 in loopback for the modem lines). */
    UART_16550("16550", "serial", null, null, Map.of(5, 5, 6, 6, 7, 7, 8, 8), true, true, BreakSeen.AT_FAR_END,
            FarEnd.CTS | FarEnd.DSR | FarEnd.RI | FarEnd.CD, 0, false, true),
    /**
     * ftdi_sio on QEMU's emulated FTDI. QEMU sends no line status (TIOCSERGETLSR
     * reads 0: no empty-transmitter event from the monitor), delivers no break
     * from the host and traces no break request; its modem inputs are fixed
     * (CTS, DSR and CD up).
     */
    FTDI("ftdi", "ftdi_sio", "0403:6001", "\"QEMU\"", Map.of(5, 8, 6, 0, 7, 7, 8, 8), false, false, BreakSeen.IN_THE_CALL, 0,
            FarEnd.CTS | FarEnd.DSR | FarEnd.CD, false, true),
    /**
     * cdc_acm on a CDC-ACM gadget. No TIOCSERGETLSR; the break request returns
     * at once and sends nothing (the gadget's function has no break); DSR and
     * CD follow whether the gadget's tty is open, CTS is always up, RI down.
     */
    CDC_ACM("cdc-acm", "cdc_acm", "1d6b:0104", "\"velk test rig\", product \"CDC-ACM test gadget\", serial \"VELKACM0001\"", Map.of(5, 5, 6, 6, 7, 7, 8, 8), false, true, BreakSeen.NOWHERE,
            FarEnd.DSR | FarEnd.CD, FarEnd.CTS, true, true),
    /**
     * cp210x on the FunctionFS CP2102. No TIOCSERGETLSR; the program sends no
     * break events; it drives every modem input. The driver leaves speed 0
     * alone ("B0 is not implemented"): DTR stays as the library left it.
     */
    CP2102("cp2102", "cp210x", "10c4:ea60",
            "\"Silicon Labs\", product \"CP2102 USB to UART Bridge Controller\", serial \"VELKCP0001\"", Map.of(5, 5, 6, 6, 7, 7, 8, 8), false, false, BreakSeen.AT_FAR_END,
            FarEnd.CTS | FarEnd.DSR | FarEnd.RI | FarEnd.CD, 0, false, false);

    /**
     * Speeds that no standard speed code names, and the rate the line then
     * runs, as the library reads it back; 0 where the driver cannot run the
     * line at that rate within a UART's tolerance, so the setting must be
     * refused. The 16550 reaches 500 through its divisor (115200 / 230 = 501)
     * and nothing above its baud base; the FTDI divides its 24 MHz clock by a
     * whole divisor (24000000 / 321 = 74766); the CDC-ACM takes exact rates;
     * the CP2102 rounds to its own table (31250 would run at 38400).
     */
    Map<Integer, Integer> customRates() {
        switch (this) {
            case UART_16550:
                return Map.of(500, 501, 250000, 0);
            case FTDI:
                return Map.of(250000, 250000, 74880, 74766);
            case CP2102:
                return Map.of(250000, 250000, 31250, 0);
            default:
                return Map.of(250000, 250000, 74880, 74880);
        }
    }

    /** Where a break the port sends shows. */
    enum BreakSeen {
        /** the far end records the line in break for about the time asked */
        AT_FAR_END,
        /** the far end records nothing, but the call lasts the break's time */
        IN_THE_CALL,
        /** the call returns at once and no break is sent */
        NOWHERE
    }

    final String name;
    /** The kernel's name of the driver of the port's device, as sysfs shows it. */
    final String driver;
    /** vendor:product of a USB adapter; null for the 16550. */
    final String usbId;
    /** How velk ports shows its strings, from the manufacturer on. */
    final String usbStrings;
    /**
     * Data bits asked for, and the data bits the line then runs with; 0 where the driver keeps
     * its old size (ftdi_sio for six), so the setting is refused. ftdi_sio keeps CS5 in the
     * terminal settings and sends the chip no size, which runs eight.
     */
    final Map<Integer, Integer> dataBitsRunAs;
    /** The driver answers TIOCSERGETLSR, so the monitor sends the empty-transmitter event. */
    final boolean reportsEmptyTransmitter;
    /** A break sent by the far end arrives as event 10. */
    final boolean receivesBreak;
    final BreakSeen sentBreak;
    /** Modem inputs the far end drives. */
    final int drivenInputs;
    /** The inputs the far end does not drive: the ones that stay up. */
    final int fixedInputsUp;
    /** The driven inputs move together (the gadget's tty open or closed). */
    final boolean inputsMoveTogether;
    /** The driver raises DTR when the line leaves speed 0 (the library lowers it on the way in). */
    final boolean raisesDtrAfterSpeedZero;

    Adapter(String name, String driver, String usbId, String usbStrings, Map<Integer, Integer> dataBitsRunAs, boolean reportsEmptyTransmitter,
            boolean receivesBreak, BreakSeen sentBreak, int drivenInputs, int fixedInputsUp,
            boolean inputsMoveTogether, boolean raisesDtrAfterSpeedZero) {
        this.name = name;
        this.driver = driver;
        this.usbId = usbId;
        this.usbStrings = usbStrings;
        this.dataBitsRunAs = dataBitsRunAs;
        this.reportsEmptyTransmitter = reportsEmptyTransmitter;
        this.receivesBreak = receivesBreak;
        this.sentBreak = sentBreak;
        this.drivenInputs = drivenInputs;
        this.fixedInputsUp = fixedInputsUp;
        this.inputsMoveTogether = inputsMoveTogether;
        this.raisesDtrAfterSpeedZero = raisesDtrAfterSpeedZero;
    }

    /** One adapter as this guest has it: its data line, its far end, and the port for the modem-line checks. */
    static final class Line {
        final Adapter adapter;
        final String device;
        final FarEnd farEnd;
        final String modemDevice;
        final FarEnd modemFarEnd;

        Line(Adapter adapter, String device, FarEnd farEnd, String modemDevice, FarEnd modemFarEnd) {
            this.adapter = adapter;
            this.device = device;
            this.farEnd = farEnd;
            this.modemDevice = modemDevice;
            this.modemFarEnd = modemFarEnd;
        }

        @Override
        public String toString() {
            return adapter.name;
        }
    }

    private static List<Line> lines;

    /**
     * Every adapter of the guest: the 16550 first, then the USB adapters that
     * the guest's setup listed in /run/velk-adapters ("NAME DEVICE FAREND").
     */
    static synchronized List<Line> lines() throws IOException {
        if (lines != null) {
            return lines;
        }
        List<Line> found = new ArrayList<>();
        FarEnd uart = new FarEnd.HostLine("line1", "uart");
        found.add(new Line(UART_16550, "/dev/ttyS1", uart, "/dev/ttyS2", new FarEnd.Loopback()));
        for (String entry : Files.readAllLines(Path.of("/run/velk-adapters"))) {
            String[] f = entry.split(" ");
            Adapter adapter = byName(f[0]);
            FarEnd far;
            switch (adapter) {
                case FTDI:
                    far = new FarEnd.HostLine("ftdi", "ftdi");
                    break;
                case CDC_ACM:
                    far = new FarEnd.AcmGadget(f[2].substring("tty:".length()), usbBus(f[1]));
                    break;
                default:
                    far = new FarEnd.Cp2102Program(f[2].substring("tty:".length()), Path.of("/tmp/ffs-cp210x.log"));
                    break;
            }
            found.add(new Line(adapter, f[1], far, f[1], far));
        }
        lines = found;
        return lines;
    }

    private static Adapter byName(String name) {
        for (Adapter adapter : values()) {
            if (adapter.name.equals(name)) {
                return adapter;
            }
        }
        throw new IllegalArgumentException("no adapter " + name);
    }

    /** The number of the bus the tty's USB device is on. */
    static int usbBus(String device) throws IOException {
        return Integer.parseInt(Files.readString(usbDevice(device).resolve("busnum")).trim());
    }

    /** The tty's USB device's address on its bus. */
    static int usbAddress(String device) throws IOException {
        return Integer.parseInt(Files.readString(usbDevice(device).resolve("devnum")).trim());
    }

    /** The sysfs directory of the USB device behind the tty: the first one up its device path with a bus number. */
    private static Path usbDevice(String device) throws IOException {
        Path dir = Path.of("/sys/class/tty", Path.of(device).getFileName().toString(), "device").toRealPath();
        while (dir != null && !Files.exists(dir.resolve("busnum"))) {
            dir = dir.getParent();
        }
        if (dir == null) {
            throw new IOException(device + " is no USB device");
        }
        return dir;
    }
}
