package kvo.sim;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.bridge.BridgeProbe;

/**
 * The program a {@link ChildJvm} runs. Prints its findings on standard
 * error, as "key=value" lines, so that standard output holds only what the
 * library writes there; exits 0 unless a step failed.
 */
public final class ChildMain {
    private ChildMain() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "load" -> load();
            case "sigio" -> sigio();
            case "sigio-handler" -> sigioHandler(args[1]);
            case "sigio-uninitialized" -> sigioUninitialized(args[1], args[2]);
            case "open" -> open(args[1], args.length > 2 && args[2].equals("hold"));
            case "trace" -> trace(args[1]);
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    /** Both classes load the library; a second load of it is no load. */
    private static void load() throws ClassNotFoundException {
        Class.forName("kvo.io.VELKPort");
        Class.forName("kvo.io.VELKCommDriver");
        System.loadLibrary(VELKPort.LIBRARY);
    }

    private static void sigio() {
        report("before", sigioState());
        VELKPort.Initialize();
        report("after", sigioState());
        VELKPort.Initialize();
        report("again", sigioState());
    }

    /** A handler the program installed stays, and an open port raises SIGIO when bytes arrive. */
    private static void sigioHandler(String link) throws Exception {
        BridgeProbe.installSigioCounter();
        report("before", sigioState());
        VELKPort.Initialize();
        report("after", sigioState());
        try (Pty pty = Pty.open(link)) {
            VELKPort port = new VELKPort();
            port.fd = port.open(pty.path());
            long end = System.nanoTime() + 30_000_000_000L;
            while (BridgeProbe.sigioCount() == 0 && System.nanoTime() < end) {
                pty.write(new byte[] {'x'});
                Thread.sleep(50);
            }
            port.nativeClose(pty.path());
        }
        report("raised", BridgeProbe.sigioCount() > 0);
    }

    /**
     * Without Initialize, a port set up by name ("by-name") or by open
     * ("open") is sent a byte from the far end, which raises SIGIO; the
     * process must live on to read it.
     */
    private static void sigioUninitialized(String link, String how) throws Exception {
        report("before", sigioState());
        try (Pty pty = Pty.open(link)) {
            VELKPort port = new VELKPort();
            if (how.equals("by-name")) {
                report("prepared", VELKPort.nativeStaticSetRTS(pty.path(), true));
            } else {
                port.fd = port.open(pty.path());
            }
            report("set-up", sigioState());
            pty.write(new byte[] {'x'});
            if (how.equals("by-name")) {
                port.fd = port.open(pty.path());
            }
            port.timeout = 30_000;
            byte[] got = new byte[1];
            report("read", port.readArray(got, 0, 1) == 1 ? (char) got[0] : "nothing");
            port.nativeClose(pty.path());
        }
    }

    /** Opens a port; when holding, keeps it until standard input ends. */
    private static void open(String path, boolean hold) throws IOException {
        VELKPort.Initialize();
        VELKPort port = new VELKPort();
        try {
            port.fd = port.open(path);
        } catch (PortInUseException e) {
            report("refused", e.getMessage());
            return;
        }
        System.err.println("opened=" + port.fd);
        System.err.flush();
        if (hold) {
            System.in.readAllBytes();
        }
        port.nativeClose(path);
    }

    /**
     * Calls that pass texts to the trace channels: a text composed with a
     * number, a constant text (report), and a drain (report_verbose).
     */
    private static void trace(String link) throws Exception {
        VELKPort.Initialize();
        new kvo.io.VELKCommDriver().registerKnownPorts(99);
        try (Pty pty = Pty.open(link)) {
            VELKPort port = new VELKPort();
            port.fd = port.open(pty.path());
            port.getInputBufferSize();
            port.nativeDrain(false);
            port.nativeClose(pty.path());
        }
        report("done", true);
    }

    /** "ignored" and "caught" of SIGIO (29) in the masks of /proc/self/status. */
    private static String sigioState() {
        try {
            long ignored = 0, caught = 0;
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith("SigIgn:")) {
                    ignored = Long.parseUnsignedLong(line.substring(7).trim(), 16);
                } else if (line.startsWith("SigCgt:")) {
                    caught = Long.parseUnsignedLong(line.substring(7).trim(), 16);
                }
            }
            long bit = 1L << (29 - 1);
            return (ignored & bit) != 0 ? "ignored" : (caught & bit) != 0 ? "caught" : "default";
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    private static void report(String key, Object value) {
        System.err.println(key + "=" + value);
        System.err.flush();
    }
}
