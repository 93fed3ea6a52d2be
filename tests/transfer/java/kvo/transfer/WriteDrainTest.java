package kvo.transfer;

import static kvo.io.VELKPort.OUTPUT_BUFFER_EMPTY;
import static kvo.sim.Errno.EINTR;
import static kvo.sim.Errno.EIO;
import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import kvo.sim.Call;
import kvo.sim.Deadline;
import kvo.sim.Monitor;
import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.OpenPortFixture;
import kvo.sim.Pty;
import kvo.sim.Signals;
import kvo.sim.SimUart;

/** Writes, drains, breaks and the buffer sizes on a simulated UART. */
class WriteDrainTest extends OpenPortFixture<SimUart> {
    static final String PATH = "/dev/ttyS_writes";

    WriteDrainTest() {
        super(PATH, SimUart::open);
    }

    @BeforeEach
    void countCallsFromHere() {
        device.resetCalls();
    }

    Monitor monitor;

    static byte[] counting(int n) {
        byte[] data = new byte[n];
        for (int i = 0; i < n; i++) {
            data[i] = (byte) (i * 7 + 3);
        }
        return data;
    }

    /** A monitor whose own output-empty events are silent (transmitter busy), with event 2 enabled. */
    Monitor monitorWithOutputEmptyEnabled() {
        monitor = startMonitor(port);
        device.setLineStatus(0);
        monitor.enable(OUTPUT_BUFFER_EMPTY, true);
        return monitor;
    }

    @Test
    void writeByteSendsTheLowEightBits() throws Exception {
        port.writeByte(0x141, false);
        port.writeByte(-1, true);
        assertArrayEquals(new byte[] {0x41, (byte) 0xff}, device.readFully(2, 2000));
    }

    @Test
    void writeByteRetriesInterruptedWrites() throws Exception {
        device.failNext("write", 2, EINTR);
        port.writeByte('z', false);
        assertEquals(3, device.calls("write"));
        assertArrayEquals(new byte[] {'z'}, device.readFully(1, 2000));
    }

    @Test
    void writeFailuresRaiseWithTheSystemText() {
        device.failNext("write", 1, EIO);
        IOException e = assertThrows(IOException.class, () -> port.writeByte(1, false));
        assertEquals("Input/output error in writeByte", e.getMessage());
        device.failNext("write", 1, EIO);
        e = assertThrows(IOException.class, () -> port.writeArray(new byte[4], 0, 4, false));
        assertEquals("Input/output error in writeArray", e.getMessage());
    }

    @Test
    void aWriteCutShortGoesOnWithTheRest() throws Exception {
        byte[] data = counting(120);
        device.shortWriteNext(10);
        port.writeArray(data, 7, 100, false);
        assertEquals(2, device.calls("write"));
        assertArrayEquals(java.util.Arrays.copyOfRange(data, 7, 107), device.readFully(100, 2000));
    }

    @Test
    void interruptedArrayWritesAreMadeAgain() throws Exception {
        byte[] data = counting(50);
        device.failNext("write", 3, EINTR);
        port.writeArray(data, 0, 50, false);
        assertEquals(4, device.calls("write"));
        assertArrayEquals(data, device.readFully(50, 2000));
    }

    @Test
    void aWriteOfNothingIsOneEmptyWrite() throws Exception {
        port.writeArray(new byte[3], 3, 0, false);
        assertEquals(1, device.calls("write"));
    }

    @ParameterizedTest(name = "offset {0} count {1} of 4")
    @CsvSource({"-1, 1", "0, 5", "2, 3", "5, 0", "1, -1", "2147483647, 2"})
    void aSliceOutsideTheArrayIsRefusedBeforeAnythingIsSent(int offset, int count) {
        ArrayIndexOutOfBoundsException e = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> port.writeArray(new byte[4], offset, count, false));
        assertTrue(e.getMessage().endsWith(" in writeArray"), e.getMessage());
        assertThrows(NullPointerException.class, () -> port.writeArray(null, 0, 0, false));
        assertEquals(0, device.calls("write"));
    }

    @Test
    void aDrainTellsTheMonitorsListenerOnTheDrainingThread() throws Exception {
        Monitor m = monitorWithOutputEmptyEnabled();
        Monitor.pause(20);
        m.clear();
        assertFalse(port.nativeDrain(false));
        List<Monitor.Event> events = m.events();
        assertEquals("[2+]", events.toString(), "delivered before nativeDrain returned");
        assertSame(Thread.currentThread(), events.get(0).thread);
    }

    @Test
    void aDrainSendsNothingWhenInterruptedDisabledOrWithoutMonitor() throws Exception {
        assertFalse(port.nativeDrain(false), "no monitor: eis is 0");
        Monitor m = monitorWithOutputEmptyEnabled();
        Monitor.pause(20);
        m.clear();
        assertFalse(port.nativeDrain(true));
        m.enable(OUTPUT_BUFFER_EMPTY, false);
        assertFalse(port.nativeDrain(false));
        m.enable(OUTPUT_BUFFER_EMPTY, true);
        try (OpenPort<Pty> other = OpenPort.pty(null)) {
            other.port.eis = port.eis;  // the handle of another port's monitor
            assertFalse(other.port.nativeDrain(false));
        }
        assertEquals(List.of(), m.events());
    }

    @Test
    void aDrainGoesOnThroughInterruptions() throws Exception {
        Monitor m = monitorWithOutputEmptyEnabled();
        Monitor.pause(20);
        m.clear();
        device.resetCalls();
        device.failNext("tcdrain", 2, EINTR);
        assertFalse(port.nativeDrain(false));
        assertEquals(3, device.calls("tcdrain"));
        assertEquals("[2+]", m.events().toString());

        m.clear();
        device.resetCalls();
        device.failNext("tcdrain", 30, EINTR);
        assertFalse(port.nativeDrain(false));
        assertEquals(31, device.calls("tcdrain"), "a signal is no failure: the drain goes on");
        assertEquals("[2+]", m.events().toString());

        m.clear();
        device.resetCalls();
        device.failNext("tcdrain", 1, EIO);
        IOException e = assertThrows(IOException.class, () -> port.nativeDrain(false));
        assertEquals("Input/output error in nativeDrain", e.getMessage());
        assertEquals(1, device.calls("tcdrain"), "other errors are not retried");
        assertEquals(List.of(), m.events(), "a failed drain sends nothing");
    }

    @ParameterizedTest(name = "{0} ms")
    @CsvSource({"1000, 4", "249, 0", "250, 1", "100, 0", "-300, -1", "0, 0"})
    void sendBreakPassesQuarterSeconds(int duration, int units) {
        port.sendBreak(duration);
        assertEquals(units, device.lastBreakDuration());
    }

    /**
     * A signal that cuts a break short (a profiler's, or the application's
     * own, installed without SA_RESTART) is followed by a break of the time
     * left, in the kernel's steps of 100 ms, not by the whole break again.
     */
    @Test
    void aBreakThatASignalCutsShortGoesOnForTheTimeLeftOnly() throws Exception {
        int signal = Signals.realTimeMax() - 12;
        Signals.installCountingHandler(signal);
        device.timeBreaks(true);
        try {
            AtomicInteger tid = new AtomicInteger();
            Call<Void> breaker = new Call<>("break", () -> {
                tid.set(Signals.threadId());
                port.sendBreak(2000 * 250);  // 2000 units: a break of 2 s
                return null;
            });
            Deadline deadline = Deadline.afterMs(Monitor.PATIENCE_MS);
            while (device.breakArguments().length == 0) {
                assertTrue(deadline.pending(), "no break began");
                Thread.sleep(1);
            }
            Thread.sleep(300);
            Signals.signalThread(tid.get(), signal);
            assertTrue(breaker.ended(Monitor.PATIENCE_MS), "the break did not end");
            int[] asked = device.breakArguments();
            long held = device.breakHeldMillis();
            assertEquals(2, asked.length, "breaks asked: " + Arrays.toString(asked));
            assertEquals(2000, asked[0]);
            assertTrue(asked[1] < asked[0], "after the signal the whole break was asked again: " + Arrays.toString(asked));
            assertTrue(held >= 1900 && held <= 2150, "a break of 2000 ms held the line " + held + " ms");
        } finally {
            device.timeBreaks(false);
        }
    }

    /**
     * The buffer sizes are not the driver's to set: on an open line any size,
     * however far out, asks nothing of the driver, and the line carries the
     * next write as before.
     */
    @Test
    void bufferSizesLeaveTheDriverAndTheLineAlone() throws Exception {
        for (int size : new int[] {Integer.MIN_VALUE, -5, 0, 1, 4096, Integer.MAX_VALUE}) {
            port.setInputBufferSize(size);
            port.setOutputBufferSize(size);
            assertEquals(1, port.getInputBufferSize(), "input size after " + size);
            assertEquals(1, port.getOutputBufferSize(), "output size after " + size);
        }
        for (String request : new String[] {"tcgetattr", "tcsetattr", "TCGETS2", "TCSETS2", "TIOCGSERIAL",
                "TIOCSSERIAL", "TIOCMGET", "TIOCMSET", "FIONREAD", "tcdrain", "read", "write"}) {
            assertEquals(0, device.calls(request), request);
        }
        byte[] data = counting(64);
        port.writeArray(data, 0, data.length, false);
        assertArrayEquals(data, device.readFully(data.length, 2000));
    }
}
