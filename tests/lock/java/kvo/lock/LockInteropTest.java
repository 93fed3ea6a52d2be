package kvo.lock;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.LongFunction;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.ExpectedTexts;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.Namespace;
import kvo.sim.Ports;
import kvo.sim.ChildJvm;

/**
 * Lock files shared with other programs of the same convention: Debian's cu
 * (Taylor UUCP) and minicom. Each refuses a device the other holds, and
 * each clears a lock whose owner has died.
 */
class LockInteropTest {
    private static final String DEVICE = "/dev/ttyUSB0";
    private static final long PID = ProcessHandle.current().pid();
    private static final long WAIT_SECONDS = 30;

    private Pty pty;
    private Path home;

    @BeforeAll
    static void shareTheLockDir() throws Exception {
        Namespace.requirePrivate();
        for (String tool : List.of("cu", "minicom", "script", "/usr/bin/python3")) {
            Namespace.run("sh", "-c", "command -v " + tool);
        }
        // Started as root, cu works as the user uucp: the lock directory must
        // be writable for it, as on a system where it belongs to group uucp.
        Files.setPosixFilePermissions(Namespace.LOCKDIR.toRealPath(), PosixFilePermissions.fromString("rwxrwxrwx"));
        VELKPort.Initialize();
    }

    @AfterAll
    static void restoreTheLockDir() throws Exception {
        Files.setPosixFilePermissions(Namespace.LOCKDIR.toRealPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    @BeforeEach
    void link() throws Exception {
        Namespace.clearLockDir();
        pty = Pty.open(DEVICE);
        Files.setPosixFilePermissions(Path.of(pty.slavePath()), PosixFilePermissions.fromString("rw-rw-rw-"));
        home = Files.createTempDirectory("velk-minicom");
    }

    @AfterEach
    void unlink() throws Exception {
        pty.close();
        Namespace.clearLockDir();
        Files.deleteIfExists(home);
    }

    /** A program under test, its output collected; ended with its descendants. */
    private static final class Tool implements AutoCloseable {
        final Process process;
        private final StringBuffer output = new StringBuffer();
        private final Thread reader;

        Tool(ProcessBuilder builder) throws IOException {
            process = builder.redirectErrorStream(true).start();
            reader = new Thread(() -> {
                byte[] buffer = new byte[4096];
                try (InputStream in = process.getInputStream()) {
                    for (int n; (n = in.read(buffer)) > 0;) {
                        output.append(new String(buffer, 0, n, StandardCharsets.ISO_8859_1));
                    }
                } catch (IOException e) {
                    output.append("[read failed: ").append(e).append(']');
                }
            });
            reader.setDaemon(true);
            reader.start();
        }

        String output() {
            return output.toString();
        }

        void awaitOutput(String text) throws InterruptedException {
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
            while (!output().contains(text)) {
                assertTrue(System.nanoTime() < end, "no \"" + text + "\" in: " + output());
                Thread.sleep(20);
            }
        }

        /**
         * Closes standard input (the programs end on its end) and waits for
         * the end and for the end of its output: the reader may still be
         * taking the last lines from the pipe when the process has gone.
         */
        int finish() throws IOException, InterruptedException {
            process.getOutputStream().close();
            assertTrue(process.waitFor(WAIT_SECONDS, TimeUnit.SECONDS), "did not end: " + output());
            reader.join(TimeUnit.SECONDS.toMillis(WAIT_SECONDS));
            assertFalse(reader.isAlive(), "its output did not end: " + output());
            return process.exitValue();
        }

        /** SIGKILL to pid (the tool or one of its descendants), so that its lock stays behind with a dead owner. */
        void kill(long pid) throws InterruptedException {
            List<ProcessHandle> family = process.descendants().toList();
            ProcessHandle target = pid == process.pid() ? process.toHandle()
                    : family.stream().filter(h -> h.pid() == pid).findFirst().orElseThrow();
            target.destroyForcibly();
            // Reaped, not only ended: every lock check (kill with signal 0) counts
            // an owner as alive until its parent has reaped it, so the rest of the
            // family, that parent among them, goes only after that.
            awaitReaped(target);
            family.forEach(ProcessHandle::destroyForcibly);
        }

        private void awaitReaped(ProcessHandle h) throws InterruptedException {
            if (h.pid() == process.pid()) {
                awaitEnd(h);  // waitFor reaps the tool's own process
                return;
            }
            Path entry = Path.of("/proc", Long.toString(h.pid()));
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
            while (Files.exists(entry)) {
                assertTrue(System.nanoTime() < end, "process " + h.pid() + " was not reaped");
                Thread.sleep(20);
            }
        }

        /** Ends the tool and every descendant it still has. */
        @Override
        public void close() throws InterruptedException {
            List<ProcessHandle> family = process.descendants().toList();
            process.destroyForcibly();
            family.forEach(ProcessHandle::destroyForcibly);
            awaitEnd(process.toHandle());
            for (ProcessHandle h : family) {
                awaitEnd(h);
            }
        }

        /** Polls: a wait on onExit() of a handle to the reaped child was seen to hang past its timeout. */
        private void awaitEnd(ProcessHandle h) throws InterruptedException {
            if (h.pid() == process.pid()) {
                assertTrue(process.waitFor(WAIT_SECONDS, TimeUnit.SECONDS), "did not end: " + output());
                return;
            }
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
            while (!ended(h)) {
                assertTrue(System.nanoTime() < end, "process " + h.pid() + " did not end");
                Thread.sleep(20);
            }
        }

        /**
         * A descendant has ended once it is gone or a zombie: ProcessHandle
         * counts a zombie as alive, and reaping it is up to its parent, or
         * to whatever process adopts the orphans where the test runs (which
         * need not reap them soon, or at all).
         */
        private static boolean ended(ProcessHandle h) {
            if (!h.isAlive()) {
                return true;
            }
            try {
                String stat = Files.readString(Path.of("/proc", Long.toString(h.pid()), "stat"));
                return stat.charAt(stat.lastIndexOf(')') + 2) == 'Z';
            } catch (IOException e) {
                return true;
            }
        }
    }

    /**
     * The tools run in an environment of the test's own, not the caller's
     * login: the C locale (their messages are matched in English), a home
     * of their own (no ~/.minirc.dfl of the caller), a known terminal type
     * and shell (script runs its command through $SHELL), and no MINICOM
     * options.
     */
    private ProcessBuilder tool(String... command) {
        ProcessBuilder builder = Namespace.program(command);
        Map<String, String> environment = builder.environment();
        String path = environment.get("PATH");
        environment.clear();
        environment.putAll(Map.of("PATH", path, "HOME", home.toString(), "TERM", "vt100", "SHELL", "/bin/sh",
                "LC_ALL", "C"));
        return builder;
    }

    private Tool cu(String device) throws IOException {
        return new Tool(tool("cu", "-l", device, "-s", "9600"));
    }

    /**
     * pyserial (Debian's, for the system's python3) with exclusive=True, which takes flock(LOCK_EX | LOCK_NB) on
     * the device and no lock file; it says "open" once it holds the device,
     * or prints its error and ends, and holds the device until its input ends.
     */
    private Tool pyserial() throws IOException {
        return new Tool(tool("/usr/bin/python3", "-c", "import serial, sys\n"
                + "try:\n    port = serial.Serial('" + DEVICE + "', exclusive=True)\n"
                + "except Exception as e:\n    print('refused:', e, flush=True); sys.exit(1)\n"
                + "print('open', flush=True)\nsys.stdin.read()\n"));
    }

    /**
     * minicom on a terminal of its own (script's pty), of a fixed size: with
     * a pipe for standard input script cannot copy a size from the caller's
     * terminal, and leaves 0 rows by 0 columns.
     */
    private Tool minicom() throws IOException {
        return new Tool(tool("script", "-qfc", "stty rows 24 cols 80; exec minicom -D " + DEVICE, "/dev/null"));
    }

    /**
     * The other programs of the lock-file convention, on DEVICE: what each
     * says when it finds the device locked and when it clears a stale lock,
     * the status it then ends with (null: its terminal's, not its own), and
     * whether it ends when its input ends.
     */
    enum Peer {
        CU("cu", "Line in use", 1, dead -> "Stale lock /var/lock/LCK..ttyUSB0 held by process " + dead, true),
        MINICOM("minicom", "Device " + DEVICE + " is locked.", null, dead -> "Lockfile is stale. Overriding it..",
                false);

        final String program;
        final String refusal;
        final Integer refusedStatus;
        final LongFunction<String> staleLockCleared;
        final boolean endsWithItsInput;

        Peer(String program, String refusal, Integer refusedStatus, LongFunction<String> staleLockCleared,
                boolean endsWithItsInput) {
            this.program = program;
            this.refusal = refusal;
            this.refusedStatus = refusedStatus;
            this.staleLockCleared = staleLockCleared;
            this.endsWithItsInput = endsWithItsInput;
        }

        @Override
        public String toString() {
            return program;
        }
    }

    private Tool start(Peer peer) throws IOException {
        return peer == Peer.CU ? cu(DEVICE) : minicom();
    }

    /** The lock text of device, or null while there is no lock file. */
    private static String readLockIfThere(String device) throws IOException {
        try {
            return Namespace.readLock(device);
        } catch (NoSuchFileException gone) {
            return null;
        }
    }

    /** The pid in device's lock file, once one of tool's processes wrote it. */
    private static long awaitLockBy(Tool tool, String device) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (true) {
            // The tool may remove a stale lock and make its own meanwhile.
            String text = readLockIfThere(device);
            if (text != null && text.endsWith("\n")) {
                long owner = Long.parseLong(text.trim().split("\\s+")[0]);
                if (owner == tool.process.pid() || tool.process.descendants().anyMatch(h -> h.pid() == owner)) {
                    return owner;
                }
            }
            assertTrue(System.nanoTime() < end, "no lock by the tool: " + tool.output());
            Thread.sleep(20);
        }
    }

    /** The pid in DEVICE's lock, once the peer's own process wrote it (minicom's runs under script and sh). */
    private static long awaitLockOf(Peer peer, Tool tool) throws Exception {
        long owner = awaitLockBy(tool, DEVICE);
        assertEquals(peer.program, Files.readString(Path.of("/proc", Long.toString(owner), "comm")).trim(),
                "the lock's owner");
        return owner;
    }

    private static String refusal() {
        return assertThrows(PortInUseException.class, () -> new VELKPort().open(DEVICE)).getMessage();
    }

    /** open after the owner died: the stale lock goes with a warning, the new one is ours. */
    private static void openClearingStaleLock() throws Exception {
        VELKPort port = new VELKPort();
        String err = OpenPort.openedWithItsStderr(port, DEVICE);
        assertEquals(ExpectedTexts.of("stale_lock_removed", "path", Ports.lockFile(DEVICE)), err);
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
        assertFalse(Files.exists(Ports.lockFile(DEVICE)));
    }

    /** A child JVM opens the device and is killed: its lock stays with a dead owner. */
    private static long staleLibraryLock() throws Exception {
        try (ChildJvm holder = ChildJvm.start("open", DEVICE, "hold")) {
            holder.awaitReport("opened=");
            holder.kill();
            assertEquals(Namespace.lockText(holder.pid()), Namespace.readLock(DEVICE));
            return holder.pid();
        }
    }

    @ParameterizedTest(name = "{0}")
    @EnumSource(Peer.class)
    void thePeerHoldsTheDeviceAndItsStaleLockIsCleared(Peer peer) throws Exception {
        try (Tool tool = start(peer)) {
            long owner = awaitLockOf(peer, tool);
            assertEquals(ExpectedTexts.of("exception", "error", "File exists", "operation", "open"), refusal());
            assertEquals(Namespace.lockText(owner), Namespace.readLock(DEVICE));

            tool.kill(owner);
            openClearingStaleLock();
        }
    }

    @ParameterizedTest(name = "{0}")
    @EnumSource(Peer.class)
    void thePeerRefusesADeviceTheLibraryHolds(Peer peer) throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(DEVICE);
        try (Tool tool = start(peer)) {
            tool.awaitOutput(peer.refusal);
            int status = tool.finish();
            if (peer.refusedStatus != null) {
                assertEquals(peer.refusedStatus, status, tool.output());
            }
        }
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
    }

    @ParameterizedTest(name = "{0}")
    @EnumSource(Peer.class)
    void thePeerClearsAStaleLockOfTheLibrary(Peer peer) throws Exception {
        long dead = staleLibraryLock();
        try (Tool tool = start(peer)) {
            assertNotEquals(dead, awaitLockOf(peer, tool));
            tool.awaitOutput(peer.staleLockCleared.apply(dead));
            if (peer.endsWithItsInput) {
                assertEquals(0, tool.finish());
                assertFalse(Files.exists(Ports.lockFile(DEVICE)), "its lock outlived it");
            }
        }
    }

    @Test
    void pyserialHoldingTheDeviceWithFlockIsRespected() throws Exception {
        try (Tool python = pyserial()) {
            python.awaitOutput("open");
            assertEquals(ExpectedTexts.of("device_flocked"), refusal());
            assertEquals(List.of(), Namespace.lockDirEntries(), "the refused open left a lock file");
            assertEquals(0, python.finish());
        }
        VELKPort port = new VELKPort();
        port.fd = port.open(DEVICE);
        try (Tool python = pyserial()) {
            assertEquals(1, python.finish());
            assertTrue(python.output().contains("refused:"), python.output());
        }
        port.nativeClose(DEVICE);
    }

    /**
     * A stable name (a link in /dev/serial/by-id) and the device's own name
     * are one device: opening by the link locks both names, so cu on the
     * kernel name finds the device in use; and a device cu holds by its
     * kernel name is refused by its link.
     */
    @Test
    void aStableNameAndTheKernelNameLockOneDevice() throws Exception {
        Path kernel = Path.of("/dev/ttyV0");
        Path byId = Path.of("/dev/serial/by-id/usb-ACME_Meter_1234-if00-port0");
        Files.createFile(kernel);
        Namespace.run("mount", "--bind", pty.slavePath(), kernel.toString());
        Files.createDirectories(byId.getParent());
        Files.createSymbolicLink(byId, Path.of("../../ttyV0"));
        VELKPort port = new VELKPort();
        try {
            port.fd = port.open(byId.toString());
            assertEquals(Namespace.lockText(PID), Namespace.readLock(byId.toString()));
            assertEquals(Namespace.lockText(PID), Namespace.readLock(kernel.toString()), "no lock under the kernel name");
            try (Tool cu = cu(kernel.toString())) {
                assertEquals(1, cu.finish());
                assertTrue(cu.output().contains("Line in use"), cu.output());
            }
            port.nativeClose(byId.toString());
            assertEquals(List.of(), Namespace.lockDirEntries(), "close left a lock");

            try (Tool cu = cu(kernel.toString())) {
                assertEquals(cu.process.pid(), awaitLockBy(cu, kernel.toString()));
                assertThrows(PortInUseException.class, () -> new VELKPort().open(byId.toString()));
                assertFalse(Files.exists(Ports.lockFile(byId.toString())), "the refused open left its lock");
            }
        } finally {
            port.nativeClose(byId.toString());  // touches nothing once closed
            Files.deleteIfExists(byId);
            Namespace.run("umount", kernel.toString());
            Files.deleteIfExists(kernel);
        }
    }
}
