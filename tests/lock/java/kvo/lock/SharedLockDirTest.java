package kvo.lock;

import static org.junit.jupiter.api.Assertions.*;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import kvo.io.PortInUseException;
import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;
import kvo.sim.Call;
import kvo.sim.Capture;
import kvo.sim.ExpectedTexts;
import kvo.sim.Namespace;
import kvo.sim.OpenPort;
import kvo.sim.Opens;
import kvo.sim.Ports;
import kvo.sim.Pty;

/**
 * /var/lock is writable by every user, so what another user does there, or in
 * a directory of theirs on the way to a device, must neither hang the library
 * (running as root, or as the only user of a port) nor lead it to lock one
 * device and open another. The other user's programs run as
 * {@link Namespace#asOtherUser}.
 */
class SharedLockDirTest {
    private static final String DEVICE = "/dev/ttyL0";
    private static final long PID = ProcessHandle.current().pid();
    private static final long PATIENCE_MS = 30_000;

    private final List<Pty> ptys = new ArrayList<>();
    private final List<String> bound = new ArrayList<>();
    private Path links;

    @BeforeAll
    static void initialize() throws Exception {
        Namespace.requirePrivate();
        VELKPort.Initialize();
    }

    @BeforeEach
    void clear() throws Exception {
        Namespace.clearLockDir();
        links = Files.createTempDirectory("velk-links");
        // The other user's directory, on the way to the device.
        Files.setPosixFilePermissions(links, PosixFilePermissions.fromString("rwxrwxrwx"));
    }

    @AfterEach
    void release() throws Exception {
        for (String device : bound) {
            Namespace.run("umount", "-l", device);
            Files.deleteIfExists(Path.of(device));
        }
        for (Pty pty : ptys) {
            pty.close();
        }
        try (var names = Files.list(links)) {
            for (Path p : (Iterable<Path>) names::iterator) {
                Files.delete(p);
            }
        }
        Files.delete(links);
        Namespace.clearLockDir();
    }

    /** A pty whose slave is bound onto device, a character device directly under /dev. */
    private Pty deviceAt(String device) throws Exception {
        Pty pty = Pty.open(null);
        ptys.add(pty);
        Files.createFile(Path.of(device));
        Namespace.run("mount", "--bind", pty.slavePath(), device);
        bound.add(device);
        return pty;
    }

    private static boolean locked(String device) {
        return Files.exists(Ports.lockFile(device));
    }

    /** A program of the other user, started, once it has printed its first line. */
    private static Process startedOtherUser(String... command) throws Exception {
        Process p = Namespace.asOtherUser(command).redirectErrorStream(true).start();
        BufferedReader out = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        String first = out.readLine();
        assertEquals("ready", first, "the other user's program did not start");
        return p;
    }

    private static void end(Process p) throws IOException, InterruptedException {
        p.getOutputStream().close();
        p.destroy();
        assertTrue(p.waitFor(PATIENCE_MS, TimeUnit.MILLISECONDS));
    }

    /**
     * Another user holds an exclusive flock on /var/lock, which all may read,
     * while the device's lock names a dead process: removing that stale lock
     * waits for the flock a bounded time, then the device is refused; once
     * the flock is gone the stale lock is cleared as usual.
     */
    @Test
    void aFlockOnTheLockDirectoryHoldsUpAStaleLockOnlySoLong() throws Exception {
        deviceAt(DEVICE);
        String dead = Namespace.lockText(Namespace.deadPid());
        Namespace.writeLock(DEVICE, dead);
        Process holder = startedOtherUser("flock", "/var/lock", "sh", "-c", "echo ready; read x");
        VELKPort port = new VELKPort();
        Capture.start(2);
        Call<Integer> opening = new Call<>("open", () -> port.open(DEVICE));
        boolean ended;
        String err;
        try {
            ended = opening.ended(PATIENCE_MS);
        } finally {
            err = Capture.stop(2);
            end(holder);
        }
        closeIfOpened(opening, port);
        assertTrue(ended, "open still waits for the lock directory's flock after " + PATIENCE_MS + " ms");
        Throwable thrown = opening.thrown.get();
        assertTrue(thrown instanceof PortInUseException, "open: " + opening.outcome());
        assertEquals(ExpectedTexts.of("exception", "error", "Device or resource busy", "operation", "open"),
                thrown.getMessage());
        assertEquals(ExpectedTexts.of("lock_dir_held", "path", Ports.lockFile(DEVICE)), err);
        assertEquals(dead, Namespace.readLock(DEVICE));

        String cleared = OpenPort.openedWithItsStderr(port, DEVICE);
        assertEquals(ExpectedTexts.of("stale_lock_removed", "path", Ports.lockFile(DEVICE)), cleared);
        port.nativeClose(DEVICE);
    }

    /** Once the call has ended (it goes on when the flock goes), the port it may have opened is closed. */
    private static void closeIfOpened(Call<Integer> opening, VELKPort port) throws InterruptedException {
        assertTrue(opening.ended(PATIENCE_MS), "open did not end after the flock went");
        if (opening.result.get() != null) {
            port.nativeClose(DEVICE);
        }
    }

    /**
     * A link in the other user's directory leads to /dev/ttyKA when the port
     * is locked and to /dev/ttyKB when it is opened (retargeted at the open):
     * the port that opens is ttyKB, locked under that kernel name, and no
     * lock of ttyKA is left.
     */
    @Test
    void aLinkRetargetedAtTheOpenIsLockedUnderTheDeviceItLeadsTo() throws Exception {
        deviceAt("/dev/ttyKA");
        Pty b = deviceAt("/dev/ttyKB");
        String link = links.resolve("meter").toString();
        Files.createSymbolicLink(Path.of(link), Path.of("/dev/ttyKA"));
        Opens.swapLinkAt(link, link, "/dev/ttyKB");
        VELKPort port = new VELKPort();
        port.fd = port.open(link);
        try {
            assertEquals("/dev/ttyKB", Files.readSymbolicLink(Path.of("/proc/self/fd/" + port.fd)).toString());
            assertFalse(locked("/dev/ttyKA"), "the kernel-name lock names ttyKA while the port is ttyKB");
            assertEquals(Namespace.lockText(PID), Namespace.readLock("/dev/ttyKB"), "ttyKB is not locked");
            assertEquals(Namespace.lockText(PID), Namespace.readLock(link));
            port.writeArray(new byte[] {0x42}, 0, 1, false);
            assertArrayEquals(new byte[] {0x42}, b.readFully(1, (int) PATIENCE_MS));
        } finally {
            port.nativeClose(link);
        }
        assertEquals(List.of(), Namespace.lockDirEntries(), "close left a lock");
    }

    /**
     * The same with the link retargeted by another user all the time: every
     * open that succeeds holds the lock of the device it opened, and of no
     * other.
     */
    @Test
    void aLinkKeptChangingNeverLeavesTheLockOnTheOtherDevice() throws Exception {
        deviceAt("/dev/ttyKA");
        deviceAt("/dev/ttyKB");
        String link = links.resolve("meter").toString();
        Files.createSymbolicLink(Path.of(link), Path.of("/dev/ttyKA"));
        Process swapper = startedOtherUser("sh", "-c", "echo ready; while :; do "
                + "ln -sfn /dev/ttyKB " + link + ".b && mv -Tf " + link + ".b " + link + "; "
                + "ln -sfn /dev/ttyKA " + link + ".a && mv -Tf " + link + ".a " + link + "; done");
        int opened = 0;
        try {
            for (int round = 1; round <= 200; round++) {
                VELKPort port = new VELKPort();
                try {
                    port.fd = port.open(link);
                } catch (PortInUseException refused) {
                    assertEquals(ExpectedTexts.of("device_moved"), refused.getMessage(), "round " + round);
                    continue;
                }
                try {
                    String device = Files.readSymbolicLink(Path.of("/proc/self/fd/" + port.fd)).toString();
                    String other = device.equals("/dev/ttyKA") ? "/dev/ttyKB" : "/dev/ttyKA";
                    assertTrue(locked(device), "round " + round + ": the port is " + device + ", which is not locked");
                    assertFalse(locked(other), "round " + round + ": the port is " + device + " while " + other
                            + " is locked");
                    opened++;
                } finally {
                    port.nativeClose(link);
                }
            }
        } finally {
            end(swapper);
        }
        assertTrue(opened > 0, "no open succeeded");
    }

    /** The driver's probe of a link locks the device's kernel name too, as open does. */
    @Test
    void theProbeOfALinkLocksTheKernelName() throws Exception {
        deviceAt("/dev/ttyKA");
        String link = links.resolve("meter").toString();
        Files.createSymbolicLink(Path.of(link), Path.of("/dev/ttyKA"));
        VELKCommDriver driver = new VELKCommDriver();

        Opens.startRecording("/var/lock/LCK..");
        assertTrue(driver.testRead(link, 1));
        List<Opens.Open> opens = Opens.stopRecording();
        assertTrue(opens.stream().anyMatch(o -> o.path().equals("/var/lock/LCK..ttyKA")),
                "the probe did not lock the kernel name: " + opens);
        assertEquals(List.of(), Namespace.lockDirEntries());

        Ports.lockForOtherProcess("/dev/ttyKA");
        assertFalse(driver.testRead(link, 1), "the probe passed a device locked under its kernel name");
        assertEquals(List.of("LCK..ttyKA"), Namespace.lockDirEntries(), "the refused probe left a lock");
    }

    /**
     * Every lock file, and the lock directory, is opened close-on-exec: a
     * fork and exec on another thread in the moment the library holds one
     * open would hand the child a descriptor to the lock.
     */
    @Test
    void lockFilesAreOpenedCloseOnExec() throws Exception {
        deviceAt(DEVICE);
        Namespace.writeLock(DEVICE, Namespace.lockText(Namespace.deadPid()));
        VELKPort port = new VELKPort();
        Opens.startRecording("/var/lock");
        List<Opens.Open> opens;
        try {
            OpenPort.openedWithItsStderr(port, DEVICE);  // reads and removes the stale lock, makes its own
            port.nativeClose(DEVICE);  // reads its lock before removing it
            assertTrue(VELKPort.nativeStaticSetRTS(DEVICE, true));
            Ports.discardPrepared(DEVICE);
            assertTrue(new VELKCommDriver().testRead(DEVICE, 1));
        } finally {
            opens = Opens.stopRecording();
        }
        assertTrue(opens.size() >= 6, "too few opens recorded: " + opens);
        List<Opens.Open> inherited = opens.stream().filter(o -> !o.closesOnExec()).toList();
        assertEquals(List.of(), inherited, "opened without O_CLOEXEC");
    }
}
