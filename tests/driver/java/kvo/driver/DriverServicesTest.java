package kvo.driver;

import static kvo.sim.Ports.*;
import static kvo.sim.Errno.EIO;
import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;
import kvo.sim.FileTrees;
import kvo.sim.Ports;
import kvo.sim.Pty;
import kvo.sim.SimUart;
import kvo.sim.Stty;

/** Version, device directory, device-name prefixes and the probe of one port. */
class DriverServicesTest {
    static final String PREFIX = "ttyQZ";
    final VELKCommDriver driver = new VELKCommDriver();
    Pty pty;

    @BeforeEach
    void createTerminal() {
        pty = Pty.open(null);
    }

    @AfterEach
    void removeEntries() throws IOException {
        pty.close();
        try (Stream<Path> entries = Files.list(Paths.get("/dev"))) {
            for (Path entry : (Iterable<Path>) entries.filter(p -> p.getFileName().toString().startsWith(PREFIX))::iterator) {
                FileTrees.remove(entry);
            }
        }
    }

    @Test
    void theDriverGivesTheLibrarysVersionAndTheDeviceDirectory() {
        assertEquals("VELK-2.1-7pre19", VELKCommDriver.nativeGetVersion());
        assertEquals("/dev/", driver.getDeviceDirectory());
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 2, 5, 0, 9, -1})
    void registerKnownPortsRegistersNothing(int type) {
        assertFalse(driver.registerKnownPorts(type));
    }

    /** What one entry under /dev makes of the prefix: its name suffix, its kind, and the verdict. */
    @ParameterizedTest(name = "{0} as {1}")
    @CsvSource({
        "0, terminal, true", "7, terminal, true", "63, terminal, true", "64, terminal, false",
        "'', terminal, true", "00, terminal, false", "63, null-device, true",
        "5, regular-file, false", "5, directory, false", "5, link-to-file, false", "5, dangling-link, false",
        "5, link-to-directory, false",
    })
    void prefixIsValidOnlyForAnOpenableCharacterDevice(String suffix, String kind, boolean valid) throws IOException {
        makeEntry(Paths.get("/dev", PREFIX + suffix), kind);
        assertEquals(valid, driver.isPortPrefixValid(PREFIX));
    }

    private void makeEntry(Path entry, String kind) throws IOException {
        switch (kind) {
        case "terminal" -> Files.createSymbolicLink(entry, Paths.get(pty.slavePath()));
        case "null-device" -> Files.createSymbolicLink(entry, Paths.get("/dev/null"));
        case "regular-file" -> Files.createFile(entry);
        case "directory" -> Files.createDirectory(entry);
        case "link-to-file" -> Files.createSymbolicLink(entry, Files.createFile(Paths.get("/dev", PREFIX + "file")));
        case "dangling-link" -> Files.createSymbolicLink(entry, Paths.get("/dev", PREFIX + "gone"));
        case "link-to-directory" -> Files.createSymbolicLink(entry, Paths.get("/dev/pts"));
        default -> throw new IllegalArgumentException(kind);
        }
    }

    @Test
    void aPrefixWithNothingUnderItIsInvalid() {
        assertFalse(driver.isPortPrefixValid(PREFIX));
    }

    /** Paths longer than any fixed buffer are built in full. */
    @Test
    void aPrefixOfAnyLengthIsLookedUpInFull() throws IOException {
        Path dir = Paths.get("/dev", PREFIX + "d");
        for (int i = 0; i < 6; i++) {
            dir = dir.resolve("x".repeat(60));
        }
        Files.createDirectories(dir);
        String prefix = Paths.get("/dev").relativize(dir) + "/tty";
        assertTrue(prefix.length() > 300);
        assertFalse(driver.isPortPrefixValid(prefix));
        Files.createSymbolicLink(dir.resolve("tty12"), Paths.get(pty.slavePath()));
        assertTrue(driver.isPortPrefixValid(prefix));
        assertFalse(driver.isPortPrefixValid(prefix + "y".repeat(300)));
    }

    @Test
    void aProbeOfATerminalWithNothingToReadSucceedsAndPutsItsSettingsBack() throws Exception {
        String before = Stty.run(pty.slavePath(), "-g");
        assertTrue(driver.testRead(pty.slavePath(), 1));
        assertEquals(before, Stty.run(pty.slavePath(), "-g"), "settings are put back");
        assertFalse(Files.exists(lockFile(pty.slavePath())));
    }

    @Test
    void aProbeOfATerminalWithAByteWaitingSucceeds() throws Exception {
        pty.write(new byte[] {42});
        assertTrue(driver.testRead(pty.slavePath(), 1));
    }

    /** Parameters prepared by name survive a probe that switched the line to raw mode. */
    @Test
    void probeRestoresTheSettingsOfASerialPort() throws Exception {
        String path = "/dev/ttyS_probe";
        try (SimUart uart = SimUart.open(path)) {
            VELKPort.nativeStaticSetSerialPortParams(path, 19200, 7, 2, 2);
            assertTrue(driver.testRead(path, 1));
            assertEquals(1, uart.calls("read"));
            assertEquals(7, VELKPort.nativeStaticGetDataBits(path));
            assertEquals(2, VELKPort.nativeStaticGetParity(path));
            assertEquals(2, VELKPort.nativeStaticGetStopBits(path));
            Ports.discardPrepared(path);
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"read", "tcsetattr"})
    void failedProbeStepsFailAndRestore(String function) throws Exception {
        String path = "/dev/ttyS_probe";
        try (SimUart uart = SimUart.open(path)) {
            VELKPort.nativeStaticSetSerialPortParams(path, 19200, 7, 2, 2);
            uart.failNext(function, 1, EIO);
            assertFalse(driver.testRead(path, 1));
            assertEquals(7, VELKPort.nativeStaticGetDataBits(path));
            assertFalse(Files.exists(lockFile(path)));
            Ports.discardPrepared(path);
        }
    }

    @Test
    void otherPortTypesOnlyLockAndOpen() {
        String path = "/dev/ttyS_probe";
        try (SimUart uart = SimUart.open(path)) {
            assertTrue(driver.testRead(path, 2));
            assertTrue(driver.testRead("/dev/null", 3));
            assertEquals(1, uart.calls("open"));
            assertEquals(0, uart.calls("read"));
            assertEquals(0, uart.calls("tcsetattr"));
        }
    }

    @Test
    void probeOfALockedPortDoesNotOpenIt() throws Exception {
        String path = "/dev/ttyS_probe";
        try (SimUart uart = SimUart.open(path)) {
            lockForOtherProcess(path);
            assertFalse(driver.testRead(path, 1));
            assertEquals(0, uart.calls("open"));
            assertTrue(Files.exists(lockFile(path)));
            Files.delete(lockFile(path));
        }
    }

    @ParameterizedTest
    @CsvSource({"/dev/ttyS_none, 1", "/dev/ttyS_none, 2", "/dev/null, 1"})
    void failedProbesLeaveNoLockFile(String path, int type) {
        assertFalse(driver.testRead(path, type));
        assertFalse(Files.exists(lockFile(path)));
    }
}
