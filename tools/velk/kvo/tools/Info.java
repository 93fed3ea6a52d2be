package kvo.tools;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Path;
import kvo.io.VELKPort;

/**
 * velk info [--force] DEVICE: the line as it was found, the modem lines, and
 * the UART's baud base and divisor. The port is left as it was found: the
 * library's open puts the line into its raw 9600 baud state, so the
 * terminal settings taken just before it (stty -g) are put back at once,
 * read, and put back again before closing, with the modem lines as the open
 * left them. A system console is opened only with --force: its settings
 * are the kernel's and a login's, and the probe would disturb them.
 */
final class Info {
    private Info() {
    }

    static int run(PrintStream out, String device, boolean force) {
        Device.checkUsable(device);
        Path terminal = Path.of(device);
        if (!force && Ports.isConsole(terminal)) {
            throw new VelkException(device + " is a system console: not opened, since the kernel and a login use"
                    + " its settings (velk info --force opens it)");
        }
        OpenPort.initialise();
        String found = stty(device, () -> Stty.save(terminal));
        try (OpenPort opened = OpenPort.open(device)) {
            VELKPort p = opened.port;
            restore(device, terminal, found);
            boolean dtr = p.isDTR();
            boolean rts = p.isRTS();
            try {
                report(out, opened, stty(device, () -> Stty.read(terminal)));
            } finally {
                if (p.isDTR() != dtr) {
                    p.setDTR(dtr);
                }
                if (p.isRTS() != rts) {
                    p.setRTS(rts);
                }
                restore(device, terminal, found);
            }
        }
        return 0;
    }

    private static void report(PrintStream out, OpenPort opened, Stty line) {
        VELKPort p = opened.port;
        out.printf("%s (locked in %s by this process, %d)%n", opened.device, LockFile.of(opened.device), p.pid);
        out.printf("  line          %d baud, %d data bits, %s, %s%n", line.speed(), line.dataBits(),
                line.has("cstopb") ? "2 stop bits" : "1 stop bit", parity(p.nativeGetParity(p.fd)));
        out.printf("  flow control  %s%n", flowControl(p.nativeGetFlowControlMode(p.fd)));
        try {
            out.printf("  receive       VTIME %d ms, end-of-input character 0x%02x%n", p.NativegetReceiveTimeout(),
                    p.nativeGetEndOfInputChar() & 0xff);
        } catch (IOException e) {
            throw new VelkException(opened.device + ": the receive settings cannot be read");
        }
        out.printf("  modem lines   %s%n", opened.lineStates());
        int baudBase = p.nativeGetBaudBase();
        out.printf("  UART          %s%n", baudBase > 0
                ? "baud base " + baudBase + ", custom divisor " + p.nativeGetDivisor()
                : "no baud base or divisor: the driver has no UART record");
    }

    /** A step of stty on the device; a failure is velk's one line. */
    private interface SttyStep<T> {
        T run() throws IOException, InterruptedException;
    }

    private static void restore(String device, Path terminal, String found) {
        stty(device, () -> {
            Stty.restore(terminal, found);
            return null;
        });
    }

    private static <T> T stty(String device, SttyStep<T> step) {
        try {
            return step.run();
        } catch (IOException e) {
            throw new VelkException(device + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new VelkException(device + ": interrupted");
        }
    }

    static String parity(int code) {
        switch (code) {
            case 0: return "no parity";
            case 1: return "odd parity";
            case 2: return "even parity";
            default: return "parity unreadable";
        }
    }

    private static String flowControl(int mode) {
        if (mode < 0) {
            return "unreadable";
        }
        StringBuilder modes = new StringBuilder();
        if ((mode & 3) != 0) {
            modes.append("RTS/CTS ");
        }
        if ((mode & 4) != 0) {
            modes.append("XON/XOFF in ");
        }
        if ((mode & 8) != 0) {
            modes.append("XON/XOFF out ");
        }
        return modes.length() == 0 ? "none" : modes.toString().strip();
    }
}
