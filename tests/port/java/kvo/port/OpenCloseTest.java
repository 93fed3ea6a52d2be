package kvo.port;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Capture;
import kvo.sim.Pty;
import kvo.sim.Namespace;
import kvo.sim.Ports;
import kvo.bridge.BridgeProbe;
import kvo.sim.ChildJvm;
import kvo.sim.ChildMain;

/** open and nativeClose on pseudo-terminals and on paths that cannot be ports. */
class OpenCloseTest {
    private static final String DEVICE = "/dev/ttyUSB0";
    private static final long PID = ProcessHandle.current().pid();

    private Pty pty;

    @BeforeAll
    static void initialize() throws Exception {
        Namespace.requirePrivate();
        VELKPort.Initialize();
    }

    @BeforeEach
    void link() throws Exception {
        Namespace.clearLockDir();
        pty = Pty.open(DEVICE);
    }

    @AfterEach
    void unlink() throws Exception {
        pty.close();
        Namespace.clearLockDir();
    }

    /** A port whose four line fields hold marks that open must not overwrite. */
    private static VELKPort markedPort() {
        VELKPort port = new VELKPort();
        port.speed = -11;
        port.dataBits = -12;
        port.stopBits = -13;
        port.parity = -14;
        return port;
    }

    private static String refusal(VELKPort port, String path) {
        return assertThrows(PortInUseException.class, () -> port.open(path)).getMessage();
    }

    @Test
    void freshOpenGivesARawBlockingAsyncPortUnderLock() throws Exception {
        VELKPort port = markedPort();
        port.fd = port.open(DEVICE);
        assertTrue(port.fd > 0);
        assertEquals(PID, port.pid);
        assertEquals(List.of(-11, -12, -13, -14), List.of(port.speed, port.dataBits, port.stopBits, port.parity));

        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        assertEquals("r--r--r--", PosixFilePermissions.toString(
                Files.getPosixFilePermissions(Ports.lockFile(DEVICE))));

        int flags = BridgeProbe.statusFlags(port.fd);
        assertEquals(BridgeProbe.O_RDWR, flags & BridgeProbe.O_ACCMODE);
        assertEquals(0, flags & BridgeProbe.O_NONBLOCK);
        assertEquals(BridgeProbe.O_ASYNC, flags & BridgeProbe.O_ASYNC);
        assertEquals(PID, BridgeProbe.owner(port.fd));
        assertTrue(BridgeProbe.closedOnExec(port.fd), "a child started by fork and exec would keep the tty open");

        int[] t = BridgeProbe.termios(port.fd);
        assertEquals(BridgeProbe.INPCK, t[0], "c_iflag");
        assertEquals(0, t[1], "c_oflag");
        int baudBits = BridgeProbe.CBAUD | BridgeProbe.CIBAUD;
        assertEquals(BridgeProbe.CS8 | BridgeProbe.CREAD | BridgeProbe.CLOCAL, t[2] & ~baudBits, "c_cflag");
        assertEquals(0, t[3], "c_lflag");
        assertEquals(List.of(0, 0, BridgeProbe.B9600, BridgeProbe.B9600), List.of(t[4], t[5], t[6], t[7]));

        port.nativeClose(DEVICE);
        assertEquals(-1, BridgeProbe.statusFlags(port.fd));
        assertFalse(Files.exists(Ports.lockFile(DEVICE)));
    }

    @Test
    void closeOnAnotherThreadRemovesTheLock() throws Exception {
        VELKPort port = new VELKPort();
        port.fd = port.open(DEVICE);
        Thread closer = new Thread(() -> port.nativeClose(DEVICE));
        closer.start();
        closer.join(30_000);
        assertFalse(closer.isAlive());
        assertEquals(-1, BridgeProbe.statusFlags(port.fd));
        assertFalse(Files.exists(Ports.lockFile(DEVICE)));
    }

    /**
     * The object that opened the port closes it, whatever its fields hold:
     * "fd" never stored, or "pid" changed since. Another object, and a
     * second close, touch nothing.
     */
    @Test
    void theOwnerClosesWhatItOpenedWhateverItsFieldsHold() throws Exception {
        for (boolean storeFd : new boolean[] {false, true}) {
            VELKPort port = new VELKPort();
            int fd = port.open(DEVICE);
            if (storeFd) {
                port.fd = fd;
            }
            port.pid = storeFd ? 424242 : 0;
            VELKPort stranger = new VELKPort();
            stranger.fd = fd;
            stranger.pid = (int) PID;
            stranger.nativeClose(DEVICE);
            assertNotEquals(-1, BridgeProbe.statusFlags(fd), "another object closed the port");
            assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));

            port.nativeClose(DEVICE);
            assertEquals(-1, BridgeProbe.statusFlags(fd), "the descriptor was left open (fd stored: " + storeFd + ")");
            assertFalse(Files.exists(Ports.lockFile(DEVICE)), "lock file left (fd stored: " + storeFd + ")");
            port.nativeClose(DEVICE);  // a second close touches nothing
        }
    }

    @Test
    void pathsThatAreNoPortAreRefusedWithoutLeavingALock() throws Exception {
        String longest = "/dev/" + "x".repeat(250);
        String[][] cases = {
            {"/dev/ttyUSB9", "No such file or directory in open"},
            {"/dev/null", "Inappropriate ioctl for device in open"},
            {longest, "No such file or directory in open"},
            {longest + "y", "File name too long in open"},
            {pty.slavePath() + "/x", "Not a directory in open"},
        };
        for (String[] c : cases) {
            long nullsBefore = descriptorsOn("/dev/null");
            VELKPort port = new VELKPort();
            assertEquals(c[1], refusal(port, c[0]), c[0]);
            assertEquals(PID, port.pid);
            assertEquals(List.of(), Namespace.lockDirEntries(), c[0]);
            assertEquals(nullsBefore, descriptorsOn("/dev/null"), "descriptor left open");
        }
    }

    @Test
    void nullNameRaisesNullPointerException() {
        VELKPort port = new VELKPort();
        assertThrows(NullPointerException.class, () -> port.open(null));
    }

    @Test
    void deviceLockedByALivingProcessIsRefusedAndTheLockKept() throws Exception {
        Process sleeper = Namespace.program("sleep", "120").start();
        try {
            String[] owners = {
                Namespace.lockText(sleeper.pid()),
                String.format("%10d minicom user\n", sleeper.pid()),
                "garbage\n",
                "         0\n",
            };
            for (String owner : owners) {
                Namespace.writeLock(DEVICE, owner);
                VELKPort port = new VELKPort();
                String[] message = new String[1];
                String err = Capture.of(2, () -> message[0] = refusal(port, DEVICE));
                assertEquals("File exists in open", message[0]);
                assertEquals("VELK fhs_lock() Error: creating lock file: /var/lock/LCK..ttyUSB0: File exists\n", err);
                assertEquals(owner, Namespace.readLock(DEVICE));
            }
        } finally {
            sleeper.destroyForcibly().waitFor(30, TimeUnit.SECONDS);
        }
    }

    @Test
    void secondOpenOfAnOpenDeviceIsRefused() throws Exception {
        VELKPort first = new VELKPort();
        first.fd = first.open(DEVICE);
        assertEquals("File exists in open", refusal(new VELKPort(), DEVICE));
        assertEquals("File exists in open", refusal(new VELKPort(), "ttyUSB0"));  // same base name
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        first.nativeClose(DEVICE);
    }

    @Test
    void staleLockIsClearedWithAWarning() throws Exception {
        Namespace.writeLock(DEVICE, Namespace.lockText(Namespace.deadPid()));
        VELKPort port = new VELKPort();
        String err = Capture.of(2, () -> port.fd = openQuietly(port, DEVICE));
        assertTrue(port.fd > 0);
        assertEquals("VELK Warning:  Removing stale lock file. /var/lock/LCK..ttyUSB0\n", err);
        assertEquals(Namespace.lockText(PID), Namespace.readLock(DEVICE));
        port.nativeClose(DEVICE);
    }

    /** A lock of another scheme in another lock directory (here a tmpfs over /var/spool). */
    @Test
    void foreignLockIsRefused() throws Exception {
        Namespace.run("mount", "-n", "-t", "tmpfs", "velk-spool", "/var/spool");
        try {
            Path foreign = Path.of("/var/spool/uucp/LCK..ttyUSB0");
            Files.createDirectories(foreign.getParent());
            Files.writeString(foreign, Namespace.lockText(PID));
            VELKPort port = new VELKPort();
            String[] message = new String[1];
            String err = Capture.of(2, () -> message[0] = refusal(port, DEVICE));
            assertEquals("File exists in open", message[0]);
            assertEquals("VELK Error:  Unexpected lock file: /var/spool/uucp/LCK..ttyUSB0\n"
                    + " Please report to the VELK developers\n", err);
            assertEquals(List.of(), Namespace.lockDirEntries());
        } finally {
            Namespace.run("umount", "-n", "-l", "/var/spool");
        }
    }

    /** Without the right to create files in /var/lock (a JVM without DAC override capabilities). */
    @Test
    void noPermissionToCreateLockFiles() throws Exception {
        Path dir = Namespace.LOCKDIR.toRealPath();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("r-xr-xr-x"));
        try (ChildJvm child = ChildJvm.start(List.of("setpriv", "--bounding-set",
                "-dac_override,-dac_read_search,-fowner"), System.getProperty("java.class.path"),
                ChildMain.class, "open", DEVICE)) {
            assertEquals(0, child.waitFor());
            assertEquals("check_group_uucp(): error testing lock file creation Error details:Permission denied"
                    + "check_lock_status: No permission to create lock file.\n"
                    + "please see: How can I use Lock Files with velk? in INSTALL\n"
                    + "refused=Permission denied in open\n", child.stderr());
        } finally {
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        assertEquals(List.of(), Namespace.lockDirEntries());
    }

    private static int openQuietly(VELKPort port, String path) {
        try {
            return port.open(path);
        } catch (PortInUseException e) {
            throw new AssertionError(e);
        }
    }

    /** How many of this process's descriptors are open on path. */
    private static long descriptorsOn(String path) throws IOException {
        try (var fds = Files.list(Path.of("/proc/self/fd"))) {
            return fds.filter(fd -> {
                try {
                    return Files.readSymbolicLink(fd).toString().equals(path);
                } catch (IOException e) {
                    return false;  // closed meanwhile
                }
            }).count();
        }
    }
}
