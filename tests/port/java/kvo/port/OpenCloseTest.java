package kvo.port;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;
import kvo.sim.Capture;
import kvo.sim.Descriptors;
import kvo.sim.ExpectedTexts;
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
            long nullsBefore = Descriptors.on("/dev/null");
            VELKPort port = new VELKPort();
            assertEquals(c[1], refusal(port, c[0]), c[0]);
            assertEquals(PID, port.pid);
            assertEquals(List.of(), Namespace.lockDirEntries(), c[0]);
            assertEquals(nullsBefore, Descriptors.on("/dev/null"), "descriptor left open");
        }
    }

    @Test
    void nullNameRaisesNullPointerException() {
        VELKPort port = new VELKPort();
        assertThrows(NullPointerException.class, () -> port.open(null));
    }

    /** What an open showed the program: its refusal's message (null: it opened), its standard error, the locks then. */
    record Shown(String refusal, String stderr, Map<String, String> locks) {}

    interface Opening {
        Shown open(String path) throws Exception;
    }

    /** Puts a state of the lock directory in place; closing the answer undoes it. */
    interface Arrange {
        AutoCloseable arrange() throws Exception;
    }

    enum LocksAfter { AS_BEFORE, OURS }

    /**
     * An open in this JVM. A refusal must be a PortInUseException: any other
     * exception fails the test. A port that opened is closed once its locks
     * are seen.
     */
    private static Shown openHere(String path) throws IOException {
        VELKPort port = new VELKPort();
        String[] refusal = {null};
        String err = Capture.of(2, () -> {
            try {
                port.fd = port.open(path);
            } catch (PortInUseException e) {
                refusal[0] = e.getMessage();
            }
        });
        Map<String, String> locks = Namespace.lockDirTexts();
        if (refusal[0] == null) {
            port.nativeClose(path);
        }
        return new Shown(refusal[0], err, locks);
    }

    /**
     * An open in a JVM without the rights to override file modes and owners
     * (ChildMain reports a PortInUseException as its last line, "refused=").
     */
    private static Shown openAsOrdinaryUser(String path) throws Exception {
        try (ChildJvm child = ChildJvm.of(ChildMain.class)
                .under("setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner").start("open", path)) {
            assertEquals(0, child.waitFor(), child.stderr());
            String err = child.stderr();
            int last = err.lastIndexOf('\n', err.length() - 2) + 1;
            String report = err.substring(last);
            String refusal = report.startsWith("refused=") ? report.substring(8, report.length() - 1) : null;
            return new Shown(refusal, err.substring(0, last), Namespace.lockDirTexts());
        }
    }

    private static AutoCloseable livingProcessLock() throws Exception {
        Process sleeper = Namespace.program("sleep", "120").start();
        AutoCloseable lock = lockHolding(Namespace.lockText(sleeper.pid()));
        return () -> {
            sleeper.destroyForcibly().waitFor(30, TimeUnit.SECONDS);
            lock.close();
        };
    }

    private static AutoCloseable lockHolding(String text) throws IOException {
        Namespace.writeLock(DEVICE, text);
        return () -> Files.deleteIfExists(Ports.lockFile(DEVICE));
    }

    private static AutoCloseable ownOpenPort() throws PortInUseException {
        VELKPort first = new VELKPort();
        first.fd = first.open(DEVICE);
        return () -> first.nativeClose(DEVICE);
    }

    /** A lock of another scheme in another lock directory (here a tmpfs over /var/spool). */
    private static AutoCloseable foreignLock() throws Exception {
        Namespace.run("mount", "-n", "-t", "tmpfs", "velk-spool", "/var/spool");
        Path foreign = Path.of(FOREIGN_LOCK);
        Files.createDirectories(foreign.getParent());
        Files.writeString(foreign, Namespace.lockText(PID));
        return () -> Namespace.run("umount", "-n", "-l", "/var/spool");
    }

    /** No right to create files in /var/lock: a JVM without DAC override capabilities meets its mode. */
    private static AutoCloseable readOnlyLockDir() throws IOException {
        Path dir = Namespace.LOCKDIR.toRealPath();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("r-xr-xr-x"));
        return () -> Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    private static final String FOREIGN_LOCK = "/var/spool/uucp/LCK..ttyUSB0";

    /**
     * What each state of the lock directory shows a Java program at open:
     * the exception's message, the lines on standard error, and the locks.
     * The lock functions' own cases, every format of a lock's text among
     * them, are lock_test.cpp's; here each outcome once, as it reaches Java.
     */
    static Stream<Arguments> lockStates() {
        String lock = Ports.lockFile(DEVICE).toString();
        String fileExists = ExpectedTexts.of("exception", "error", "File exists", "operation", "open");
        String held = ExpectedTexts.of("lock_create_failed", "path", lock, "error", "File exists");
        Opening here = OpenCloseTest::openHere;
        return Stream.of(
                Arguments.of("the lock of a living process", (Arrange) OpenCloseTest::livingProcessLock, here, DEVICE,
                        fileExists, held, LocksAfter.AS_BEFORE),
                Arguments.of("a lock that names no process", (Arrange) () -> lockHolding("garbage\n"), here, DEVICE,
                        fileExists, held, LocksAfter.AS_BEFORE),
                Arguments.of("the lock of this program's open port", (Arrange) OpenCloseTest::ownOpenPort, here, DEVICE,
                        fileExists, held, LocksAfter.AS_BEFORE),
                Arguments.of("the lock of this program's open port, by its base name alone",
                        (Arrange) OpenCloseTest::ownOpenPort, here, "ttyUSB0", fileExists, held, LocksAfter.AS_BEFORE),
                Arguments.of("a stale lock", (Arrange) () -> lockHolding(Namespace.lockText(Namespace.deadPid())), here,
                        DEVICE, null, ExpectedTexts.of("stale_lock_removed", "path", lock), LocksAfter.OURS),
                Arguments.of("a foreign lock", (Arrange) OpenCloseTest::foreignLock, here, DEVICE, fileExists,
                        ExpectedTexts.of("foreign_lock", "path", FOREIGN_LOCK), LocksAfter.AS_BEFORE),
                Arguments.of("a lock directory the program may not write", (Arrange) OpenCloseTest::readOnlyLockDir,
                        (Opening) OpenCloseTest::openAsOrdinaryUser, DEVICE,
                        ExpectedTexts.of("exception", "error", "Permission denied", "operation", "open"),
                        ExpectedTexts.of("no_lock_permission", "error", "Permission denied"), LocksAfter.AS_BEFORE));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("lockStates")
    void aLockStateReachesJavaAsItsRefusalOrOpenAndItsLine(String state, Arrange arrange, Opening opening,
            String path, String refusal, String stderr, LocksAfter after) throws Exception {
        try (AutoCloseable undo = arrange.arrange()) {
            Map<String, String> before = Namespace.lockDirTexts();
            Shown shown = opening.open(path);
            assertEquals(refusal, shown.refusal(), "the message of the PortInUseException (null: it opened)");
            assertEquals(stderr, shown.stderr(), "standard error");
            assertEquals(after == LocksAfter.OURS ? Map.of("LCK..ttyUSB0", Namespace.lockText(PID)) : before,
                    shown.locks(), "the locks once the open was done");
        }
        assertEquals(List.of(), Namespace.lockDirEntries(), "a lock was left");
    }
}
