package kvo.foundation;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Capture;
import kvo.sim.Pty;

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
        for (String tool : List.of("cu", "minicom", "script")) {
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

        Tool(ProcessBuilder builder) throws IOException {
            process = builder.redirectErrorStream(true).start();
            Thread reader = new Thread(() -> {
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

        /** Closes standard input (the programs end on its end) and waits. */
        int finish() throws IOException, InterruptedException {
            process.getOutputStream().close();
            assertTrue(process.waitFor(WAIT_SECONDS, TimeUnit.SECONDS), "did not end: " + output());
            return process.exitValue();
        }

        /** SIGKILL to pid (the tool or one of its descendants), so that its lock stays behind with a dead owner. */
        void kill(long pid) throws InterruptedException {
            List<ProcessHandle> family = process.descendants().toList();
            ProcessHandle target = pid == process.pid() ? process.toHandle()
                    : family.stream().filter(h -> h.pid() == pid).findFirst().orElseThrow();
            target.destroyForcibly();
            awaitEnd(target);
            family.forEach(ProcessHandle::destroyForcibly);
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
            while (h.isAlive()) {
                assertTrue(System.nanoTime() < end, "process " + h.pid() + " did not end");
                Thread.sleep(20);
            }
        }
    }

    private static Tool cu() throws IOException {
        return new Tool(Namespace.program("cu", "-l", DEVICE, "-s", "9600"));
    }

    private Tool minicom() throws IOException {
        ProcessBuilder builder = Namespace.program("script", "-qfc", "minicom -D " + DEVICE, "/dev/null");
        builder.environment().put("TERM", "vt100");
        builder.environment().put("HOME", home.toString());
        return new Tool(builder);
    }

    /** The pid in the device's lock file, once one of tool's processes wrote it. */
    private static long awaitLockBy(Tool tool) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (true) {
            if (Files.exists(Namespace.lockFile(DEVICE))) {
                String text = Namespace.readLock(DEVICE);
                if (text.endsWith("\n")) {
                    long owner = Long.parseLong(text.trim().split("\\s+")[0]);
                    if (owner == tool.process.pid() || tool.process.descendants().anyMatch(h -> h.pid() == owner)) {
                        return owner;
                    }
                }
            }
            assertTrue(System.nanoTime() < end, "no lock by the tool: " + tool.output());
            Thread.sleep(20);
        }
    }

    private static String refusal() {
        return assertThrows(PortInUseException.class, () -> new VELKPort().open(DEVICE)).getMessage();
    }

    /** open after the owner died: the stale lock goes with a warning, the new one is ours. */
    private static void openClearingStaleLock() throws Exception {
        VELKPort port = new VELKPort();
        String err = Capture.of(2, () -> {
            try {
                port.fd = port.open(DEVICE);
            } catch (PortInUseException e) {
                throw new AssertionError(e);
            }
        });
        assertEquals("VELK Warning:  Removing stale lock file. /var/lock/LCK..ttyUSB0\n", err);
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
        assertFalse(Files.exists(Namespace.lockFile(DEVICE)));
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

    @Test
    void cuHoldsTheDeviceAndItsStaleLockIsCleared() throws Exception {
        try (Tool cu = cu()) {
            assertEquals(cu.process.pid(), awaitLockBy(cu));
            assertEquals("File exists in open", refusal());
            assertEquals(Namespace.lockText(cu.process.pid()), Namespace.readLock(DEVICE));

            cu.kill(cu.process.pid());
            openClearingStaleLock();
        }
    }

    @Test
    void cuRefusesADeviceTheLibraryHolds() throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(DEVICE);
        try (Tool cu = cu()) {
            assertEquals(1, cu.finish());
            assertTrue(cu.output().contains("Line in use"), cu.output());
        }
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
    }

    @Test
    void cuClearsAStaleLockOfTheLibrary() throws Exception {
        long dead = staleLibraryLock();
        try (Tool cu = cu()) {
            assertEquals(cu.process.pid(), awaitLockBy(cu));
            cu.awaitOutput("Stale lock /var/lock/LCK..ttyUSB0 held by process " + dead);
            assertEquals(0, cu.finish());
        }
        assertFalse(Files.exists(Namespace.lockFile(DEVICE)));
    }

    @Test
    void minicomHoldsTheDeviceAndItsStaleLockIsCleared() throws Exception {
        try (Tool minicom = minicom()) {
            long owner = awaitLockBy(minicom);
            assertEquals("File exists in open", refusal());
            assertEquals(Namespace.lockText(owner), Namespace.readLock(DEVICE));

            minicom.kill(owner);
            openClearingStaleLock();
        }
    }

    @Test
    void minicomRefusesADeviceTheLibraryHolds() throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(DEVICE);
        try (Tool minicom = minicom()) {
            minicom.awaitOutput("Device " + DEVICE + " is locked.");
            minicom.finish();
        }
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
    }

    @Test
    void minicomClearsAStaleLockOfTheLibrary() throws Exception {
        long dead = staleLibraryLock();
        try (Tool minicom = minicom()) {
            long owner = awaitLockBy(minicom);
            assertNotEquals(dead, owner);
            assertTrue(minicom.output().contains("Lockfile is stale. Overriding it.."), minicom.output());
        }
    }
}
