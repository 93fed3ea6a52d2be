package kvo.remote;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

import kvo.io.VELKPort;
import kvo.sim.Deadline;
import kvo.sim.FileTrees;
import kvo.sim.Monitor;
import kvo.sim.Pty;
import kvo.sim.Stty;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * A port on another machine, as users of a port server reach it: ser2net
 * serves one end of a pty pair (the instrument's line; the test plays the
 * instrument on the other end) on a free port of the machine's loopback, and
 * socat makes a local tty of it, /dev/ttyNET0 in the test's private /dev.
 * Both programs are Debian's; the library opens, sets, reads with events,
 * writes and closes that tty like any other. What socat forwards is bytes
 * only: the line settings made here stay on the local pty.
 */
class RemotePortTest {
    private static final String NET_TTY = "/dev/ttyNET0";
    private static final long PATIENCE_MS = Monitor.PATIENCE_MS;

    private Path scratch;
    private Pty instrument;
    private Process server;
    private Process client;

    @BeforeEach
    void serveAndConnect() throws Exception {
        scratch = Files.createTempDirectory("velk-remote");
        instrument = Pty.open(null);
        int port = freeLoopbackPort();
        Path config = scratch.resolve("ser2net.yaml");
        Files.writeString(config, "connection: &instrument\n"
                + "  accepter: tcp,127.0.0.1," + port + "\n"
                + "  connector: serialdev," + instrument.slavePath() + ",9600n81,local\n"
                + "  options:\n"
                + "    kickolduser: true\n");
        String ser2net = System.getenv().getOrDefault("VELK_SER2NET", "/usr/sbin/ser2net");
        server = start(scratch.resolve("ser2net.log"), ser2net, "-n", "-d", "-c", config.toString(),
                "-P", scratch.resolve("ser2net.pid").toString());
        awaitState(() -> listening(port), "ser2net listening on 127.0.0.1:" + port, server);
        client = start(scratch.resolve("socat.log"), "socat", "-d", "-d",
                "pty,raw,echo=0,link=" + NET_TTY, "tcp:127.0.0.1:" + port);
        awaitState(() -> Files.exists(Path.of(NET_TTY)) && holds(server, instrument.slavePath()),
                "socat's " + NET_TTY + " connected and ser2net holding " + instrument.slavePath(), client);
    }

    @AfterEach
    void stop() throws Exception {
        for (Process p : new Process[] {client, server}) {
            if (p != null) {
                p.destroy();
                if (!p.waitFor(PATIENCE_MS, TimeUnit.MILLISECONDS)) {
                    p.destroyForcibly().waitFor();
                }
            }
        }
        if (instrument != null) {
            instrument.close();
        }
        for (String log : List.of("ser2net.log", "socat.log")) {
            Path file = scratch.resolve(log);
            if (Files.exists(file)) {
                System.out.println("--- " + log + "\n" + Files.readString(file));
            }
        }
        FileTrees.remove(scratch);
    }

    @Test
    void everyByteValueCrossesTheServedPortBothWaysWithItsEvents() throws Exception {
        VELKPort.Initialize();
        VELKPort port = new VELKPort();
        port.fd = port.open(NET_TTY);
        assertTrue(port.fd > 0);
        assertTrue(Files.exists(Path.of("/var/lock/LCK..ttyNET0")), "open took the lock of ttyNET0");
        assertFalse(port.nativeSetSerialPortParams(115200, 8, 1, 0), "the setter answers false for success");
        assertTrue(Stty.run(NET_TTY).startsWith("speed 115200 baud"), "the local tty runs at 115200");
        assertTrue(Stty.run(instrument.slavePath()).startsWith("speed 9600 baud"),
                "the served line keeps ser2net's 9600: no setting crosses socat");

        Monitor monitor = Monitor.start(port);
        monitor.enable(VELKPort.DATA_AVAILABLE, true);
        byte[] all = new byte[256];
        for (int i = 0; i < all.length; i++) {
            all[i] = (byte) i;
        }
        instrument.write(all);
        monitor.awaitType(VELKPort.DATA_AVAILABLE, 1);
        port.timeout = 200;
        byte[] received = readAll(port, all.length);
        assertArrayEquals(all, received, "the instrument's 256 byte values as the library read them");

        port.writeArray(all, 0, all.length, false);
        assertArrayEquals(all, instrument.readFully(all.length, (int) PATIENCE_MS),
                "the library's 256 byte values as the instrument read them");

        monitor.close(NET_TTY);
        assertNull(monitor.loopFailure());
        assertFalse(Files.exists(Path.of("/var/lock/LCK..ttyNET0")), "close removed the lock of ttyNET0");
    }

    /** Reads until count bytes came, each read under the port's timeout; fails after PATIENCE_MS. */
    private static byte[] readAll(VELKPort port, int count) throws IOException {
        byte[] buffer = new byte[count];
        int got = 0;
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (got < count && deadline.pending()) {
            got += port.readArray(buffer, got, count - got);
        }
        return Arrays.copyOf(buffer, got);
    }

    private static int freeLoopbackPort() throws IOException {
        try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            return probe.getLocalPort();
        }
    }

    private Process start(Path log, String... command) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile());
        builder.environment().remove("LD_PRELOAD");  // the JVM's preloads are for its own architecture
        return builder.start();
    }

    private interface State {
        boolean reached() throws IOException;
    }

    private void awaitState(State state, String what, Process program) throws Exception {
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        while (!state.reached()) {
            assertTrue(program.isAlive(), () -> "waiting for " + what + ": the program ended with status "
                    + program.exitValue());
            assertTrue(deadline.pending(), "waited " + PATIENCE_MS + " ms in vain for " + what);
            Thread.sleep(10);
        }
    }

    /** A TCP socket in state LISTEN on 127.0.0.1:port (/proc/net/tcp: "0100007F:PORT", state 0A). */
    private static boolean listening(int port) throws IOException {
        String local = String.format("0100007F:%04X", port);
        for (String line : Files.readAllLines(Path.of("/proc/net/tcp"))) {
            String[] f = line.trim().split("\\s+");
            if (f.length > 3 && f[1].equals(local) && f[3].equals("0A")) {
                return true;
            }
        }
        return false;
    }

    /** The program has the file open. */
    private static boolean holds(Process program, String file) throws IOException {
        try (var fds = Files.list(Path.of("/proc", Long.toString(program.pid()), "fd"))) {
            return fds.anyMatch(fd -> {
                try {
                    return Files.readSymbolicLink(fd).toString().equals(file);
                } catch (IOException gone) {
                    return false;
                }
            });
        } catch (java.nio.file.NoSuchFileException gone) {
            return false;
        }
    }
}
