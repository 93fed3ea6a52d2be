package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import kvo.io.DataBits;
import kvo.io.EventKind;
import kvo.io.FlowControl;
import kvo.io.LineEvent;
import kvo.io.LineSettings;
import kvo.io.Parity;
import kvo.io.SerialException;
import kvo.io.SerialException.Reason;
import kvo.io.SerialLine;
import kvo.io.StopBits;
import kvo.sim.Deadline;
import kvo.sim.Namespace;
import kvo.sim.Ports;
import kvo.sim.Pty;
import kvo.sim.SimUart;

/**
 * The line's life: open with settings and its refusals, close from any
 * thread and from a listener, listeners by kind on the line's thread and on
 * an executor, a listener that throws, the line lost, modem lines, counters
 * and break, on ptys and the simulated UART.
 */
class LineTest {
    private static final String PATH = "/dev/ttyUSB0";
    private static final int CRTSCTS = 0x80000000;
    private static final Duration PATIENCE = Duration.ofMillis(Ports.PATIENCE_MS);
    private final List<AutoCloseable> opened = new ArrayList<>();

    @AfterEach
    void closeAll() throws Exception {
        Collections.reverse(opened);
        for (AutoCloseable c : opened) {
            c.close();
        }
        assertEquals(List.of(), Namespace.lockDirEntries(), "a lock file was left");
    }

    private <T extends AutoCloseable> T kept(T c) {
        opened.add(c);
        return c;
    }

    private SerialLine openOn(Pty device, LineSettings settings) throws SerialException {
        kept(device);
        return kept(SerialLine.open(device.path(), settings));
    }

    // ---- opening -------------------------------------------------------------------------

    static Stream<Arguments> refusedOpens() {
        return Stream.of(
                Arguments.of("/dev/ttyNONE0", Reason.NO_SUCH_DEVICE, "No such file or directory in open"),
                Arguments.of("/dev/null", Reason.NOT_A_SERIAL_DEVICE, "Inappropriate ioctl for device in open"));
    }

    @ParameterizedTest
    @MethodSource("refusedOpens")
    void anOpenThatFailsNamesItsReasonWithTheLibrarysText(String path, Reason reason, String message) {
        SerialException e = assertThrows(SerialException.class, () -> SerialLine.open(path, LineSettings.of(9600)));
        assertEquals(reason, e.reason());
        assertEquals(message, e.getMessage());
        assertEquals(-1, e.holderPid());
    }

    @Test
    void aDeviceAnotherProcessLockedIsBusyWithThatProcessAsHolder() throws Exception {
        kept(Pty.open(PATH));
        Process holder = new ProcessBuilder("sleep", "60").start();
        try {
            Namespace.writeLock("ttyUSB0", Namespace.lockText(holder.pid()));
            SerialException e = assertThrows(SerialException.class, () -> SerialLine.open(PATH, LineSettings.of(9600)));
            assertEquals(Reason.BUSY, e.reason(), e.getMessage());
            assertEquals(holder.pid(), e.holderPid());
        } finally {
            holder.destroy();
            Namespace.clearLockDir();
        }
    }

    @Test
    void aDeviceThisProgramHoldsIsBusyWithThisProcessAsHolder() throws Exception {
        openOn(Pty.open(PATH), LineSettings.of(9600));
        SerialException e = assertThrows(SerialException.class, () -> SerialLine.open(PATH, LineSettings.of(9600)));
        assertEquals(Reason.BUSY, e.reason(), e.getMessage());
        assertEquals(ProcessHandle.current().pid(), e.holderPid());
    }

    @Test
    void settingsReachTheDriverAndRefusedOnesLeaveNothingOpen() throws Exception {
        SimUart uart = kept(SimUart.open(PATH));
        uart.setCustomSpeeds(SimUart.CustomSpeeds.IGNORES_RECORD);  // exact rates, as cdc_acm
        LineSettings settings = LineSettings.of(31250).withDataBits(DataBits.SEVEN).withParity(Parity.EVEN)
                .withStopBits(StopBits.TWO).withFlowControl(FlowControl.RTS_CTS);
        try (SerialLine line = SerialLine.open(PATH, settings)) {
            assertEquals(settings, line.settings());
            int cflag = uart.cflag();
            assertEquals(Ports.CS7, cflag & Ports.CSIZE);
            assertEquals(Ports.PARENB | Ports.CSTOPB | CRTSCTS, cflag & (Ports.PARENB | Ports.PARODD | Ports.CSTOPB | CRTSCTS));
            assertEquals(31250, uart.outputRate(), "a custom rate");
        }
        // A pty clears the parity bit and glibc's tcsetattr reports it: the setting is refused.
        kept(Pty.open("/dev/ttyUSB1"));
        SerialException e = assertThrows(SerialException.class,
                () -> SerialLine.open("/dev/ttyUSB1", LineSettings.of(9600).withParity(Parity.EVEN)));
        assertEquals(Reason.REFUSED, e.reason());
        assertEquals(List.of(), Namespace.lockDirEntries(), "the refused line is closed and unlocked");
    }

    /** Low latency is the default on a driver that acts on it; off puts the driver's flag back at once. */
    @Test
    void lowLatencyIsTheDefaultAndCanBeTurnedOff() throws Exception {
        final int lowLatency = 0x2000, skipTest = 0x40;
        SimUart uart = kept(SimUart.open(PATH));
        uart.setDriver("ftdi_sio");
        uart.setSerialFlags(skipTest);
        try (SerialLine line = SerialLine.open(PATH, LineSettings.of(9600))) {
            assertEquals(skipTest | lowLatency, uart.serialFlags(), "on while open");
            line.configure(line.settings().withLowLatency(false));
            assertEquals(skipTest, uart.serialFlags(), "off as asked");
            line.configure(line.settings().withLowLatency(true));
            assertEquals(skipTest | lowLatency, uart.serialFlags(), "on again");
        }
        assertEquals(skipTest, uart.serialFlags(), "put back at close");
        try (SerialLine line = SerialLine.open(PATH, LineSettings.of(9600).withLowLatency(false))) {
            assertEquals(skipTest, uart.serialFlags(), "opened without low latency");
        }
        assertEquals(skipTest, uart.serialFlags());
    }

    interface Misuse {
        void on(SerialLine line) throws Exception;
    }

    static Stream<Arguments> misuses() {
        byte[] four = new byte[4];
        Duration wait = Duration.ofMillis(10);
        return Stream.of(
                Arguments.of("read into no buffer", NullPointerException.class, (Misuse) l -> l.read(null, 0, 1, wait)),
                Arguments.of("read at a negative offset", IndexOutOfBoundsException.class,
                        (Misuse) l -> l.read(four, -1, 1, wait)),
                Arguments.of("read with a negative deadline", IllegalArgumentException.class,
                        (Misuse) l -> l.read(four, 0, 1, Duration.ofMillis(-1))),
                Arguments.of("readAvailable past the buffer", IndexOutOfBoundsException.class,
                        (Misuse) l -> l.readAvailable(four, 0, 10)),
                Arguments.of("readFrame past the buffer", IndexOutOfBoundsException.class,
                        (Misuse) l -> l.readFrame(four, 2, 4, wait, 100)),
                Arguments.of("exchange of no request", NullPointerException.class,
                        (Misuse) l -> l.exchange(null, 0, 1, four, 0, 4, wait, 100)),
                Arguments.of("write past the array", IndexOutOfBoundsException.class,
                        (Misuse) l -> l.write(four, 0, 10)),
                Arguments.of("a break of negative length", IllegalArgumentException.class,
                        (Misuse) l -> l.sendBreak(-1)),
                Arguments.of("a listener of no kind", IllegalArgumentException.class,
                        (Misuse) l -> l.addListener(EnumSet.noneOf(EventKind.class), null, e -> { })),
                Arguments.of("configure to nothing", NullPointerException.class, (Misuse) l -> l.configure(null)));
    }

    /** Bad arguments raise what Java's own APIs raise for them, before the port is touched; the line goes on. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("misuses")
    void badArgumentsRaiseAndTheLineGoesOn(String what, Class<? extends Throwable> raised, Misuse misuse)
            throws Exception {
        Pty pty = kept(Pty.open(PATH));
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        assertThrows(raised, () -> misuse.on(line));
        line.write(new byte[] {7});
        assertArrayEquals(new byte[] {7}, pty.readFully(1, (int) Ports.PATIENCE_MS));
    }

    // ---- closing -------------------------------------------------------------------------

    @Test
    void aClosedLineRaisesClosedAndASecondCloseDoesNothing() throws Exception {
        SerialLine line = openOn(Pty.open(PATH), LineSettings.of(9600));
        line.close();
        line.close();
        assertFalse(line.isOpen());
        SerialException read = assertThrows(SerialException.class, () -> line.read(new byte[1], 0, 1, PATIENCE));
        assertEquals(Reason.CLOSED, read.reason());
        assertEquals("Bad file descriptor in readArray", read.getMessage());
        assertEquals(Reason.CLOSED, assertThrows(SerialException.class, () -> line.write(new byte[1])).reason());
        assertEquals(List.of(), Namespace.lockDirEntries());
    }

    /** Lines opened and closed while their listeners run and bytes flow: nothing is left, each monitor ends. */
    @Test
    void linesOpenedAndClosedUnderRunningListenersLeaveNothing() throws Exception {
        for (int round = 0; round < 20; ++round) {
            try (Pty pty = Pty.open(PATH)) {
                SerialLine line = SerialLine.open(PATH, LineSettings.of(115200));
                CountDownLatch heard = new CountDownLatch(1);
                line.addListener(EventKind.DATA_AVAILABLE, event -> {
                    heard.countDown();
                    try {
                        event.line().readAvailable(new byte[64], 0, 64);
                    } catch (SerialException e) {
                        assertEquals(Reason.CLOSED, e.reason(), "a read raced with the close");
                    }
                });
                pty.write(new byte[] {1, 2, 3});
                assertTrue(heard.await(PATIENCE.toMillis(), TimeUnit.MILLISECONDS), "round " + round);
                pty.write(new byte[] {4, 5, 6});
                line.close();
                assertMonitorEnds();
            }
            assertEquals(List.of(), Namespace.lockDirEntries(), "round " + round);
        }
    }

    @Test
    void aListenerClosesItsLine() throws Exception {
        Pty pty = kept(Pty.open(PATH));
        SerialLine line = SerialLine.open(PATH, LineSettings.of(9600));
        CountDownLatch closed = new CountDownLatch(1);
        line.addListener(EventKind.DATA_AVAILABLE, event -> {
            event.line().close();
            closed.countDown();
        });
        pty.write(new byte[] {42});
        assertTrue(closed.await(PATIENCE.toMillis(), TimeUnit.MILLISECONDS), "the listener's close returned");
        assertFalse(line.isOpen());
        assertMonitorEnds();
        assertEquals(List.of(), Namespace.lockDirEntries());
    }

    private static void assertMonitorEnds() throws InterruptedException {
        Deadline deadline = Deadline.afterMs(Ports.PATIENCE_MS);
        while (Thread.getAllStackTraces().keySet().stream().anyMatch(t -> t.getName().startsWith("velk events "))) {
            assertTrue(deadline.pending(), "a monitor thread did not end");
            Thread.sleep(5);
        }
    }

    // ---- listeners ------------------------------------------------------------------------

    @Test
    void listenersGetTheirKindOnTheLinesThreadOrTheirExecutor() throws Exception {
        SimUart uart = kept(SimUart.open(PATH));
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        ExecutorService executor = Executors.newSingleThreadExecutor(r -> new Thread(r, "caller's executor"));
        opened.add(0, executor::shutdownNow);
        LinkedBlockingQueue<String> heard = new LinkedBlockingQueue<>();
        kvo.io.LineListener onLineThread = e -> heard.add("line thread " + e.kind() + " " + e.state() + " "
                + Thread.currentThread().getName().startsWith("velk events "));
        line.addListener(EventKind.CTS, onLineThread);
        line.addListener(EnumSet.of(EventKind.DSR, EventKind.CTS), executor,
                e -> heard.add(Thread.currentThread().getName() + " " + e.kind() + " " + e.state()));
        uart.setInputLines(SimUart.CTS);
        List<String> cts = List.of(take(heard), take(heard));
        assertTrue(cts.contains("line thread CTS true true"), cts.toString());
        assertTrue(cts.contains("caller's executor CTS true"), cts.toString());
        uart.setInputLines(SimUart.CTS | SimUart.DSR);
        assertEquals("caller's executor DSR true", take(heard));
        assertTrue(line.removeListener(onLineThread));
        assertFalse(line.removeListener(onLineThread));
        uart.setInputLines(SimUart.DSR);
        assertEquals("caller's executor CTS false", take(heard));
        Thread.sleep(50);
        assertNull(heard.poll(), "a removed listener was called");
    }

    /** Without a data listener no data event comes; adding one enables it. */
    @Test
    void aDataListenerEnablesTheDataEvent() throws Exception {
        SimUart uart = kept(SimUart.open(PATH));
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        LinkedBlockingQueue<EventKind> heard = new LinkedBlockingQueue<>();
        line.addListener(EnumSet.of(EventKind.DATA_AVAILABLE, EventKind.CTS), null, e -> heard.add(e.kind()));
        uart.write(new byte[] {1});
        assertEquals(EventKind.DATA_AVAILABLE, heard.poll(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS));
        line.readAvailable(new byte[8], 0, 8);
        LinkedBlockingQueue<EventKind> onlyLines = new LinkedBlockingQueue<>();
        SimUart other = kept(SimUart.open("/dev/ttyUSB1"));
        SerialLine second = kept(SerialLine.open("/dev/ttyUSB1", LineSettings.of(9600)));
        second.addListener(EventKind.CTS, e -> onlyLines.add(e.kind()));
        other.write(new byte[] {1});
        other.setInputLines(SimUart.CTS);
        assertEquals(EventKind.CTS, onlyLines.poll(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS));
        assertEquals(1, second.available(), "the byte waits unannounced");
    }

    @Test
    void aListenerThatThrowsIsReportedAndTheEventsGoOn() throws Exception {
        SimUart uart = kept(SimUart.open(PATH));
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        LinkedBlockingQueue<Throwable> reported = new LinkedBlockingQueue<>();
        LinkedBlockingQueue<Boolean> states = new LinkedBlockingQueue<>();
        Thread.UncaughtExceptionHandler before = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> reported.add(e));
        try {
            line.addListener(EventKind.CTS, e -> {
                states.add(e.state());
                if (e.state()) {
                    throw new IllegalStateException("listener fault");
                }
            });
            uart.setInputLines(SimUart.CTS);
            assertEquals("listener fault", reported.poll(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS).getMessage());
            uart.setInputLines(0);
            assertEquals(List.of(true, false), List.of(states.take(), states.poll(Ports.PATIENCE_MS,
                    TimeUnit.MILLISECONDS)));
        } finally {
            Thread.setDefaultUncaughtExceptionHandler(before);
        }
    }

    // ---- the line lost --------------------------------------------------------------------

    static Stream<Arguments> losses() {
        return Stream.of(Arguments.of("the far end of a pty hangs up", false),
                Arguments.of("a USB adapter is pulled out", true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("losses")
    void aLostLineIsToldOnceAndRaisesGone(String what, boolean unplug) throws Exception {
        Pty pty = unplug ? SimUart.open(PATH) : Pty.open(PATH);
        kept(pty);
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        LinkedBlockingQueue<LineEvent> lost = new LinkedBlockingQueue<>();
        line.addListener(EventKind.LINE_LOST, lost::add);
        if (unplug) {
            pty.unplug();
        } else {
            pty.close();
        }
        LineEvent event = lost.poll(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS);
        assertNotNull(event, "no line-lost event");
        assertEquals(line, event.line());
        assertFalse(line.isOpen());
        SerialException e = assertThrows(SerialException.class, () -> line.read(new byte[4], 0, 4, PATIENCE));
        assertEquals(Reason.GONE, e.reason());
        assertEquals("Input/output error in readArray", e.getMessage());
        Thread.sleep(50);
        assertNull(lost.poll(), "the loss was told twice");
    }

    // ---- modem lines, counters, break ------------------------------------------------------

    @Test
    void theLineSetsAndReadsItsModemLinesReadsItsCountersAndSendsABreak() throws Exception {
        SimUart uart = kept(SimUart.open(PATH));
        SerialLine line = kept(SerialLine.open(PATH, LineSettings.of(9600)));
        uart.setInputLines(SimUart.CTS | SimUart.CD);
        line.setDtr(true);
        line.setRts(false);
        assertEquals("DTR CTS CD", line.modemLines().toString());
        assertEquals(SimUart.DTR | SimUart.CTS | SimUart.CD, uart.lines());
        uart.addErrors(1, 2, 3, 4);
        assertEquals("framing 1, overrun 2, parity 3, break 4",
                String.format("framing %d, overrun %d, parity %d, break %d", line.counters().framingErrors(),
                        line.counters().overruns(), line.counters().parityErrors(), line.counters().breaks()));
        long start = System.nanoTime();
        line.sendBreak(100);
        assertTrue(System.nanoTime() - start >= TimeUnit.MILLISECONDS.toNanos(100), "the break lasts 100 ms");
        line.write("still writable".getBytes(StandardCharsets.US_ASCII));
        assertEquals("still writable", new String(uart.readFully(14, 5000), StandardCharsets.US_ASCII));
    }

    @Test
    void aPtyHasNoModemLinesOrCounters() throws Exception {
        SerialLine line = openOn(Pty.open(PATH), LineSettings.of(9600));
        assertEquals(Reason.NOT_A_SERIAL_DEVICE, assertThrows(SerialException.class, line::modemLines).reason());
        assertEquals(Reason.NOT_A_SERIAL_DEVICE, assertThrows(SerialException.class, line::counters).reason());
    }

    private static String take(LinkedBlockingQueue<String> queue) throws InterruptedException {
        String next = queue.poll(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS);
        assertNotNull(next, "no event came");
        return next;
    }
}
