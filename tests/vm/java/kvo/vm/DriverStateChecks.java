package kvo.vm;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * What the library leaves in the drivers: nothing a JVM that ends without
 * closing its port leaves behind (the speed record, the terminal settings,
 * the FTDI's latency timer), the order of taking a custom divisor off and
 * applying 38400, and the low-latency flag on ftdi_sio while a port is open,
 * with the control requests it costs.
 */
final class DriverStateChecks extends GuestGroup {
    private static final int CBAUD = 0x100f, B38400 = 0xf;
    /** The FTDI's control request that sets its latency timer (bmRequestType 0x40, bRequest 9), as usbmon shows it. */
    private static final String SET_LATENCY_TIMER = " s 40 09 ";
    /** A latency timer other than the driver's default, so that "as found" differs from "as the driver starts". */
    private static final String FOUND_LATENCY = "5";

    DriverStateChecks() throws java.io.IOException {
        checkEach("a JVM that ends without closing its port leaves the driver as it found it", line -> {
            int rate = line.adapter == Adapter.UART_16550 ? 28800 : 250000;
            for (String end : List.of("exit", "wait")) {
                String latencyBefore = latencyTimer(line);
                int[] recordBefore = speedRecord(line);
                List<String> output = endWithoutClose(line, rate, end, Map.of());
                note(line + ": " + rate + " baud, JVM ended by " + (end.equals("exit") ? "System.exit" : "SIGTERM")
                        + " with the port open: " + output);
                expectEqual(recordBefore[2], speedRecord(line)[2], line + ": ASYNC_SPD_CUST after the JVM ended ("
                        + end + ")");
                expectEqual(latencyBefore, latencyTimer(line), line + ": latency timer after the JVM ended (" + end + ")");
                int cflag = cflagAfterStty38400(line.device);
                expectEqual(B38400, cflag & CBAUD, line + ": speed code after stty 38400, with the JVM gone (" + end
                        + "), cflag " + Integer.toHexString(cflag));
            }
        });

        for (Adapter.Line line : Adapter.lines()) {
            if (line.adapter != Adapter.UART_16550 && line.adapter != Adapter.FTDI) {
                continue;  // cdc_acm and cp210x ignore the driver record
            }
            check(line + ": 38400 after an administrator's custom divisor runs at 38400; the divisor is back at close",
                    () -> {
                        int divisor;
                        try (GuestPort p = GuestPort.open(line.device)) {
                            divisor = UartControl.speedRecord(p.fd())[0] / 31250;
                            expect(!p.port.nativeSetSerialPortParams(9600, 8, 1, 0), "9600 refused");
                            UartControl.setSpeedRecord(p.fd(), UartControl.ASYNC_SPD_CUST, divisor);
                            line.farEnd.mark();
                            expect(!p.port.nativeSetSerialPortParams(38400, 8, 1, 0),
                                    "38400 refused after a custom divisor " + divisor);
                            expectEqual("38400 N 8 1", line.farEnd.lastParameters(), "far end after 38400");
                            expect(!UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST still set at 38400");
                        }
                        try (GuestPort p = GuestPort.open(line.device)) {
                            int[] record = UartControl.speedRecord(p.fd());
                            expect(record[2] == 1 && record[1] == divisor, "the administrator's custom divisor "
                                    + divisor + " not back after close: divisor " + record[1] + ", custom " + record[2]);
                            UartControl.setSpeedRecord(p.fd(), 0, 0);
                        }
                    });
        }

        checkEach("the low-latency flag while the port is open where the driver acts on it, as found after close",
                line -> {
                    String found = latencyTimer(line);
                    if (line.adapter != Adapter.FTDI) {
                        expectEqual(null, found, line + ": latency timer of a driver without one");
                        try (GuestPort p = GuestPort.open(line.device)) {
                            expectEqual(0, UartControl.speedRecord(p.fd())[2], line + ": speed field");
                        }
                        return;
                    }
                    Path timer = latencyTimerPath(line);
                    Files.writeString(timer, FOUND_LATENCY);
                    FarEnd.Usbmon usbmon = new FarEnd.Usbmon(Adapter.usbBus(line.device));
                    String device = String.format(":%d:%03d:", Adapter.usbBus(line.device),
                            Adapter.usbAddress(line.device));
                    try {
                        usbmon.take();
                        List<String> opening;
                        List<String> closing;
                        try (GuestPort p = GuestPort.open(line.device)) {
                            opening = usbmon.take();
                            expectEqual("1", latencyTimer(line), "latency timer while the port is open");
                            usbmon.take();
                        }
                        closing = usbmon.take();
                        expectEqual(FOUND_LATENCY, latencyTimer(line), "latency timer after close");
                        int openTimer = latencyTimerRequests(opening, device);
                        int closeTimer = latencyTimerRequests(closing, device);
                        note(String.format("%s: control requests at open %d (latency timer %d), at close %d"
                                + " (latency timer %d)", line, ModemLineChecks.controlRequests(opening, device),
                                openTimer, ModemLineChecks.controlRequests(closing, device), closeTimer));
                        expectEqual(1, openTimer, "latency-timer requests at open");
                        expectEqual(1, closeTimer, "latency-timer requests at close");

                        List<String> output = endWithoutClose(line, 9600, "exit", Map.of("VELK_LOW_LATENCY", "0"));
                        expectEqual(List.of("ready latency_timer " + FOUND_LATENCY), readyLines(output),
                                "with VELK_LOW_LATENCY=0, the latency timer while open");
                    } finally {
                        Files.writeString(timer, "16");
                    }
                });
    }

    /** usbmon's submissions of the FTDI's latency-timer request to the device (":BUS:ADDRESS:"). */
    private static int latencyTimerRequests(List<String> usbmon, String device) {
        String request = " S Co" + device + "0" + SET_LATENCY_TIMER;
        return (int) usbmon.stream().filter(l -> l.contains(request)).count();
    }

    private static List<String> readyLines(List<String> output) {
        List<String> ready = new ArrayList<>(output);
        ready.removeIf(l -> !l.startsWith("ready"));
        return ready;
    }

    /** The sysfs latency_timer attribute of an FTDI's tty; null for a port without one. */
    private static Path latencyTimerPath(Adapter.Line line) {
        return Path.of("/sys/bus/usb-serial/devices", Path.of(line.device).getFileName().toString(), "latency_timer");
    }

    private static String latencyTimer(Adapter.Line line) throws java.io.IOException {
        Path timer = latencyTimerPath(line);
        return Files.exists(timer) ? Files.readString(timer).trim() : null;
    }

    /** {baud_base, custom_divisor, 1 when ASYNC_SPD_CUST}, read on a descriptor of the library. */
    private static int[] speedRecord(Adapter.Line line) throws Exception {
        try (GuestPort p = GuestPort.open(line.device)) {
            return UartControl.speedRecord(p.fd());
        }
    }

    /** What another program meets: stty sets 38400, and the settings it then reads (c_cflag). */
    private static int cflagAfterStty38400(String device) throws Exception {
        Process stty = new ProcessBuilder("stty", "-F", device, "38400").redirectErrorStream(true).start();
        String text = new String(stty.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
        expectEqual(0, stty.waitFor(), "stty -F " + device + " 38400: " + text);
        return Integer.parseInt(UartControl.sttySettings(device).split(":")[2], 16);
    }

    /**
     * Runs {@link EndWithoutClose} in a JVM of its own on the line and answers its output; for
     * "wait" it is ended with SIGTERM once it is ready.
     */
    private static List<String> endWithoutClose(Adapter.Line line, int rate, String end, Map<String, String> env)
            throws Exception {
        List<String> command = new ArrayList<>(List.of("/jdk/bin/java", "-Xcheck:jni", "-XX:+UseSerialGC",
                "-XX:TieredStopAtLevel=1", "-XX:-UsePerfData", "-Xshare:auto", "-Djava.library.path=/velk/lib",
                "-cp", "/velk/kvo-io.jar:/velk/kvo-io-tests.jar", "kvo.vm.EndWithoutClose", line.device,
                Integer.toString(rate), end));
        if (line.adapter == Adapter.FTDI) {
            command.add(latencyTimerPath(line).toString());
        }
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().putAll(env);
        Process child = builder.start();
        List<String> output = new ArrayList<>();
        try (BufferedReader out = new BufferedReader(new InputStreamReader(child.getInputStream(),
                StandardCharsets.UTF_8))) {
            for (String l; (l = out.readLine()) != null;) {
                output.add(l);
                if (l.startsWith("ready") && end.equals("wait")) {
                    child.toHandle().destroy();  // SIGTERM, the streams left open: the JVM runs its shutdown and exits
                }
            }
        }
        int status = child.waitFor();
        expect(!readyLines(output).isEmpty(), "the program did not get ready: " + output);
        expect(end.equals("exit") ? status == 0 : status == 143, "exit status " + status + ": " + output);
        return output;
    }
}
