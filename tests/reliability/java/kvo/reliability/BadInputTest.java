package kvo.reliability;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.DynamicTest.dynamicTest;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;

import kvo.io.PortInUseException;
import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.Signals;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import kvo.sim.Ports;
import kvo.sim.Call;
import kvo.sim.Descriptors;

/**
 * Bad input to every native method: lengths, offsets and counts out of
 * range, short arrays, invalid codes, odd and overlong device names, stale,
 * zero and foreign "eis" handles, closed, negative, huge and non-terminal
 * descriptors in "fd", calls after nativeClose. Each row states the expected
 * exception or result; every row must return (no hang), leave the bytes of a
 * Java array outside the named slice alone, send nothing on a refused write,
 * and leave no descriptor on a device and no lock file behind.
 */
class BadInputTest {
    private static final String PATH = "/dev/ttyBAD0";
    private static final String FOREIGN_PATH = "/dev/ttyBAD1";
    private static final Duration PATIENCE = Duration.ofSeconds(20);
    private static final int MIN = Integer.MIN_VALUE, MAX = Integer.MAX_VALUE;
    private static final byte SENTINEL = 0x77;

    // ---- a row: a call, its expected outcome, and the checks after it ---------

    interface Outcome {
        void check(Object result, Throwable thrown);
    }

    interface Call {
        Object run(Ctx c) throws Throwable;
    }

    static Outcome raises(Class<? extends Throwable> type) {
        return (result, thrown) -> {
            assertNotNull(thrown, "expected " + type.getSimpleName() + ", returned " + result);
            assertTrue(type.isInstance(thrown), "expected " + type.getSimpleName() + ", raised " + thrown);
        };
    }

    static Outcome returns(Object expected) {
        return (result, thrown) -> {
            assertNull(thrown, "raised " + thrown);
            assertEquals(expected, result);
        };
    }

    static Outcome completes() {
        return (result, thrown) -> assertNull(thrown, "raised " + thrown);
    }

    /**
     * A fresh pty at PATH, the far end played here; with a port object open
     * on it (read time limit 50 ms) unless the row needs the device free.
     */
    static final class Ctx implements AutoCloseable {
        final Pty pty;
        private final VELKPort opened;
        /** The port object the row's call works on: the opened one unless the row swaps it. */
        VELKPort port;
        private boolean portOpen;
        private final List<AutoCloseable> extras = new ArrayList<>();

        Ctx(boolean openPort) throws PortInUseException {
            pty = Pty.open(PATH);
            opened = openPort ? OpenPort.port(PATH) : new VELKPort();
            opened.timeout = 50;
            port = opened;
            portOpen = openPort;
        }

        /** Closes the opened port; "fd" keeps the closed descriptor's number. */
        void closePort() {
            if (portOpen) {
                opened.nativeClose(PATH);
                portOpen = false;
            }
        }

        Ctx withPort(VELKPort standIn) {
            port = standIn;
            return this;
        }

        /** Closed, in reverse order, when the row ends. */
        <T extends AutoCloseable> T keep(T resource) {
            extras.add(0, resource);
            return resource;
        }

        VELKPort keepOpen(String path) throws PortInUseException {
            VELKPort other = OpenPort.port(path);
            keep(() -> other.nativeClose(path));
            return other;
        }

        /** Bytes the far end receives within ms. */
        byte[] farEndReceives(int max, int ms) {
            return pty.read(max, ms);
        }

        @Override
        public void close() throws Exception {
            closePort();
            for (AutoCloseable extra : extras) {
                extra.close();
            }
            pty.close();
        }
    }

    private static DynamicTest row(String name, Outcome outcome, Call call) {
        return row(name, true, outcome, call);
    }

    private static DynamicTest rowWithDeviceFree(String name, Outcome outcome, Call call) {
        return row(name, false, outcome, call);
    }

    private static DynamicTest row(String name, boolean openPort, Outcome outcome, Call call) {
        return dynamicTest(name, () -> {
            Holdings before = Holdings.now();
            try (Ctx c = new Ctx(openPort)) {
                Object[] result = new Object[1];
                Throwable[] thrown = new Throwable[1];
                assertTimeoutPreemptively(PATIENCE, () -> {
                    try {
                        result[0] = call.run(c);
                    } catch (Throwable t) {
                        thrown[0] = t;
                    }
                }, "the call did not return");
                if (thrown[0] instanceof AssertionError) {
                    throw thrown[0];  // a check inside the row
                }
                outcome.check(result[0], thrown[0]);
            }
            assertNothingLeft(before, Holdings.now());
        });
    }

    /**
     * Once the row's own ports are closed: no descriptor on a device or lock
     * file, and no lock file, that was not there before.
     */
    private static void assertNothingLeft(Holdings before, Holdings after) {
        for (Map.Entry<Integer, String> fd : after.portDescriptors.entrySet()) {
            if (!fd.getValue().equals(before.portDescriptors.get(fd.getKey()))) {
                fail("descriptor " + fd.getKey() + " on " + fd.getValue() + " left open; now " + after);
            }
        }
        for (String lock : after.lockFiles) {
            assertTrue(before.lockFiles.contains(lock), "lock file " + lock + " left behind");
        }
    }

    // ---- array bounds ---------------------------------------------------------

    /** {array length, offset, length or count, 1 when the slice lies inside the array}. */
    private static final int[][] SLICES = {
        {16, 0, 16, 1}, {16, 0, 0, 1}, {16, 16, 0, 1}, {16, 5, 11, 1}, {0, 0, 0, 1},
        {16, -1, 1, 0}, {16, 0, -1, 0}, {16, 16, 1, 0}, {16, 17, 0, 0}, {16, 1, 16, 0}, {0, 0, 1, 0},
        {16, MAX, 1, 0}, {16, 1, MAX, 0}, {16, MAX, MAX, 0}, {16, MIN, 0, 0}, {16, 0, MIN, 0}, {16, MIN, MIN, 0},
    };

    private static byte[] pattern(int n) {
        byte[] bytes = new byte[n];
        for (int i = 0; i < n; i++) {
            bytes[i] = (byte) (0x41 + i);
        }
        return bytes;
    }

    private static byte[] sentinels(int n) {
        byte[] bytes = new byte[n];
        Arrays.fill(bytes, SENTINEL);
        return bytes;
    }

    /** Outside [offset, offset + length) the array still holds its sentinels. */
    private static void assertOnlySliceWritten(byte[] array, int offset, int length) {
        for (int i = 0; i < array.length; i++) {
            boolean inSlice = length > 0 && i >= offset && (long) i < (long) offset + length;
            if (!inSlice) {
                assertEquals(SENTINEL, array[i], "byte " + i + " outside the slice was written");
            }
        }
    }

    @TestFactory
    List<DynamicTest> arrayBounds() {
        List<DynamicTest> rows = new ArrayList<>();
        for (int[] s : SLICES) {
            int size = s[0], offset = s[1], length = s[2];
            boolean fits = s[3] == 1;
            String slice = "array[" + size + "], offset " + offset + ", length " + length;
            Outcome refused = raises(ArrayIndexOutOfBoundsException.class);

            rows.add(row("readArray " + slice, fits ? returns(length) : refused, c -> {
                c.pty.write(pattern(32));
                byte[] array = sentinels(size);
                try {
                    return c.port.readArray(array, offset, length);
                } finally {
                    assertOnlySliceWritten(array, offset, length);
                    if (fits) {
                        assertArrayEquals(Arrays.copyOf(pattern(32), length),
                                Arrays.copyOfRange(array, offset, offset + length));
                    }
                }
            }));
            // The count of the last single-byte read: 1 when the length was reached.
            rows.add(row("readTerminatedArray " + slice, fits ? returns(length == 0 ? 0 : 1) : refused, c -> {
                c.pty.write(pattern(32));
                byte[] array = sentinels(size);
                try {
                    return c.port.readTerminatedArray(array, offset, length, new byte[] {0x0D, 0x0A});
                } finally {
                    assertOnlySliceWritten(array, offset, length);
                }
            }));
            rows.add(row("writeArray " + slice, fits ? completes() : refused, c -> {
                byte[] array = pattern(size);
                try {
                    c.port.writeArray(array, offset, length, false);
                    return null;
                } finally {
                    byte[] sent = c.farEndReceives(64, fits && length > 0 ? 2000 : 100);
                    byte[] expected = fits ? Arrays.copyOfRange(array, offset, offset + length) : new byte[0];
                    assertArrayEquals(expected, sent, "bytes sent");
                }
            }));
        }
        rows.add(row("readArray into null", raises(NullPointerException.class), c -> c.port.readArray(null, 0, 1)));
        rows.add(row("readTerminatedArray into null", raises(NullPointerException.class),
                c -> c.port.readTerminatedArray(null, 0, 1, new byte[] {0x0D, 0x0A})));
        rows.add(row("writeArray of null", raises(NullPointerException.class), c -> {
            c.port.writeArray(null, 0, 1, false);
            return null;
        }));
        for (byte[] terminator : new byte[][] {null, {}, {0x0D}}) {
            String what = terminator == null ? "null" : "of " + terminator.length + " bytes";
            rows.add(row("readTerminatedArray with a terminator " + what,
                    raises(terminator == null ? NullPointerException.class : ArrayIndexOutOfBoundsException.class),
                    c -> c.port.readTerminatedArray(new byte[16], 0, 16, terminator)));
        }
        rows.add(row("readTerminatedArray with a terminator of 3 bytes uses the first two", returns(1), c -> {
            c.pty.write(new byte[] {0x41, 0x0D, 0x0A, 0x42});
            byte[] array = sentinels(8);
            int got = c.port.readTerminatedArray(array, 0, 8, new byte[] {0x0D, 0x0A, 0x42});
            assertArrayEquals(new byte[] {0x41, 0x0D, 0x0A, SENTINEL}, Arrays.copyOf(array, 4));
            return got;
        }));
        return rows;
    }

    // ---- invalid codes ----------------------------------------------------------

    @TestFactory
    List<DynamicTest> codes() {
        List<DynamicTest> rows = new ArrayList<>();
        int[][] params = {
            {9600, 4, 1, 0}, {9600, 9, 1, 0}, {9600, MIN, 1, 0}, {9600, 8, 0, 0}, {9600, 8, 4, 0}, {9600, 8, -1, 0},
            {9600, 8, 1, 3}, {9600, 8, 1, -1}, {9600, 8, 1, MAX}, {-1, 8, 1, 0}, {MIN, 8, 1, 0},
        };
        for (int[] p : params) {
            String args = p[0] + ", " + p[1] + ", " + p[2] + ", " + p[3];
            rows.add(row("nativeSetSerialPortParams(" + args + ") fails", returns(true),
                    c -> c.port.nativeSetSerialPortParams(p[0], p[1], p[2], p[3])));
            rows.add(rowWithDeviceFree("nativeStaticSetSerialPortParams(" + args + ") raises and keeps nothing",
                    raises(UnsupportedCommOperationException.class), c -> {
                        try {
                            VELKPort.nativeStaticSetSerialPortParams(PATH, p[0], p[1], p[2], p[3]);
                            return null;
                        } finally {
                            assertEquals(-1, VELKPort.nativeStaticGetBaudRate(PATH), "a record was left");
                        }
                    }));
        }
        // Rates without a speed code: a pty has no driver record, and holds any exact rate.
        for (int rate : new int[] {500, MAX}) {
            rows.add(row("nativeSetSerialPortParams(" + rate + ", 8, 1, 0) on a pty takes the exact rate",
                    returns(rate), c -> {
                        assertEquals(false, c.port.nativeSetSerialPortParams(rate, 8, 1, 0));
                        return c.pty.outputRate();
                    }));
            rows.add(rowWithDeviceFree("nativeStaticSetSerialPortParams(" + rate + ", 8, 1, 0) on a pty prepares it",
                    returns(rate), c -> {
                        VELKPort.nativeStaticSetSerialPortParams(PATH, rate, 8, 1, 0);
                        try {
                            return VELKPort.nativeStaticGetBaudRate(PATH);
                        } finally {
                            OpenPort.port(PATH).nativeClose(PATH);  // takes the prepared descriptor over
                        }
                    }));
        }
        // The mode read back: 1 or 2 (RTS/CTS in or out) set both, 4 and 8
        // (XON/XOFF in, out) are kept, every other bit is dropped.
        int[][] flowModes = {{MIN, 0}, {-1, 15}, {0, 0}, {16, 0}, {17, 3}, {MAX, 15}};
        for (int[] f : flowModes) {
            rows.add(row("setflowcontrol(" + f[0] + ") keeps the known bits", returns(f[1]), c -> {
                c.port.setflowcontrol(f[0]);
                return c.port.nativeGetFlowControlMode(c.port.fd);
            }));
        }
        int[][] vtimes = {{MIN, 0}, {-1, 0}, {99, 0}, {25599, 25500}, {25600, 25500}, {MAX, 25500}};
        for (int[] v : vtimes) {
            for (int other : new int[] {MIN, MAX}) {
                rows.add(row("NativeEnableReceiveTimeoutThreshold(" + v[0] + ", " + other + ", " + other + ")",
                        returns(v[1]), c -> {
                            c.port.NativeEnableReceiveTimeoutThreshold(v[0], other, other);
                            return c.port.NativegetReceiveTimeout();
                        }));
            }
        }
        // A thread that blocks the wake signal waits in slices, so the close
        // ends its read; a limit above 2147483 ms is more microseconds than a
        // 32-bit long holds (i386), and was not sliced.
        for (int timeout : new int[] {2_147_484, MAX}) {
            rows.add(row("readArray with timeout " + timeout + " on a thread that blocks the wake signal ends at the close",
                    returns(true), c -> {
                        c.port.timeout = timeout;
                        AtomicInteger tid = new AtomicInteger();
                        kvo.sim.Call<Integer> reader = new kvo.sim.Call<>("reader", () -> {
                            Signals.blockRealTimeSignalsHere();
                            tid.set(Signals.threadId());
                            return c.port.readArray(new byte[8], 0, 8);
                        });
                        awaitWaitForInput(tid);
                        c.closePort();
                        boolean ended = reader.ended(5_000);  // the close waits 2 s at most, a slice 50 ms
                        if (!ended) {
                            c.pty.write(new byte[] {1});  // lets the read go, and the close end
                            reader.ended(5_000);
                        }
                        assertTrue(ended, "the read went on after the close");
                        return ended;
                    }));
        }
        int[][] bytes = {{MIN, 0x00}, {-1, 0xFF}, {MAX, 0xFF}, {0x1FF, 0xFF}, {0x141, 0x41}};
        for (int[] b : bytes) {
            rows.add(row("writeByte(" + b[0] + ") sends its low 8 bits", returns(b[1]), c -> {
                c.port.writeByte(b[0], false);
                byte[] sent = c.farEndReceives(4, 2000);
                assertEquals(1, sent.length);
                return sent[0] & 0xFF;
            }));
        }
        for (int d : new int[] {MIN, -1, 0, 1, 249, 1000}) {
            rows.add(row("sendBreak(" + d + ")", completes(), c -> {
                c.port.sendBreak(d);
                return null;
            }));
        }
        for (int v : new int[] {MIN, -5, 0, 1, MAX}) {
            rows.add(row("nativeSetBaudBase(" + v + ") on a port without a driver record", returns(true),
                    c -> c.port.nativeSetBaudBase(v)));
            rows.add(row("nativeSetDivisor(" + v + ") on a port without a driver record", returns(true),
                    c -> c.port.nativeSetDivisor(v)));
        }
        for (int type : new int[] {MIN, -1, 0, 6, MAX}) {
            rows.add(row("registerKnownPorts(" + type + ")", returns(false),
                    c -> new VELKCommDriver().registerKnownPorts(type)));
            rows.add(rowWithDeviceFree("testRead of a free pty, port type " + type, returns(true),
                    c -> new VELKCommDriver().testRead(PATH, type)));
        }
        for (int event : new int[] {MIN, -1, 0, 11, 12, MAX}) {
            rows.add(row("nativeSetEventFlag(fd, " + event + ") beside a running monitor", returns(true), c -> {
                Thread monitor = Ports.startMonitor(c.port);
                c.port.nativeSetEventFlag(c.port.fd, event, true);
                Ports.stopMonitor(c.port, monitor);
                return true;
            }));
            rows.add(row("nativeSetEventFlag(fd, " + event + ") without a monitor", completes(), c -> {
                c.port.nativeSetEventFlag(c.port.fd, event, true);
                return null;
            }));
        }
        rows.add(row("Initialize twice", completes(), c -> {
            VELKPort.Initialize();
            VELKPort.Initialize();
            return null;
        }));
        rows.add(row("nativeSetParityErrorChar", raises(UnsupportedCommOperationException.class),
                c -> c.port.nativeSetParityErrorChar((byte) -1)));
        rows.add(row("nativeGetParityErrorChar", returns((byte) 0), c -> c.port.nativeGetParityErrorChar()));
        rows.add(row("interruptEventLoop with no monitor gives up", completes(), c -> {
            c.port.interruptEventLoop();
            return null;
        }));
        return rows;
    }

    /** Until the thread whose id tid will hold sleeps in select or poll. */
    private static void awaitWaitForInput(AtomicInteger tid) throws Exception {
        long end = System.nanoTime() + PATIENCE.toNanos();
        while (true) {
            if (tid.get() != 0) {
                String wchan = Files.readString(Path.of("/proc/self/task/" + tid.get() + "/wchan"));
                if (wchan.contains("select") || wchan.contains("poll")) {
                    return;
                }
            }
            assertTrue(System.nanoTime() < end, "the read did not begin its wait");
            Thread.onSpinWait();
        }
    }

    // ---- device names -----------------------------------------------------------

    private static List<String> badNames() {
        List<String> names = new ArrayList<>(Arrays.asList(null, "", "/", "/dev/", "/dev/null", "/dev/zero",
                "/dev/no-such-port", "/dev/tty\u0000S0", "/dev/tty\u00c4", "/dev/tty\ud800", "/dev/tty\uffff",
                "/dev/\u00e9\u4e2d\ud83d\ude00", "/dev/tty\n\r\t", "/dev/%s%n%x%d", "/dev/..", "/dev/../var/lock/x",
                "/var/lock", "relative/ttyS0", "ttyS0"));
        for (int n : new int[] {1, 39, 40, 64, 65, 250, 251, 255, 256, 1000, 4091}) {
            names.add("/dev/" + "x".repeat(n));  // 4091 makes a path of 4096 characters
        }
        names.add("x".repeat(4096));
        return names;
    }

    private static String shown(String name) {
        if (name == null) {
            return "null";
        }
        String printable = name.length() > 24 ? name.substring(0, 12) + "...(" + name.length() + ")" : name;
        StringBuilder out = new StringBuilder("\"");
        for (char ch : printable.toCharArray()) {
            out.append(ch < 0x20 || ch > 0x7e ? String.format("\\u%04x", (int) ch) : String.valueOf(ch));
        }
        return out.append('"').toString();
    }

    @TestFactory
    List<DynamicTest> deviceNames() {
        List<DynamicTest> rows = new ArrayList<>();
        VELKCommDriver driver = new VELKCommDriver();
        for (String name : badNames()) {
            String n = shown(name);
            rows.add(row("open(" + n + ")",
                    raises(name == null ? NullPointerException.class : PortInUseException.class),
                    c -> new VELKPort().open(name)));
            rows.add(row("nativeClose(" + n + ") of a port never opened",
                    name == null ? raises(NullPointerException.class) : completes(), c -> {
                new VELKPort().nativeClose(name);
                return null;
            }));
            rows.add(row("nativeStaticSetRTS(" + n + ")", returns(false), c -> VELKPort.nativeStaticSetRTS(name, true)));
            rows.add(row("nativeStaticSetDTR(" + n + ")", returns(false), c -> VELKPort.nativeStaticSetDTR(name, true)));
            rows.add(row("nativeStaticSetDSR(" + n + ")", returns(false), c -> VELKPort.nativeStaticSetDSR(name, true)));
            rows.add(row("nativeStaticSetSerialPortParams(" + n + ")", completes(), c -> {
                VELKPort.nativeStaticSetSerialPortParams(name, 9600, 8, 1, 0);
                return null;
            }));
            rows.add(row("nativeStaticIs*(" + n + ")", returns(List.of(false, false, false, false, false, false)),
                    c -> List.of(VELKPort.nativeStaticIsRTS(name), VELKPort.nativeStaticIsDSR(name),
                            VELKPort.nativeStaticIsDTR(name), VELKPort.nativeStaticIsCD(name),
                            VELKPort.nativeStaticIsCTS(name), VELKPort.nativeStaticIsRI(name))));
            rows.add(row("nativeStaticGet*(" + n + ")", returns(List.of(-1, -1, -1, -1)),
                    c -> List.of(VELKPort.nativeStaticGetBaudRate(name), VELKPort.nativeStaticGetDataBits(name),
                            VELKPort.nativeStaticGetParity(name), VELKPort.nativeStaticGetStopBits(name))));
            rows.add(row("testRead(" + n + ")", returns(false), c -> driver.testRead(name, 1)));
        }
        // Prefixes below /dev/: only "null" names a character device that opens.
        List<String> prefixes = new ArrayList<>(Arrays.asList(null, "", "nul", "null", "no-such-prefix", "../",
                "tty\u0000", "tty\u00c4", "tty\ud800", "%s%n", "x".repeat(255), "x".repeat(4096)));
        for (String prefix : prefixes) {
            rows.add(row("isPortPrefixValid(" + shown(prefix) + ")", returns("null".equals(prefix)),
                    c -> driver.isPortPrefixValid(prefix)));
        }
        rows.add(row("nativeGetVersion", returns("VELK-2.1-7pre19"), c -> VELKCommDriver.nativeGetVersion()));
        rows.add(row("getDeviceDirectory", returns("/dev/"), c -> driver.getDeviceDirectory()));
        return rows;
    }

    // ---- descriptors in "fd" ----------------------------------------------------

    /** An instance method with its outcome on a descriptor that is not open, and on an open non-terminal. */
    private record Method(String name, Outcome notOpen, Call call) {}

    private static List<Method> instanceMethods() {
        Outcome io = raises(IOException.class), unsupported = raises(UnsupportedCommOperationException.class);
        List<Method> m = new ArrayList<>();
        m.add(new Method("nativeSetSerialPortParams", returns(true),
                c -> c.port.nativeSetSerialPortParams(9600, 8, 1, 0)));
        m.add(new Method("nativeGetParity", returns(-1), c -> c.port.nativeGetParity(c.port.fd)));
        m.add(new Method("nativeSetBaudBase", returns(true), c -> c.port.nativeSetBaudBase(115200)));
        m.add(new Method("nativeGetBaudBase", returns(-1), c -> c.port.nativeGetBaudBase()));
        m.add(new Method("nativeSetDivisor", returns(true), c -> c.port.nativeSetDivisor(1)));
        m.add(new Method("nativeGetDivisor", returns(-1), c -> c.port.nativeGetDivisor()));
        m.add(new Method("is*", returns(List.of(false, false, false, false, false, false)),
                c -> List.of(c.port.isDSR(), c.port.isCD(), c.port.isCTS(), c.port.isRI(), c.port.isRTS(),
                        c.port.isDTR())));
        m.add(new Method("setRTS/setDSR/setDTR", completes(), c -> {
            c.port.setRTS(true);
            c.port.setDSR(true);
            c.port.setDTR(false);
            return null;
        }));
        m.add(new Method("setflowcontrol", unsupported, c -> {
            c.port.setflowcontrol(0);
            return null;
        }));
        m.add(new Method("nativeGetFlowControlMode", returns(-1),
                c -> c.port.nativeGetFlowControlMode(c.port.fd)));
        m.add(new Method("nativeGetEndOfInputChar", returns((byte) -1),
                c -> c.port.nativeGetEndOfInputChar()));
        m.add(new Method("nativeSetEndOfInputChar", io, c -> c.port.nativeSetEndOfInputChar((byte) 4)));
        m.add(new Method("nativeGetParityErrorChar", returns((byte) 0),
                c -> c.port.nativeGetParityErrorChar()));
        m.add(new Method("nativeSetParityErrorChar", unsupported,
                c -> c.port.nativeSetParityErrorChar((byte) 0)));
        m.add(new Method("readByte", io, c -> c.port.readByte()));
        m.add(new Method("readArray", io, c -> c.port.readArray(new byte[16], 0, 4)));
        m.add(new Method("readTerminatedArray", io,
                c -> c.port.readTerminatedArray(new byte[16], 0, 4, new byte[] {0x0D, 0x0A})));
        m.add(new Method("nativeavailable", io, c -> c.port.nativeavailable()));
        m.add(new Method("NativeEnableReceiveTimeoutThreshold", io, c -> {
            c.port.NativeEnableReceiveTimeoutThreshold(200, 0, 0);
            return null;
        }));
        m.add(new Method("NativegetReceiveTimeout", io, c -> c.port.NativegetReceiveTimeout()));
        m.add(new Method("NativeisReceiveTimeoutEnabled", io, c -> c.port.NativeisReceiveTimeoutEnabled()));
        m.add(new Method("writeByte", io, c -> {
            c.port.writeByte(0x41, false);
            return null;
        }));
        m.add(new Method("writeArray", io, c -> {
            c.port.writeArray(new byte[16], 0, 4, false);
            return null;
        }));
        m.add(new Method("nativeDrain", io, c -> c.port.nativeDrain(false)));
        m.add(new Method("sendBreak", completes(), c -> {
            c.port.sendBreak(250);
            return null;
        }));
        m.add(new Method("get/set buffer sizes", returns(List.of(1, 1)), c -> {
            c.port.setInputBufferSize(64);
            c.port.setOutputBufferSize(64);
            return List.of(c.port.getInputBufferSize(), c.port.getOutputBufferSize());
        }));
        m.add(new Method("nativeSetEventFlag", completes(), c -> {
            c.port.nativeSetEventFlag(c.port.fd, 1, true);
            return null;
        }));
        m.add(new Method("eventLoop, then interruptEventLoop", completes(), c -> {
            Ports.stopMonitor(c.port, Ports.startMonitor(c.port));
            return null;
        }));
        return m;
    }

    @TestFactory
    List<DynamicTest> descriptors() throws IOException {
        List<DynamicTest> rows = new ArrayList<>();
        Map<String, Integer> notOpen = new HashMap<>();
        notOpen.put("0 (standard input)", 0);
        notOpen.put("-1", -1);
        notOpen.put("MIN_VALUE", MIN);
        notOpen.put("1500 (not open, beyond select's set)", 1500);
        notOpen.put("MAX_VALUE", MAX);
        for (Method method : instanceMethods()) {
            for (Map.Entry<String, Integer> fd : notOpen.entrySet()) {
                rows.add(row(method.name + " with fd " + fd.getKey(), method.notOpen, c -> {
                    c.closePort();
                    return method.call.run(c.withPort(Ports.withDescriptor(fd.getValue())));
                }));
            }
            rows.add(row(method.name + " after nativeClose", method.notOpen, c -> {
                c.closePort();
                return method.call.run(c);
            }));
            // An object that opened nothing reaches nothing, a regular file's open descriptor included.
            rows.add(row(method.name + " on a regular file's descriptor", method.notOpen, c -> {
                Path file = Files.createTempFile("velk-bad-input", ".txt");
                c.keep(() -> Files.delete(file));
                c.keep(new RandomAccessFile(file.toFile(), "r"));
                return method.call.run(c.withPort(Ports.withDescriptor(Descriptors.anyOn(file.toString()))));
            }));
        }
        // Without a time limit a read must still return on a descriptor that is not open.
        for (Map.Entry<String, Integer> fd : notOpen.entrySet()) {
            rows.add(row("readByte with fd " + fd.getKey() + " and no time limit", raises(IOException.class), c -> {
                VELKPort port = Ports.withDescriptor(fd.getValue());
                port.timeout = -1;
                return port.readByte();
            }));
        }
        rows.add(row("nativeClose twice", completes(), c -> {
            c.closePort();
            c.port.nativeClose(PATH);
            return null;
        }));
        rows.add(row("open again after nativeClose", completes(), c -> {
            c.closePort();
            c.port.fd = c.port.open(PATH);
            c.port.nativeClose(PATH);
            return null;
        }));
        rows.add(row("nativeClose with fd 0 and a pid closes nothing", completes(), c -> {
            VELKPort port = Ports.withDescriptor(0);
            port.pid = (int) ProcessHandle.current().pid();
            port.nativeClose(PATH);
            assertTrue(Files.exists(Path.of("/proc/self/fd/0")), "standard input was closed");
            return null;
        }));
        return rows;
    }

    // ---- "eis" handles ----------------------------------------------------------

    @TestFactory
    List<DynamicTest> eisHandles() {
        List<DynamicTest> rows = new ArrayList<>();
        String[] kinds = {"0", "-1", "MIN_VALUE", "MAX_VALUE", "12345", "stale", "foreign", "its own"};
        for (String kind : kinds) {
            rows.add(row("reads and a drain with eis " + kind, returns(List.of(0x41, 3, 1, false)), c -> {
                {
                    c.keep(Pty.open(FOREIGN_PATH));
                    VELKPort other = c.keepOpen(FOREIGN_PATH);
                    Thread otherMonitor = Ports.startMonitor(other);
                    other.nativeSetEventFlag(other.fd, 1, true);
                    other.nativeSetEventFlag(other.fd, 2, true);
                    Thread ownMonitor = Ports.startMonitor(c.port);
                    int own = c.port.eis;
                    if (kind.equals("stale")) {
                        Ports.stopMonitor(c.port, ownMonitor);
                    }
                    c.port.eis = switch (kind) {
                        case "0" -> 0;
                        case "-1" -> -1;
                        case "MIN_VALUE" -> MIN;
                        case "MAX_VALUE" -> MAX;
                        case "12345" -> 12345;
                        case "foreign" -> other.eis;
                        default -> own;  // stale: the handle of the monitor that ended
                    };
                    c.pty.write(new byte[] {0x41, 0x42, 0x43, 0x44, 0x0D, 0x0A});
                    int first = c.port.readByte();
                    int count = c.port.readArray(new byte[3], 0, 3);
                    int terminated = c.port.readTerminatedArray(new byte[8], 0, 8, new byte[] {0x0D, 0x0A});
                    boolean drained = c.port.nativeDrain(false);
                    // An object reaches its monitor through its own handle only.
                    c.port.eis = own;
                    if (ownMonitor.isAlive()) {
                        Ports.stopMonitor(c.port, ownMonitor);
                    }
                    Ports.stopMonitor(other, otherMonitor);
                    return List.of(first, count, terminated, drained);
                }
            }));
        }
        return rows;
    }
}
