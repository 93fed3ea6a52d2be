package kvo.events;

import static kvo.io.VELKPort.*;
import static kvo.sim.Errno.EIO;
import static kvo.sim.Errno.ENOTTY;
import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.sim.Deadline;
import kvo.sim.SimUart;
import kvo.sim.Monitor;
import kvo.sim.Stty;

/** What the monitor's detectors report on a simulated UART, and in which order. */
class EventDetectorsTest extends MonitoredUart {
    static final String PATH = "/dev/ttyS_events";

    EventDetectorsTest() {
        super(PATH);
    }

    void startMonitor() throws Exception {
        monitor = Monitor.open(PATH);
    }

    /** Waits until the port's driver holds the bytes written on the far end. */
    void writeAndAwaitArrival(byte[] data) throws Exception {
        uart.write(data);
        Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
        while (monitor.port.nativeavailable() < data.length) {
            assertTrue(deadline.pending(), "bytes did not arrive");
            Thread.sleep(1);
        }
    }

    boolean barrierLine;

    /**
     * Waits for a pass that began after this call: toggles CTS and waits for
     * its event. That pass's detectors ran after every change made before, and
     * no earlier pass delivers anything after it. Answers the number of events
     * up to and including the barrier's own.
     */
    int passBarrier() throws InterruptedException {
        int before = monitor.events().size();
        barrierLine = !barrierLine;
        uart.setInputLines(barrierLine ? SimUart.CTS : 0);
        Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
        while (true) {
            List<Monitor.Event> all = monitor.events();
            for (int i = before; i < all.size(); i++) {
                if (all.get(i).type == CTS) {
                    return i + 1;
                }
            }
            assertTrue(deadline.pending(), "no pass came");
            Thread.sleep(1);
        }
    }

    /** The events of type delivered after the first `from` events. */
    List<Monitor.Event> ofTypeAfter(int type, int from) {
        List<Monitor.Event> all = monitor.events();
        List<Monitor.Event> found = new ArrayList<>();
        for (Monitor.Event e : all.subList(from, all.size())) {
            if (e.type == type) {
                found.add(e);
            }
        }
        return found;
    }

    static List<Integer> types(List<Monitor.Event> events) {
        List<Integer> types = new ArrayList<>();
        for (Monitor.Event e : events) {
            types.add(e.type);
        }
        return types;
    }

    @Test
    void onePassReportsOutputEmptyThenErrorsThenLinesThenData() throws Exception {
        startMonitor();
        CountDownLatch held = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        AtomicBoolean holdNext = new AtomicBoolean(true);
        // Event 2 opens a pass: the monitor waits in it while every other change is made.
        monitor.setHook(e -> {
            if (e.type == OUTPUT_BUFFER_EMPTY && holdNext.getAndSet(false)) {
                held.countDown();
                release.await();
            }
        });
        monitor.enable(OUTPUT_BUFFER_EMPTY, true);
        assertTrue(held.await(Monitor.PATIENCE_MS, TimeUnit.MILLISECONDS));
        uart.addErrors(2, 1, 1, 1);
        uart.setInputLines(SimUart.CTS | SimUart.DSR | SimUart.RI | SimUart.CD);
        monitor.enable(DATA_AVAILABLE, true);
        writeAndAwaitArrival(new byte[] {1, 2, 3});
        int start = monitor.events().size();
        release.countDown();
        monitor.await(e -> true, start + 11);

        List<Monitor.Event> pass = monitor.events().subList(start, start + 11);
        assertEquals(List.of(9, 9, 7, 8, 10, 3, 4, 5, 6, 1, 2), types(pass), pass.toString());
        assertTrue(pass.stream().allMatch(e -> e.state), pass.toString());
        assertTrue(pass.stream().allMatch(e -> e.thread == monitor.thread));
    }

    static Stream<Arguments> counters() {
        return Stream.of(
                Arguments.of("frame", new int[] {3, 0, 0, 0}, FRAMING_ERROR),
                Arguments.of("overrun", new int[] {0, 3, 0, 0}, OVERRUN_ERROR),
                Arguments.of("parity", new int[] {0, 0, 3, 0}, PARITY_ERROR),
                Arguments.of("break", new int[] {0, 0, 0, 3}, BREAK_INTERRUPT));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("counters")
    void everyUnitACounterRoseGivesOneEvent(String name, int[] rise, int type) throws Exception {
        startMonitor();
        uart.addErrors(rise[0], rise[1], rise[2], rise[3]);
        monitor.awaitType(type, 3);
        Monitor.pause(50);
        assertEquals(3, monitor.ofType(type).size());
        assertEquals(3, monitor.matching(e -> e.type >= OVERRUN_ERROR).size(), monitor.events().toString());
    }

    @Test
    void countersThatWentBackSendNothingAndCountOnFromTheirNewValue() throws Exception {
        uart.addErrors(5, 5, 5, 5);
        startMonitor();
        uart.setErrors(1, 1, 1, 1);
        Monitor.pause(50);
        assertEquals(List.of(), monitor.events());
        uart.addErrors(1, 0, 0, 2);
        monitor.awaitType(BREAK_INTERRUPT, 2);
        Monitor.pause(50);
        assertEquals(List.of(9, 10, 10), types(monitor.events()));
    }

    static Stream<Arguments> lines() {
        return Stream.of(
                Arguments.of("CTS", SimUart.CTS, CTS),
                Arguments.of("DSR", SimUart.DSR, DSR),
                Arguments.of("RI", SimUart.RI, RI),
                Arguments.of("CD", SimUart.CD, CD));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("lines")
    void aLineChangeCarriesTheNewState(String name, int bit, int type) throws Exception {
        startMonitor();
        uart.setInputLines(bit);
        monitor.awaitType(type, 1);
        uart.setInputLines(0);
        monitor.awaitType(type, 2);
        Monitor.pause(50);
        assertEquals("[" + type + "+, " + type + "-]", monitor.events().toString());
    }

    @Test
    void theStateFoundAtSetUpIsNoChange() throws Exception {
        uart.setInputLines(SimUart.CTS | SimUart.CD);
        uart.addErrors(1, 2, 3, 4);
        startMonitor();
        Monitor.pause(100);
        assertEquals(List.of(), monitor.events());
        uart.setInputLines(SimUart.CD);
        monitor.awaitType(CTS, 1);
        Monitor.pause(50);
        assertEquals("[3-]", monitor.events().toString());
    }

    @Test
    void outputEmptyIsReportedEveryPassWhileEnabledAndTheRegisterSaysEmpty() throws Exception {
        startMonitor();
        Monitor.pause(50);
        assertEquals(List.of(), monitor.events(), "all events start disabled");
        monitor.enable(OUTPUT_BUFFER_EMPTY, true);
        monitor.awaitType(OUTPUT_BUFFER_EMPTY, 20);
        uart.setLineStatus(0);
        int mark = passBarrier();
        Monitor.pause(50);
        assertEquals(List.of(), ofTypeAfter(OUTPUT_BUFFER_EMPTY, mark), "transmitter busy");
        uart.setLineStatus(1);
        monitor.clear();
        monitor.awaitType(OUTPUT_BUFFER_EMPTY, 5);
        monitor.enable(OUTPUT_BUFFER_EMPTY, false);
        mark = passBarrier();
        Monitor.pause(50);
        assertEquals(List.of(), ofTypeAfter(OUTPUT_BUFFER_EMPTY, mark), "disabled again");
    }

    /** What a row does to the port once its monitor runs. */
    interface Stimulus {
        void apply(EventDetectorsTest test);
    }

    /**
     * A request the driver does not know (ENOTTY at set-up): the detector
     * that needs it is off and the request is not asked again, the others go
     * on. Each row's stimulus would make that detector's events and a line
     * change; only the line event comes.
     */
    static Stream<Arguments> unknownRequests() {
        Stimulus outputEmptyAndCts = t -> {
            t.monitor.enable(OUTPUT_BUFFER_EMPTY, true);
            t.uart.setInputLines(SimUart.CTS);
        };
        Stimulus errorsAndDsr = t -> {
            t.uart.addErrors(1, 1, 1, 1);
            t.uart.setInputLines(SimUart.DSR);
        };
        return Stream.of(
                Arguments.of("a port without line status register skips output-empty", "TIOCSERGETLSR",
                        outputEmptyAndCts, CTS, "[3+]"),
                Arguments.of("a driver without counters gives no error events", "TIOCGICOUNT", errorsAndDsr, DSR,
                        "[4+]"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unknownRequests")
    void aDetectorWhoseRequestTheDriverDoesNotKnowIsOffAndTheOthersGoOn(String what, String request,
            Stimulus stimulus, int lineEvent, String events) throws Exception {
        uart.refuse(request, ENOTTY);
        startMonitor();
        int probes = uart.calls(request);
        stimulus.apply(this);
        monitor.awaitType(lineEvent, 1);
        Monitor.pause(50);
        assertEquals(events, monitor.events().toString());
        assertEquals(probes, uart.calls(request), "asked only at set-up");
    }

    @Test
    void aLineStatusRequestFailingInAPassEndsThatPass() throws Exception {
        startMonitor();
        monitor.enable(OUTPUT_BUFFER_EMPTY, true);
        uart.refuse("TIOCSERGETLSR", EIO);
        // Once two passes have been refused, the pass that was under way has ended.
        uart.awaitCalls("TIOCSERGETLSR", uart.calls("TIOCSERGETLSR") + 2);
        monitor.clear();
        uart.setInputLines(SimUart.CTS);
        Monitor.pause(50);
        assertEquals(List.of(), monitor.events());
        uart.allow("TIOCSERGETLSR");
        monitor.awaitType(CTS, 1);
    }

    @Test
    void failedRequestsInAPassAreMadeUpAtTheNextGoodOne() throws Exception {
        startMonitor();
        uart.refuse("TIOCGICOUNT", EIO);
        uart.refuse("TIOCMGET", EIO);
        uart.addErrors(0, 2, 0, 0);
        uart.setInputLines(SimUart.RI);
        Monitor.pause(50);
        assertEquals(List.of(), monitor.events());
        uart.allow("TIOCGICOUNT");
        uart.allow("TIOCMGET");
        monitor.await(e -> true, 3);
        Monitor.pause(50);
        assertEquals(List.of(7, 7, 5), types(monitor.events()));
    }

    @Test
    void dataAvailableIsSentOnlyWhileEnabledAndTheBytesWait() throws Exception {
        startMonitor();
        writeAndAwaitArrival(new byte[] {42, 43});
        Monitor.pause(100);
        assertEquals(List.of(), monitor.events(), "event 1 disabled");
        monitor.enable(DATA_AVAILABLE, true);
        List<Monitor.Event> repeated = monitor.awaitType(DATA_AVAILABLE, 3);
        for (int i = 1; i < repeated.size(); i++) {
            long gapMs = (repeated.get(i).atNanos - repeated.get(i - 1).atNanos) / 1_000_000;
            assertTrue(gapMs >= 15, "a data event is followed by a pause, gap " + gapMs + " ms");
        }
        byte[] got = new byte[2];
        monitor.port.timeout = 1000;
        assertEquals(2, monitor.port.readArray(got, 0, 2));
        int mark = passBarrier();
        Monitor.pause(100);
        assertEquals(List.of(), ofTypeAfter(DATA_AVAILABLE, mark), "nothing left unread");
    }

    static Stream<Arguments> removals() {
        return Stream.of(
                Arguments.of("carrier up, event 1 enabled", SimUart.CD, true, false, "[6-, 1+]"),
                Arguments.of("carrier down, event 1 enabled", 0, true, false, "[1+]"),
                Arguments.of("carrier up, event 1 disabled", SimUart.CD | SimUart.CTS, false, false, "[6-]"),
                Arguments.of("carrier up, events 1 and 2 enabled", SimUart.CD, true, true, "[6-, 1+]"));
    }

    /**
     * The adapter is pulled out: the port stays readable, reads nothing and
     * answers every request with EIO. The monitor tells of it once (the events
     * other than event 2, which came every pass before), then nothing more.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("removals")
    void aRemovedAdapterIsToldOnceThenNothingMore(String name, int lines, boolean dataEvents, boolean outputEmpty,
            String told) throws Exception {
        uart.setInputLines(lines);
        startMonitor();
        monitor.enable(DATA_AVAILABLE, dataEvents);
        monitor.enable(OUTPUT_BUFFER_EMPTY, outputEmpty);
        uart.unplug();
        int expected = told.split(",").length;
        monitor.await(e -> e.type != OUTPUT_BUFFER_EMPTY, expected);
        uart.awaitCalls("epoll_wait", uart.calls("epoll_wait") + 50);
        assertEquals(told, monitor.matching(e -> e.type != OUTPUT_BUFFER_EMPTY).toString());
        if (!dataEvents) {
            monitor.enable(DATA_AVAILABLE, true);
            monitor.awaitType(DATA_AVAILABLE, 1);
            Monitor.pause(50);
            assertEquals(told.replace("]", ", 1+]"), monitor.events().toString(), "event 1, enabled later");
        }
    }

    /** The requests of the passes in a window of an idle monitor, and how long it lasted. */
    static final class IdleWindow {
        int passes, passesAfter, counters, lines, waiting, status, settings;
        long elapsedMs;
    }

    IdleWindow idleWindow(long ms) throws InterruptedException {
        Monitor.pause(20);
        long start = System.nanoTime();
        uart.resetCalls();
        Monitor.pause(ms);
        IdleWindow w = new IdleWindow();
        w.passes = uart.calls("epoll_wait");
        w.elapsedMs = (System.nanoTime() - start) / 1_000_000;
        w.counters = uart.calls("TIOCGICOUNT");
        w.lines = uart.calls("TIOCMGET");
        w.waiting = uart.calls("FIONREAD");
        w.status = uart.calls("TIOCSERGETLSR");
        w.settings = uart.calls("tcgetattr");
        w.passesAfter = uart.calls("epoll_wait");
        return w;
    }

    /**
     * An idle pass makes its wait and the requests of its detectors; FIONREAD,
     * which could only answer 0 after a wait that saw no input, is not asked,
     * and the terminal settings that make it so are looked at every 100 ms.
     */
    @Test
    void anIdlePassAsksOnlyWhatItsDetectorsNeed() throws Exception {
        startMonitor();
        IdleWindow w = idleWindow(300);
        assertTrue(w.passes > 10, "passes: " + w.passes);
        // A pass's requests follow its wait, so each count lies between the two readings of it.
        for (int requests : new int[] {w.counters, w.lines}) {
            assertTrue(requests >= w.passes - 1 && requests <= w.passesAfter,
                    "one request of each kind a pass: " + requests + " in " + w.passes + ".." + w.passesAfter + " passes");
        }
        assertEquals(0, w.waiting, "FIONREAD in idle passes");
        assertTrue(w.settings >= 1 && w.settings <= w.elapsedMs / 100 + 2,
                w.settings + " looks at the settings in " + w.elapsedMs + " ms");
        assertEquals(0, w.status, "event 2 disabled");
        assertTrue(w.passes <= w.elapsedMs + 2, "at most one pass a millisecond: " + w.passes + " in " + w.elapsedMs + " ms");
    }

    /**
     * A driver that answers TIOCMGET with ENOTTY (a pty's) has no modem lines:
     * after that answer, at set-up or in a pass, the monitor does not ask again.
     * Any other failure is asked again (failedRequestsInAPassAreMadeUpAtTheNextGoodOne).
     */
    @ParameterizedTest(name = "ENOTTY {0}")
    @ValueSource(strings = {"at set-up", "in a pass"})
    void aDriverThatAnswersEnottyForTheModemLinesIsNotAskedAgain(String when) throws Exception {
        if (when.equals("at set-up")) {
            uart.refuse("TIOCMGET", ENOTTY);
            startMonitor();
        } else {
            startMonitor();
            uart.failNext("TIOCMGET", 1, ENOTTY);
        }
        Monitor.pause(20);
        IdleWindow w = idleWindow(100);
        assertTrue(w.passes > 10, "passes: " + w.passes);
        assertEquals(0, w.lines, "TIOCMGET after ENOTTY");
        assertTrue(w.counters >= w.passes - 1, "the other detectors keep their passes: " + w.counters + " TIOCGICOUNT");
        uart.setInputLines(SimUart.CTS);
        uart.addErrors(1, 0, 0, 0);
        monitor.awaitType(FRAMING_ERROR, 1);
        Monitor.pause(20);
        assertEquals("[9+]", monitor.events().toString(), "no line events");
    }

    /**
     * Where VMIN is above 1 and VTIME is 0, n_tty reports the port readable
     * only once VMIN bytes wait, so fewer bytes do not end the monitor's wait:
     * FIONREAD is then asked in every pass, also when VMIN is set while the
     * monitor runs (it looks at the settings again within 100 ms).
     */
    @ParameterizedTest(name = "VMIN 5 set {0}")
    @ValueSource(strings = {"before the monitor starts", "while it runs"})
    void bytesThatDoNotMakeThePortReadableAreStillAnnounced(String when) throws Exception {
        boolean before = when.startsWith("before");
        kvo.io.VELKPort port = kvo.sim.OpenPort.port(PATH);
        if (before) {
            Stty.run(PATH, "min", "5");
        }
        monitor = Monitor.start(port);
        monitor.enable(DATA_AVAILABLE, true);
        if (!before) {
            Stty.run(PATH, "min", "5");
            Monitor.pause(150);
        }
        uart.write(new byte[] {1});
        monitor.awaitType(DATA_AVAILABLE, 1);
        IdleWindow w = idleWindow(50);
        assertTrue(w.waiting >= w.passes - 1, w.waiting + " FIONREAD in " + w.passes + " passes");
    }

    /**
     * Rounds of the tests below that judge how soon news comes after a
     * pause of 20 ms (40 ms while a read holds event 1) was taken out of the
     * monitor: each is judged on its quickest round, since a loaded machine
     * only makes rounds slower, against a bound below that pause. With the
     * pause no round is that quick; without it one pass (well under 1 ms)
     * brings the news, and a loaded machine of two processors would have to
     * hold the monitor thread back QUICK_MS in every round to fail them.
     */
    static final int ROUNDS = 12;
    static final long QUICK_MS = 15;

    /**
     * Waits until the monitor has begun a new pass: its TIOCMGET count rose.
     * Prompt, so that a change made next falls early in that pass; it yields
     * rather than spins, leaving the processor to the monitor on a loaded machine.
     */
    void awaitNextPass() throws InterruptedException {
        int seen = uart.calls("TIOCMGET");
        Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
        while (uart.calls("TIOCMGET") == seen) {
            assertTrue(deadline.pending(), "no pass came");
            Thread.yield();
        }
    }

    /** Fails unless the quickest of the delays (ns) is below QUICK_MS. */
    static void assertQuickestBelowPause(List<Long> delaysNanos, String what) {
        long quickestUs = delaysNanos.stream().mapToLong(Long::longValue).min().orElseThrow() / 1000;
        assertTrue(quickestUs < QUICK_MS * 1000, what + " " + quickestUs + " µs after, at the quickest of "
                + delaysNanos.size() + " rounds (bound " + QUICK_MS + " ms)");
    }

    /**
     * The handler reads what was announced and the far end sends more at once:
     * each new lot is announced by one of the next passes, not after a pause.
     */
    @Test
    void bytesArrivingAfterTheAnnouncedOnesWereReadAreAnnouncedWithinAFewPasses() throws Exception {
        startMonitor();
        int rounds = ROUNDS;
        long[] sentAt = new long[rounds + 1];
        int[] round = {0};
        monitor.port.timeout = 1000;
        monitor.setHook(e -> {
            if (e.type != DATA_AVAILABLE || round[0] >= rounds) {
                return;
            }
            byte[] got = new byte[4];
            assertEquals(4, monitor.port.readArray(got, 0, 4));
            sentAt[++round[0]] = System.nanoTime();
            uart.write(new byte[] {5, 6, 7, 8});
        });
        monitor.enable(DATA_AVAILABLE, true);
        uart.write(new byte[] {1, 2, 3, 4});
        List<Monitor.Event> events = monitor.awaitType(DATA_AVAILABLE, rounds + 1);
        List<Long> delays = new ArrayList<>();
        for (int i = 1; i <= rounds; i++) {
            delays.add(events.get(i).atNanos - sentAt[i]);
        }
        assertQuickestBelowPause(delays, "new bytes announced");
    }

    /**
     * A handler that waits for a whole frame: at each data event it reads
     * nothing until the frame is in. The rest of a frame, sent by the handler
     * once the first half was announced, is announced by one of the next
     * passes, not after the pause that holds back news of bytes already
     * announced.
     */
    @Test
    void theRestOfAFrameIsAnnouncedWithinAFewPasses() throws Exception {
        startMonitor();
        int frame = 8;
        List<Long> frameSeenAt = new java.util.concurrent.CopyOnWriteArrayList<>();
        List<Long> restSentAt = new java.util.concurrent.CopyOnWriteArrayList<>();
        AtomicBoolean restDue = new AtomicBoolean();
        monitor.port.timeout = 1000;
        monitor.setHook(e -> {
            if (e.type != DATA_AVAILABLE) {
                return;
            }
            int waiting = monitor.port.nativeavailable();
            if (waiting >= frame) {
                assertEquals(frame, monitor.port.readArray(new byte[frame], 0, frame));
                frameSeenAt.add(e.atNanos);
            } else if (waiting >= frame / 2 && restDue.compareAndSet(true, false)) {
                restSentAt.add(System.nanoTime());
                uart.write(new byte[frame - frame / 2]);
            }
        });
        monitor.enable(DATA_AVAILABLE, true);
        List<Long> delays = new ArrayList<>();
        for (int i = 1; i <= ROUNDS; i++) {
            restDue.set(true);
            uart.write(new byte[frame / 2]);
            Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
            while (frameSeenAt.size() < i) {
                assertTrue(deadline.pending(), "the rest of frame " + i + " was not announced");
                Thread.sleep(1);
            }
            delays.add(frameSeenAt.get(i - 1) - restSentAt.get(i - 1));
        }
        assertQuickestBelowPause(delays, "the rest of a frame announced");
    }

    interface BusyReader {
        /** Starts reading the port, a byte at a time, until stop is set. */
        Thread start(Monitor monitor, AtomicBoolean stop);
    }

    static Stream<Arguments> busyReaders() {
        BusyReader handler = (m, stop) -> {
            m.setHook(e -> {
                if (e.type == DATA_AVAILABLE && !stop.get()) {
                    m.port.readArray(new byte[1], 0, 1);
                }
            });
            m.enable(DATA_AVAILABLE, true);
            return null;
        };
        BusyReader thread = (m, stop) -> {
            Thread reader = new Thread(() -> {
                byte[] into = new byte[64];
                try {
                    while (!stop.get()) {
                        m.port.readArray(into, 0, into.length);
                    }
                } catch (java.io.IOException e) {
                    throw new AssertionError(e);
                }
            }, "busy-reader");
            reader.start();
            return reader;
        };
        return Stream.of(Arguments.of("the handler reads a byte at each event", handler),
                Arguments.of("another thread reads without pause", thread));
    }

    /**
     * The driver hands a reader one byte per read and the far end keeps the
     * port filled, so bytes always wait: the monitor still makes no more than
     * two passes a millisecond.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("busyReaders")
    void aBusyReaderThatNeverEmptiesThePortCostsAtMostTwoPassesAMillisecond(String name, BusyReader busy)
            throws Exception {
        startMonitor();
        uart.limitReads(1);
        monitor.port.timeout = 500;
        writeAndAwaitArrival(new byte[1024]);
        AtomicBoolean stop = new AtomicBoolean();
        Thread reader = busy.start(monitor, stop);
        try {
            Monitor.pause(50);
            long start = System.nanoTime();
            int passesBefore = uart.calls("TIOCMGET");
            int readsBefore = uart.calls("read");
            Deadline window = Deadline.afterMs(300);
            while (window.pending()) {
                if (monitor.port.nativeavailable() < 512) {
                    uart.write(new byte[512]);
                }
                Thread.sleep(1);
            }
            int passes = uart.calls("TIOCMGET") - passesBefore;
            long elapsedMs = (System.nanoTime() - start) / 1_000_000;
            assertTrue(uart.calls("read") - readsBefore > 10, "the reader stopped reading");
            assertTrue(passes <= 2 * elapsedMs + 2, passes + " passes in " + elapsedMs + " ms");
        } finally {
            stop.set(true);
            uart.limitReads(0);
            if (reader != null) {
                reader.join(Monitor.PATIENCE_MS);
                assertFalse(reader.isAlive(), "the reader ended");
            }
        }
    }

    /**
     * A long line read by readTerminatedArray on a thread of its own, byte by
     * byte, while the rest of it waits: the read holds event 1 back for the
     * whole call, as one readArray does (an event already under way when the
     * call began may still come).
     */
    @Test
    void readTerminatedArrayHoldsDataEventsBackForTheWholeCall() throws Exception {
        startMonitor();
        byte[] line = new byte[20_002];
        java.util.Arrays.fill(line, (byte) 'x');
        line[line.length - 2] = '\r';
        line[line.length - 1] = '\n';
        monitor.enable(DATA_AVAILABLE, true);
        // More than the driver holds: the far end's write ends as the reader takes bytes.
        Thread writer = new Thread(() -> uart.write(line), "far-end");
        writer.start();
        monitor.awaitType(DATA_AVAILABLE, 1);
        monitor.port.timeout = 1000;
        byte[] got = new byte[line.length];
        long[] call = new long[2];
        Thread reader = new Thread(() -> {
            try {
                call[0] = System.nanoTime();
                assertEquals(1, monitor.port.readTerminatedArray(got, 0, got.length, new byte[] {'\r', '\n'}));
                call[1] = System.nanoTime();
            } catch (java.io.IOException e) {
                throw new AssertionError(e);
            }
        }, "line-reader");
        reader.start();
        reader.join(Monitor.PATIENCE_MS);
        writer.join(Monitor.PATIENCE_MS);
        assertFalse(reader.isAlive(), "the read did not end");
        assertArrayEquals(line, got);
        List<Monitor.Event> during =
                monitor.matching(e -> e.type == DATA_AVAILABLE && e.atNanos > call[0] && e.atNanos < call[1]);
        assertTrue(during.size() <= 1, during.size() + " data events during a read of "
                + (call[1] - call[0]) / 1_000_000 + " ms");
    }

    /** Bytes left unread: one event per 20 ms at most, while the passes go on every millisecond. */
    @Test
    void unreadBytesAreAnnouncedAtMostOncePer20MsWhileThePassesGoOn() throws Exception {
        startMonitor();
        writeAndAwaitArrival(new byte[] {42, 43});
        monitor.enable(DATA_AVAILABLE, true);
        monitor.awaitType(DATA_AVAILABLE, 1);
        int passesBefore = uart.calls("TIOCMGET");
        List<Monitor.Event> repeated = monitor.awaitType(DATA_AVAILABLE, 4);
        int passes = uart.calls("TIOCMGET") - passesBefore;
        for (int i = 1; i < repeated.size(); i++) {
            long gapNanos = repeated.get(i).atNanos - repeated.get(i - 1).atNanos;
            assertTrue(gapNanos >= 20_000_000, "unread bytes announced again after " + gapNanos / 1000 + " µs");
        }
        // A monitor that slept through the pause would make one pass per event;
        // one that keeps its 1 ms passes makes some twenty, and a loaded
        // machine leaves it far more than two.
        int pauses = repeated.size() - 1;
        assertTrue(passes > 2 * pauses, "the other detectors kept their passes: " + passes + " passes in " + pauses
                + " pauses");
    }

    /**
     * A read in progress holds event 1 back while bytes keep waiting (the
     * driver hands the reader one byte per read and the far end keeps it
     * filled): a CTS change is still reported by one of the next passes.
     * Each change is made just after a pass began, so that a pause at the end
     * of that pass would hold it back whole.
     */
    @Test
    void aCtsChangeDuringALongReadIsReportedWithinAFewPasses() throws Exception {
        startMonitor();
        uart.limitReads(1);
        AtomicBoolean stop = new AtomicBoolean();
        Thread reader = new Thread(() -> {
            byte[] into = new byte[4096];
            monitor.port.timeout = 500;
            try {
                while (!stop.get()) {
                    // Topped up only once the last lot is in the driver, so the far
                    // end's buffer never fills and its write never blocks this thread.
                    if (monitor.port.nativeavailable() < 512) {
                        uart.write(new byte[1024]);
                        while (monitor.port.nativeavailable() < 512 && !stop.get()) {
                            Thread.sleep(1);
                        }
                    }
                    monitor.port.readArray(into, 0, into.length);
                }
            } catch (java.io.IOException | InterruptedException e) {
                throw new AssertionError(e);
            }
        }, "long-reader");
        reader.start();
        try {
            List<Long> delays = new ArrayList<>();
            for (int i = 1; i <= ROUNDS; i++) {
                awaitNextPass();
                long changedAt = System.nanoTime();
                uart.setInputLines(i % 2 == 1 ? SimUart.CTS : 0);
                List<Monitor.Event> cts = monitor.awaitType(CTS, i);
                delays.add(cts.get(i - 1).atNanos - changedAt);
            }
            assertQuickestBelowPause(delays, "CTS reported");
        } finally {
            stop.set(true);
            uart.limitReads(0);
            reader.join(Monitor.PATIENCE_MS);
        }
        assertFalse(reader.isAlive(), "the reader ended");
    }
}
