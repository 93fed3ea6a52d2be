package kvo.vm;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Runs the guest's UART tool (velk-vm-uart) on a device: changes modem-control
 * outputs that the library has no call for (loopback, OUT1, OUT2) and reads the
 * modem-line word and the driver's speed record, without the lock files, on a
 * port that the JVM holds open. Also runs the guest's stty.
 */
final class UartTool {
    // Modem-line bits, as the kernel's TIOCM_* values.
    static final int DTR = 0x002, RTS = 0x004, CTS = 0x020, CD = 0x040, RI = 0x080, DSR = 0x100, OUT1 = 0x2000,
            OUT2 = 0x4000, LOOP = 0x8000;

    final int modemLines;
    final int baudBase;
    final int customDivisor;
    final boolean customSpeed;

    private UartTool(Map<String, String> fields) {
        modemLines = Integer.decode(fields.get("tiocm"));
        baudBase = Integer.parseInt(fields.get("baud_base"));
        customDivisor = Integer.parseInt(fields.get("custom_divisor"));
        customSpeed = fields.get("spd_cust").equals("1");
    }

    /** Applies the changes ("+loop", "-out2", ...) in one write and reads the port's state back. */
    static UartTool run(String device, String... changes) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(System.getProperty("velk.vm.tool"), device));
        command.addAll(List.of(changes));
        Map<String, String> fields = new HashMap<>();
        for (String field : output(command).trim().split(" ")) {
            String[] pair = field.split("=");
            fields.put(pair[0], pair[1]);
        }
        return new UartTool(fields);
    }

    /** The terminal settings of the device in stty's -g form. */
    static String sttySettings(String device) throws IOException, InterruptedException {
        return output(List.of("stty", "-F", device, "-g")).trim();
    }

    private static String output(List<String> command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
        int status = process.waitFor();
        if (status != 0) {
            throw new IOException(String.join(" ", command) + " failed with " + status + ": " + text);
        }
        return text;
    }
}
