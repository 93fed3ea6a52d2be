package kvo.vm;

import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * What the guest checks do to a UART beyond the library's calls, on the
 * descriptor the library opened (the test library libvelkvm): the loopback bit
 * and OUT1/OUT2, which the library has no call for, and the driver's speed
 * record. Also the far ends of the lines that end inside the guest, and the
 * guest's stty.
 */
final class UartControl {
    // Modem-line bits, as the kernel's TIOCM_* values.
    static final int OUT1 = 0x2000, OUT2 = 0x4000, LOOP = 0x8000;

    static {
        System.load(System.getProperty("velk.vm.native"));
    }

    private UartControl() {}

    /** Raises the bits of {@code raise}, lowers those of {@code lower}, in one write; answers the word read back. */
    static native int changeModemLines(int fd, int raise, int lower) throws IOException;

    static int modemLines(int fd) throws IOException {
        return changeModemLines(fd, 0, 0);
    }

    /** {baud_base, custom_divisor, 1 when the driver's speed field holds ASYNC_SPD_CUST}. */
    static native int[] speedRecord(int fd) throws IOException;

    static boolean customSpeed(int fd) throws IOException {
        return speedRecord(fd)[2] == 1;
    }

    /** The driver record's ASYNC_SPD_CUST flag on or off, with the divisor: an administrator's setserial. */
    static native void setSpeedRecord(int fd, int spdFlags, int divisor) throws IOException;

    static final int ASYNC_SPD_CUST = 0x0030;

    /** Opens the far end of a line that ends inside the guest, raw; answers its descriptor. */
    static native int openFarEnd(String path) throws IOException;

    static native void closeFarEnd(int fd);

    /** Opens a kernel text stream such as usbmon's, read with {@link #readFarEnd}. */
    static native int openStream(String path) throws IOException;

    static native void writeFarEnd(int fd, byte[] bytes) throws IOException;

    /** What the far end received within the time, at most {@code limit} bytes; empty when nothing came. */
    static native byte[] readFarEnd(int fd, int limit, int timeoutMs) throws IOException;

    static native void sendBreakFarEnd(int fd) throws IOException;

    /** The terminal settings of the device in stty's -g form (stty opens the device itself). */
    static String sttySettings(String device) throws IOException, InterruptedException {
        Process process = new ProcessBuilder("stty", "-F", device, "-g").redirectErrorStream(true).start();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
        if (process.waitFor() != 0) {
            throw new IOException("stty -F " + device + " -g failed: " + text);
        }
        return text.trim();
    }
}
