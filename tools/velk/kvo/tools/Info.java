package kvo.tools;

import java.io.PrintStream;
import kvo.io.VELKPort;

/** velk info DEVICE: the line as the library reads it back, the modem lines, and the UART's baud base and divisor. */
final class Info {
    private Info() {
    }

    static int run(PrintStream out, String device) {
        Device.checkUsable(device);
        OpenPort.initialise();
        // A by-name request on DSR, an input line, changes nothing on the line,
        // but leaves the device prepared: open then takes the descriptor over
        // and the library reads its speed, data bits, stop bits and parity back
        // into the port's fields. If the preparation fails, open names the cause.
        VELKPort.nativeStaticSetDSR(device, false);
        try (OpenPort opened = OpenPort.open(device)) {
            VELKPort p = opened.port;
            out.printf("%s (locked in %s by this process, %d)%n", device, LockFile.of(device), p.pid);
            out.printf("  line          %s, %d data bits, %s, %s%n", speed(p.speed), p.dataBits, stopBits(p.stopBits),
                    parity(p.nativeGetParity(p.fd)));
            out.printf("  flow control  %s%n", flowControl(p.nativeGetFlowControlMode(p.fd)));
            out.printf("  receive       VTIME %d ms, end-of-input character 0x%02x%n", p.NativegetReceiveTimeout(),
                    p.nativeGetEndOfInputChar() & 0xff);
            out.printf("  modem lines   %s%n", opened.lineStates());
            int baudBase = p.nativeGetBaudBase();
            out.printf("  UART          %s%n", baudBase > 0
                    ? "baud base " + baudBase + ", custom divisor " + p.nativeGetDivisor()
                    : "no baud base or divisor: the driver has no UART record");
        } catch (java.io.IOException e) {
            throw new VelkException(device + ": " + e.getMessage());
        }
        return 0;
    }

    private static String speed(int speed) {
        return speed >= 0 ? speed + " baud" : "a speed above 57600 baud";
    }

    private static String stopBits(int code) {
        return code == 2 ? "2 stop bits" : "1 stop bit";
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
