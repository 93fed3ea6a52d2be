package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.concurrent.Callable;

import org.junit.jupiter.api.Test;

import kvo.examples.AskInstrument;
import kvo.examples.WatchModemLines;
import kvo.sim.Call;
import kvo.sim.Deadline;
import kvo.sim.Namespace;
import kvo.sim.Ports;
import kvo.sim.Pty;
import kvo.sim.SimUart;

/**
 * The shipped examples, run as programs against far ends that answer: an
 * instrument that answers its question, and a UART whose modem lines move
 * until its adapter is pulled out. (The Modbus example runs in ModbusTest.)
 */
class ExamplesTest {
    private static final String PATH = "/dev/ttyUSB0";

    @Test
    void askInstrumentPrintsTheAnswer() throws Exception {
        try (Pty instrument = Pty.open(PATH)) {
            Thread answering = new Thread(() -> {
                byte[] question = instrument.readFully(7, (int) Ports.PATIENCE_MS);
                assertEquals("*IDN?\r\n", new String(question, StandardCharsets.US_ASCII));
                instrument.write("VELK,INSTRUMENT,1\r\n".getBytes(StandardCharsets.US_ASCII));
            });
            answering.start();
            String printed = printedBy(() -> {
                AskInstrument.main(new String[] {PATH, "9600", "*IDN?"});
                return null;
            });
            answering.join(Ports.PATIENCE_MS);
            assertEquals("*IDN? -> VELK,INSTRUMENT,1\n", printed);
        }
        assertEquals(List.of(), Namespace.lockDirEntries());
    }

    @Test
    void watchModemLinesPrintsEachChangeUntilTheAdapterIsPulledOut() throws Exception {
        SimUart uart = SimUart.open(PATH);
        try {
            uart.setInputLines(SimUart.DSR);
            String printed = printedBy(() -> {
                Call<Void> watcher = new Call<>("watcher", () -> {
                    WatchModemLines.main(new String[] {PATH, "60"});
                    return null;
                });
                awaitPrinted("watching");
                uart.setInputLines(SimUart.DSR | SimUart.CTS);
                awaitPrinted("CTS on");
                uart.setInputLines(SimUart.CTS | SimUart.CD);
                awaitPrinted("CARRIER on");
                uart.unplug();
                assertTrue(watcher.ended(Ports.PATIENCE_MS), "the watcher ended when the line went");
                assertNull(watcher.thrown.get());
                return null;
            });
            List<String> lines = List.of(printed.split("\n"));
            assertEquals("lines: DSR", lines.get(0));
            assertEquals("watching " + PATH + " for 60 s", lines.get(1));
            assertEquals(List.of("CTS on", "DSR off", "CARRIER on"),
                    lines.subList(2, 5).stream().map(l -> l.replaceFirst("^ *[0-9]+ ms  ", ""))
                            .sorted((a, b) -> order(a) - order(b)).collect(java.util.stream.Collectors.toList()));
            assertEquals("the line is gone", lines.get(lines.size() - 1));
        } finally {
            uart.close();
        }
        assertEquals(List.of(), Namespace.lockDirEntries());
    }

    /** CTS first; DSR and CD change together, in either order. */
    private static int order(String event) {
        return event.startsWith("CTS") ? 0 : event.startsWith("DSR") ? 1 : 2;
    }

    private static ByteArrayOutputStream captured;

    private static String printedBy(Callable<Void> body) throws Exception {
        PrintStream before = System.out;
        captured = new ByteArrayOutputStream();
        System.setOut(new PrintStream(captured, true, "UTF-8"));
        try {
            body.call();
        } finally {
            System.setOut(before);
        }
        return captured.toString("UTF-8");
    }

    private static void awaitPrinted(String text) throws Exception {
        Deadline deadline = Deadline.afterMs(Ports.PATIENCE_MS);
        while (!captured.toString("UTF-8").contains(text)) {
            assertTrue(deadline.pending(), "nothing printed " + text + ": " + captured.toString("UTF-8"));
            Thread.sleep(5);
        }
    }
}
