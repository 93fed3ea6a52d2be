package kvo.reliability;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.util.stream.Stream;

import kvo.sim.Monitor;
import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.SimUart;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import kvo.sim.Ports;
import kvo.sim.Call;
import kvo.sim.CpuTime;

/**
 * A USB adapter pulled out while its port is in use, as the simulated UART
 * plays it: the descriptor stays readable for good and every read answers 0
 * bytes, every request fails with EIO, a drain answers success, and the node
 * vanishes. Each operation must raise rather than pass the loss off as a
 * silent line or as sent output; the monitor must not spin, invent events or
 * outlive its interruption; the port still closes and drops its lock.
 */
class UnpluggedAdapterTest {
    private static final String PATH = "/dev/ttyUSB_gone";
    private static final String LOCK = "LCK..ttyUSB_gone";
    private static final long PATIENCE_MS = Ports.PATIENCE_MS;

    interface PortCall {
        void on(VELKPort port) throws IOException;
    }

    static Stream<Arguments> reads() {
        PortCall readByte = VELKPort::readByte;
        PortCall readArray = p -> p.readArray(new byte[8], 0, 8);
        PortCall readTerminated = p -> p.readTerminatedArray(new byte[8], 0, 8, new byte[] {'\r', '\n'});
        return Stream.of(-1, 500).flatMap(timeout -> Stream.of(
                Arguments.of("readByte", timeout, readByte, "readByte"),
                Arguments.of("readArray", timeout, readArray, "readArray"),
                Arguments.of("readTerminatedArray", timeout, readTerminated, "readArray")));
    }

    @ParameterizedTest(name = "{0}, time limit {1}")
    @MethodSource("reads")
    void theFirstReadAfterTheRemovalRaises(String name, int timeout, PortCall read, String operation) throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            port.timeout = timeout;
            uart.write(new byte[] {'o', 'k'});
            assertEquals(2, port.readArray(new byte[2], 0, 2));
            uart.unplug();
            for (int attempt = 1; attempt <= 2; attempt++) {
                IOException e = assertThrows(IOException.class, () -> read.on(port), "read " + attempt);
                assertEquals("Input/output error in " + operation, e.getMessage());
            }
        }
    }

    @Test
    void aReadBlockedWhenTheAdapterGoesRaisesWithinOnePass() throws Exception {
        for (int timeout : new int[] {-1, 5000}) {
            try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
                VELKPort port = open.port;
                port.timeout = timeout;
                int selectsBefore = uart.calls("select");
                Call<Integer> reader = new Call<>("reader", () -> port.readArray(new byte[16], 0, 16));
                uart.awaitCalls("select", selectsBefore + 1);
                int readsBefore = uart.calls("read");
                uart.unplug();
                assertTrue(reader.ended(PATIENCE_MS), "the read did not end, time limit " + timeout);
                Object outcome = reader.outcome();
                assertTrue(outcome instanceof IOException, "time limit " + timeout + ": " + outcome);
                assertEquals("Input/output error in readArray", ((IOException) outcome).getMessage());
                assertEquals(1, uart.calls("read") - readsBefore, "passes after the removal");
            }
        }
    }

    @Test
    void writesRaise() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            VELKPort port = open.port;
            uart.unplug();
            IOException e = assertThrows(IOException.class, () -> port.writeByte('x', false));
            assertEquals("Input/output error in writeByte", e.getMessage());
            e = assertThrows(IOException.class, () -> port.writeArray(new byte[64], 0, 64, false));
            assertEquals("Input/output error in writeArray", e.getMessage());
        }
    }

    @Test
    void aDrainAnsweringSuccessRaises() throws Exception {
        try (SimUart uart = SimUart.open(PATH); Ports.Open open = new Ports.Open(PATH)) {
            uart.unplug();
            IOException e = assertThrows(IOException.class, () -> open.port.nativeDrain(false));
            assertEquals("Input/output error in nativeDrain", e.getMessage());
        }
    }

    /** A drain waiting on unsent output when the adapter goes: raised, and no output-empty event from it. */
    @Test
    void aDrainBlockedWhenTheAdapterGoesRaises() throws Exception {
        try (SimUart uart = SimUart.open(PATH)) {
            Monitor monitor = Monitor.open(PATH);
            try {
                VELKPort port = monitor.port;
                monitor.enable(VELKPort.OUTPUT_BUFFER_EMPTY, true);
                uart.holdDrains(true);
                Object[] outcome = new Object[1];
                int drainsBefore = uart.calls("tcdrain");
                Thread drainer = new Thread(() -> {
                    try {
                        port.nativeDrain(false);
                        outcome[0] = "returned";
                    } catch (IOException e) {
                        outcome[0] = e;
                    }
                }, "drainer");
                drainer.start();
                uart.awaitCalls("tcdrain", drainsBefore + 1);
                uart.unplug();
                drainer.join(PATIENCE_MS);
                assertFalse(drainer.isAlive(), "the drain did not end");
                assertTrue(outcome[0] instanceof IOException, "the drain " + outcome[0]);
                assertEquals("Input/output error in nativeDrain", ((IOException) outcome[0]).getMessage());
                assertTrue(monitor.matching(e -> e.thread == drainer).isEmpty(), "the drain sent an event");
            } finally {
                monitor.close(PATH);
            }
        }
    }

    /**
     * The input lines are up and errors were counted before the removal, so a
     * failed request taken for a zero word or zero counts would show as events.
     * The removal itself is told once: carrier off, and event 1 (enabled), so
     * that a reader that reads on events reads and raises.
     */
    @Test
    void aRunningMonitorCostsNoMoreThanIdleTellsOfTheRemovalOnceAndEnds() throws Exception {
        try (SimUart uart = SimUart.open(PATH)) {
            uart.setInputLines(SimUart.CTS | SimUart.DSR | SimUart.CD | SimUart.RI);
            uart.addErrors(1, 1, 1, 1);
            Monitor monitor = Monitor.open(PATH);
            try {
                monitor.enable(VELKPort.DATA_AVAILABLE, true);
                long idle = CpuTime.millisOver(monitor.thread, 1500);
                int passesBefore = uart.calls("epoll_wait");
                uart.unplug();
                long unplugged = CpuTime.millisOver(monitor.thread, 1500);
                int passes = uart.calls("epoll_wait") - passesBefore;
                System.out.printf("monitor passes over 1500 ms unplugged: %d%n", passes);
                CpuTime.assertNoSpin("unplugged", 1500, idle, unplugged);
                assertTrue(passes <= 1500 + 50, "more than a pass per millisecond");
                assertEquals("[6-, 1+]", monitor.events().toString(), "events after the removal");
                monitor.port.interruptEventLoop();
                monitor.awaitEnd();
            } finally {
                monitor.close(PATH);
            }
            assertEquals(0, uart.openDescriptors(), "the port's descriptor is still open");
        }
    }

    @Test
    void closeClosesTheDescriptorAndRemovesTheLock() throws Exception {
        try (SimUart uart = SimUart.open(PATH)) {
            VELKPort port = OpenPort.port(PATH);
            assertTrue(Holdings.now().lockFiles.contains(LOCK));
            uart.unplug();
            assertFalse(new File(PATH).exists(), "the node is still there");
            port.nativeClose(PATH);
            assertEquals(0, uart.openDescriptors(), "the port's descriptor is still open");
            assertFalse(Holdings.now().lockFiles.contains(LOCK), "the lock stayed");
        }
    }
}
