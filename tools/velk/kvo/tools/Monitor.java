package kvo.tools;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.time.LocalTime;
import java.time.format.DateTimeFormatter;
import kvo.io.VELKPort;

/**
 * velk monitor [--trace] DEVICE [SPEED]: every event of a real port, with a
 * timestamp and the modem lines, until interrupted; Ctrl-C closes the port,
 * which removes its lock file. With --trace the library's trace lines go to
 * standard error beside the events: the launcher sets VELK_TRACE=1 (unless
 * VELK_TRACE is set already), which the library reads when it is loaded.
 * A port that goes away (unplugged, hung up) ends it with a line that says so.
 */
final class Monitor {
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");
    private static final int READ_MS = 50;
    private static final long WATCH_MS = 200;

    private final PrintStream out;
    private final OpenPort port;

    private Monitor(PrintStream out, OpenPort port) {
        this.out = out;
        this.port = port;
    }

    static int run(PrintStream out, String device, int speed, boolean trace) throws InterruptedException {
        String traceLevel = System.getenv("VELK_TRACE");
        if (trace && !("1".equals(traceLevel) || "2".equals(traceLevel))) {
            throw new VelkException("--trace needs VELK_TRACE=1 or 2 in the JVM's environment (the velk launcher sets it)");
        }
        Device.checkUsable(device);
        OpenPort port = OpenPort.open(device);
        if (port.port.nativeSetSerialPortParams(speed, 8, 1, 0)) {
            port.close();
            throw new VelkException(device + ": " + speed + " baud cannot be set");
        }
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            port.close();
            out.printf("%s  closed %s, lock file removed%n", now(), device);
        }, "velk-monitor-close"));
        out.printf("monitoring %s at %d baud, 8 data bits, no parity, 1 stop bit; Ctrl-C stops%n", device, speed);
        if (trace) {
            out.printf("the library's trace (VELK_TRACE=%s) goes to standard error%n", traceLevel);
        }
        out.printf("%s  lines %s%n", now(), port.lineStates());
        Monitor monitor = new Monitor(out, port);
        port.startMonitor(monitor::onEvent);
        port.enable(VELKPort.DATA_AVAILABLE, true);
        while (port.monitorRunning()) {
            if (monitor.portGone()) {
                out.printf("%s  %s is gone: the adapter was unplugged or the far end hung up%n", now(), device);
                port.close();
                throw new VelkException(device + " is gone (unplugged, or its far end hung up); plug it in again and"
                        + " run velk ports to see its name");
            }
            Thread.sleep(WATCH_MS);
        }
        throw new VelkException("the event monitor of " + device + " stopped");
    }

    /**
     * A tty whose adapter was pulled out, or whose far end hung up, stays
     * readable and reads 0 bytes, as a silent line may; but every request on
     * it fails with EIO.
     */
    private boolean portGone() {
        try {
            port.port.nativeavailable();
            return false;
        } catch (IOException e) {
            return String.valueOf(e.getMessage()).startsWith("Input/output error");
        }
    }

    /** Runs on the monitor thread, which may call the port's native methods. */
    private void onEvent(int type, boolean state) {
        StringBuilder line = new StringBuilder(now()).append("  ").append(OpenPort.eventName(type));
        if (type >= VELKPort.CTS && type <= VELKPort.CD) {
            line.append(state ? " on" : " off");
        }
        if (type == VELKPort.DATA_AVAILABLE) {
            line.append(": ").append(received());
        }
        out.println(line.append("  lines ").append(port.lineStates()));
    }

    private String received() {
        try {
            byte[] bytes = port.read(Math.max(1, port.port.nativeavailable()), READ_MS);
            StringBuilder shown = new StringBuilder().append(bytes.length).append(" bytes");
            for (byte b : bytes) {
                shown.append(String.format(" %02x", b & 0xff));
            }
            return shown.append("  \"").append(printable(bytes)).append('"').toString();
        } catch (IOException e) {
            return "read failed: " + e.getMessage();
        }
    }

    private static String printable(byte[] bytes) {
        String text = new String(bytes, StandardCharsets.ISO_8859_1);
        return text.replaceAll("[^\\x20-\\x7e]", ".");
    }

    private static String now() {
        return LocalTime.now().format(CLOCK);
    }
}
