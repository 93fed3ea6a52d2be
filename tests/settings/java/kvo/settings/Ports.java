package kvo.settings;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.OpenPort;

/** Small helpers the settings, by-name and driver tests share. */
public final class Ports {
    // c_cflag bits of Linux termios, as the tests read them back from the simulated UART.
    public static final int CBAUD = 0x100f, CSIZE = 0x30, CS5 = 0x00, CS6 = 0x10, CS7 = 0x20, CS8 = 0x30,
            CSTOPB = 0x40, PARENB = 0x100, PARODD = 0x200;
    public static final int B0 = 0, B38400 = 0xf, B9600 = 0xd, BOTHER = 0x1000;
    /** The driver record's speed field, and its custom-divisor value. */
    public static final int ASYNC_SPD_MASK = 0x1030, ASYNC_SPD_CUST = 0x0030;

    private Ports() {}

    static {
        VELKPort.Initialize();
    }

    /** A port object holding a descriptor number that is not open. */
    public static VELKPort withClosedDescriptor() {
        VELKPort port = new VELKPort();
        port.fd = 4000;
        return port;
    }

    /** Takes over and closes whatever a by-name setter left recorded for path. */
    public static void discardPrepared(String path) {
        try {
            OpenPort.port(path).nativeClose(path);
        } catch (PortInUseException e) {
            // nothing recorded, and the device is gone
        }
    }

    public static Path lockFile(String devicePath) {
        return Paths.get("/var/lock", "LCK.." + Paths.get(devicePath).getFileName());
    }

    /** Locks devicePath for another living process (this JVM's parent). */
    public static void lockForOtherProcess(String devicePath) throws IOException {
        long other = ProcessHandle.current().parent().orElseThrow().pid();
        Files.write(lockFile(devicePath), String.format("%10d\n", other).getBytes(StandardCharsets.US_ASCII));
    }

    /** Runs stty on path with arguments and answers its output: a second, independent view of the line. */
    public static String stty(String path, String... arguments) throws IOException, InterruptedException {
        return kvo.sim.Stty.run(path, arguments);
    }

    /** True when stty's listing shows the flag set (as "ixon", not "-ixon"). */
    public static boolean sttyFlag(String listing, String flag) {
        for (String word : listing.split("[\\s;]+")) {
            if (word.equals(flag)) {
                return true;
            }
            if (word.equals("-" + flag)) {
                return false;
            }
        }
        throw new AssertionError("stty does not list " + flag + ": " + listing);
    }
}
