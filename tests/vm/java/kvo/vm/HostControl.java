package kvo.vm;

import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The guest's side of the control line (ttyS3) to the host peer, which holds
 * the host ends of ttyS1 ("line1") and of the FTDI ("ftdi"), and QEMU's
 * monitor and trace. One request, one answer.
 */
final class HostControl {
    private static final String CONTROL_LINE = "/dev/ttyS3";
    private static InputStream in;
    private static OutputStream out;

    private HostControl() {}

    /** Writes the bytes into the line from the host side. */
    static void send(String line, byte[] bytes) throws IOException {
        request("send " + line + " " + Hex.encode(bytes));
    }

    /** The first {@code count} bytes that the host received from the line, or fewer if the wait ran out. */
    static byte[] expect(String line, int count, int timeoutMs) throws IOException {
        return Hex.decode(request("expect " + line + " " + count + " " + timeoutMs));
    }

    /** Forgets what the host received from the line so far. */
    static void discard(String line) throws IOException {
        request("discard " + line);
    }

    /** Injects a break into the line's receiver. */
    static void injectBreak(String line) throws IOException {
        request("break " + line);
    }

    /** Takes the FTDI off the bus, as a cable pull. */
    static void unplugFtdi() throws IOException {
        request("unplug");
    }

    /** Puts the FTDI back on the bus. */
    static void replugFtdi() throws IOException {
        request("replug");
    }

    /** Starts a new stretch of QEMU's UART trace. */
    static void markTrace() throws IOException {
        request("mark");
    }

    /** Turns tracing of the UARTs' register writes on or off (line parameters are always traced). */
    static void watchRegisterWrites(boolean on) throws IOException {
        request("watch-writes " + (on ? 1 : 0));
    }

    /** The UART trace entries since the mark, oldest first. */
    static List<UartTrace> traceSinceMark() throws IOException {
        String answer = request("trace");
        List<UartTrace> entries = new ArrayList<>();
        for (String entry : answer.isEmpty() ? new String[0] : answer.split(";")) {
            entries.add(UartTrace.parse(entry));
        }
        return entries;
    }

    /** The line parameters the guest programmed into a 16550 last since the mark; null if none. */
    static UartTrace lastParameters() throws IOException {
        return lastParameters("uart");
    }

    /** The line parameters the guest gave the device ("uart" or "ftdi") last since the mark; null if none. */
    static UartTrace lastParameters(String device) throws IOException {
        UartTrace last = null;
        for (UartTrace entry : traceSinceMark()) {
            if (entry.isParameters() && entry.device.equals(device)) {
                last = entry;
            }
        }
        return last;
    }

    private static synchronized String request(String request) throws IOException {
        if (out == null) {
            out = new FileOutputStream(CONTROL_LINE);
            in = new FileInputStream(CONTROL_LINE);
        }
        out.write((request + "\n").getBytes(StandardCharsets.US_ASCII));
        out.flush();
        String answer = readLine();
        if (!answer.startsWith("ok")) {
            throw new IOException("host peer refused \"" + request.split(" ")[0] + "\": " + answer);
        }
        return answer.substring(2).trim();
    }

    private static String readLine() throws IOException {
        byte[] line = new byte[256];
        int length = 0;
        for (int b; (b = in.read()) != '\n';) {
            if (b < 0) {
                throw new IOException("control line closed");
            }
            if (length == line.length) {
                line = Arrays.copyOf(line, 2 * length);
            }
            line[length++] = (byte) b;
        }
        return new String(line, 0, length, StandardCharsets.US_ASCII);
    }
}
