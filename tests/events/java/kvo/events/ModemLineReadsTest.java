package kvo.events;

import static kvo.io.VELKPort.*;
import static kvo.sim.Errno.ENOTTY;
import static org.junit.jupiter.api.Assertions.*;

import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import kvo.sim.Monitor;

/**
 * When the monitor reads the modem lines. On a driver that counts every
 * modem-line change in TIOCGICOUNT while each TIOCMGET is a USB control
 * transfer (ftdi_sio; the simulated UART names its driver through sysfs), the
 * lines are read in a pass where one of those counts moved and by a safety
 * read every 100 ms; on every other driver in every pass. A pass is one
 * select of the monitor.
 */
class ModemLineReadsTest extends MonitoredUart {
    static final String PATH = "/dev/ttyUSB_lines";
    static final long SAFETY_READ_MS = 100;

    ModemLineReadsTest() {
        super(PATH);
    }

    void startOn(String driver) throws Exception {
        uart.setDriver(driver);
        monitor = Monitor.open(PATH);
    }

    /** The requests of the next `passes` passes, and how long they took. */
    static final class Window {
        int passes, modemReads, counterReads;
        long millis;
    }

    Window over(int passes) throws InterruptedException {
        uart.resetCalls();
        long start = System.nanoTime();
        uart.awaitCalls("epoll_wait", passes);
        // The monitor goes on while the counts are taken: passes first, so
        // that the requests of every pass counted are in the later counts.
        Window w = new Window();
        w.passes = uart.calls("epoll_wait");
        w.modemReads = uart.calls("TIOCMGET");
        w.counterReads = uart.calls("TIOCGICOUNT");
        w.millis = (System.nanoTime() - start) / 1_000_000;
        return w;
    }

    @Test
    void anIdleMonitorOnACountingDriverReadsTheLinesOnlyAtTheSafetyInterval() throws Exception {
        startOn("ftdi_sio");
        Window w = over(600);
        System.out.printf("ftdi_sio, idle: %d passes in %d ms, %d TIOCMGET, %d TIOCGICOUNT%n", w.passes, w.millis,
                w.modemReads, w.counterReads);
        assertTrue(w.modemReads >= 1, "no safety read in " + w.millis + " ms");
        assertTrue(w.modemReads <= w.millis / SAFETY_READ_MS + 2,
                w.modemReads + " TIOCMGET in " + w.millis + " ms of an idle line");
        assertTrue(w.counterReads >= w.passes - 2, "the counts are not read in every pass");
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"CTS, 32, 3", "DSR, 256, 4", "RI, 128, 5", "CD, 64, 6"})
    void aCountThatMovesHasItsLinesReadAndReportedWithinAPass(String name, int bit, int type) throws Exception {
        startOn("ftdi_sio");
        int[] passAtEvent = new int[1];
        monitor.setHook(e -> passAtEvent[0] = uart.calls("epoll_wait"));
        long worstMicros = 0;
        int from = 0;
        for (boolean on : new boolean[] {true, false}) {
            int pass = uart.calls("epoll_wait");
            long start = System.nanoTime();
            uart.setInputLines(on ? bit : 0);
            List<Monitor.Event> events = monitor.await(e -> e.type == type, from + 1);
            Monitor.Event event = events.get(from);
            worstMicros = Math.max(worstMicros, (event.atNanos - start) / 1000);
            assertEquals(on, event.state, name);
            assertTrue(passAtEvent[0] - pass <= 2, name + " came " + (passAtEvent[0] - pass) + " passes late");
            from++;
        }
        System.out.printf("ftdi_sio, %s: event at most %d us after the count moved%n", name, worstMicros);
        assertEquals(2, monitor.ofType(type).size(), "events of " + name);
    }

    /** Where the counts are missing or incomplete, or TIOCMGET is cheap, the lines are read in every pass. */
    @ParameterizedTest(name = "driver \"{0}\", TIOCGICOUNT refused: {1}")
    @CsvSource({"'', false", "cp210x, false", "cdc_acm, false", "serial8250, false", "pl2303, false",
            "ftdi_sio, true"})
    void everyOtherPortHasItsLinesReadInEveryPass(String driver, boolean noCounters) throws Exception {
        if (noCounters) {
            uart.refuse("TIOCGICOUNT", ENOTTY);
        }
        startOn(driver);
        Window w = over(200);
        assertTrue(w.modemReads >= w.passes - 2, w.modemReads + " TIOCMGET in " + w.passes + " passes");
    }
}
