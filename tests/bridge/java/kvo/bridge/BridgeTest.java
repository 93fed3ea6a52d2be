package kvo.bridge;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.util.List;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

import kvo.io.PortInUseException;
import kvo.io.UnsupportedCommOperationException;
import kvo.sim.Capture;
import kvo.sim.ExpectedTexts;
import kvo.sim.Namespace;
import kvo.sim.Ports;

/** Field access, exceptions and the error channel of the bridge, in a real JVM. */
class BridgeTest {
    /** Fields as a port object has them, and one of another type. */
    static class Fields {
        public int fd;
        public int pid;
        public int timeout;
        public long eis;
    }

    @BeforeAll
    static void privateLockDir() throws Exception {
        Namespace.requirePrivate();
    }

    @Test
    void getJavaVarReadsTheIntFields() {
        Fields f = new Fields();
        f.fd = 7;
        f.pid = 4242;
        f.timeout = -1;
        assertEquals("", Capture.of(2, () -> {
            assertEquals(7, BridgeProbe.getJavaVar(f, "fd"));
            assertEquals(4242, BridgeProbe.getJavaVar(f, "pid"));
            assertEquals(-1, BridgeProbe.getJavaVar(f, "timeout"));
        }));
    }

    @Test
    void zeroDescriptorIsReportedZeroPidIsNot() {
        Fields f = new Fields();
        assertEquals(ExpectedTexts.of("invalid_fd"), Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(f, "fd"))));
        assertEquals("", Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(f, "pid"))));
    }

    /** A missing field answers 0 and leaves no exception; the VM describes the lookup error itself. */
    @Test
    void missingFieldAnswersZero() {
        Object[][] cases = {{new Object(), "fd"}, {new Object(), "pid"}, {new Fields(), "eis"}, {new Fields(), "speed"}};
        for (Object[] c : cases) {
            String err = Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(c[0], (String) c[1])));
            assertTrue(err.contains("NoSuchFieldError"), err);
            assertFalse(err.contains("invalid file descriptor"), err);
        }
    }

    /** The library keeps field IDs: a field a class lacks is still described at every use, in any order of classes. */
    @Test
    void aMissingFieldIsDescribedAtEveryUse() {
        Fields f = new Fields();
        f.fd = 5;
        for (int round = 0; round < 3; ++round) {
            assertEquals("", Capture.of(2, () -> assertEquals(5, BridgeProbe.getJavaVar(f, "fd"))));
            String err = Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(f, "eis")));
            assertTrue(err.contains("NoSuchFieldError"), "round " + round + ": " + err);
            err = Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(new Object(), "fd")));
            assertTrue(err.contains("NoSuchFieldError"), "round " + round + ": " + err);
        }
    }

    /**
     * One class name loaded twice is two classes, whose fields lie at
     * different places: each object is read through its own class's fields,
     * and a field only one of them has is missing in the other.
     */
    @Test
    void aClassLoadedTwiceIsReadThroughItsOwnFields() throws Exception {
        List<String> first = List.of("fd", "timeout"), second = List.of("pid", "eis", "speed", "fd");
        Class<?> a = TwinClasses.define(first), b = TwinClasses.define(second);
        assertEquals(a.getName(), b.getName());
        assertNotSame(a, b);
        Object x = TwinClasses.instance(a, first, 11, 1000);
        Object y = TwinClasses.instance(b, second, 7, 8, 9, 22);
        for (int round = 0; round < 3; ++round) {
            assertEquals(11, BridgeProbe.getJavaVar(x, "fd"));
            assertEquals(22, BridgeProbe.getJavaVar(y, "fd"));
            assertEquals(1000, BridgeProbe.getJavaVar(x, "timeout"));
            String err = Capture.of(2, () -> assertEquals(0, BridgeProbe.getJavaVar(y, "timeout")));
            assertTrue(err.contains("NoSuchFieldError"), "round " + round + ": " + err);
            assertEquals(7, BridgeProbe.getJavaVar(y, "pid"));
        }
    }

    @Test
    void exceptionTextIsMessageInOperation() {
        String longText = "a system text longer than any fixed buffer would hold, ".repeat(3).trim();
        Object[][] cases = {
            {"kvo/io/PortInUseException", PortInUseException.class, "open", "No such file or directory"},
            {"java/io/IOException", java.io.IOException.class, "writeByte", "Input/output error"},
            {"kvo/io/UnsupportedCommOperationException", UnsupportedCommOperationException.class,
                "nativeStaticSetSerialPortParams", longText},
            {"java/lang/ArrayIndexOutOfBoundsException", ArrayIndexOutOfBoundsException.class, "readArray", "%s%n"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Class<? extends Throwable> type = (Class<? extends Throwable>) c[1];
            Throwable t = assertThrows(type,
                    () -> BridgeProbe.throwJavaException((String) c[0], (String) c[2], (String) c[3]));
            assertEquals(type, t.getClass());
            assertEquals(c[3] + " in " + c[2], t.getMessage());
        }
    }

    @Test
    void unknownExceptionClassLeavesNoException() {
        String err = Capture.of(2, () -> assertDoesNotThrow(
                () -> BridgeProbe.throwJavaException("UnsupportedCommOperationException", "setflowcontrol", "x")));
        assertTrue(err.contains("NoClassDefFoundError"), err);
    }

    @Test
    void errorChannelWritesTextUnchanged() {
        String[] texts = {"%s %d 100%\n", "no newline", "two\nlines\n", "tab\tand \u00e9\n"};
        for (String text : texts) {
            assertEquals(text, Capture.of(2, () -> BridgeProbe.reportError(text)));
        }
    }

    @Test
    void getJavaEnvironmentServesAttachedAndNewThreads() {
        assertArrayEquals(new int[] {1, 1, 1, 1, 1, 1},
                BridgeProbe.getJavaEnvironmentCases(BridgeProbe.shippedLibrary()));
    }

    /** Without a "pid" field open does nothing and raises nothing; nativeClose likewise. */
    @Test
    void aPortClassWithoutFieldsOpensAndClosesNothing() throws Exception {
        FieldlessPort port = new FieldlessPort();
        String err = Capture.of(2, () -> assertEquals(-1, port.open("/dev/ttyUSB0")));
        assertTrue(err.contains("NoSuchFieldError") && err.contains("pid"), err);
        assertFalse(Files.exists(Ports.lockFile("/dev/ttyUSB0")));

        Namespace.writeLock("/dev/ttyUSB0", Namespace.lockText(ProcessHandle.current().pid()));
        err = Capture.of(2, () -> port.nativeClose("/dev/ttyUSB0"));
        assertFalse(err.contains("invalid file descriptor"), err);
        assertEquals(Namespace.lockText(ProcessHandle.current().pid()), Namespace.readLock("/dev/ttyUSB0"));
        Namespace.clearLockDir();
    }
}
