package kvo.vm;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;

/**
 * Data both ways between each adapter and its far end, timed reads, the
 * events the monitor takes from the driver (data, empty transmitter, break),
 * drain and break, and the driver class's probes of real ports.
 */
final class TransferChecks extends GuestGroup {
    private static final long WAIT_MS = 10000;
    /** How long a check waits to show that an event the driver cannot give does not come. */
    private static final long ABSENCE_MS = 500;

    TransferChecks() throws IOException {
        checkEach("bytes written reach the far end intact", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                line.farEnd.discard();
                byte[] sent = pattern(4096);
                p.port.writeArray(sent, 0, sent.length, false);
                p.port.writeByte(0x141, false);
                expect(!p.port.nativeDrain(false), "nativeDrain answered true");
                expectBytes(sent, line.farEnd.expect(sent.length, (int) WAIT_MS), "bytes at the far end");
                expectBytes(new byte[] {0x41}, line.farEnd.expect(1, (int) WAIT_MS), "writeByte(0x141) at the far end");
            }
        });

        // Every byte value, 0xec among them: the CP2102's escape character in
        // the event-insertion mode that open's raw state (INPCK) turns on.
        checkEach("bytes from the far end arrive intact", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.port.timeout = 3000;
                byte[] sent = pattern(2048);
                line.farEnd.send(sent);
                byte[] got = new byte[sent.length];
                expectEqual(sent.length, p.read(got, 0, got.length), "bytes read");
                expectBytes(sent, got, "bytes from the far end");
            }
        });

        checkEach("a timed read on a silent line returns after its timeout, with nothing", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.port.timeout = 300;
                long start = System.nanoTime();
                expectEqual(-1, p.port.readByte(), "readByte on a silent line");
                long elapsedMs = (System.nanoTime() - start) / 1_000_000;
                note(line + ": readByte with timeout 300 ms returned after " + elapsedMs + " ms");
                expect(elapsedMs >= 250 && elapsedMs < 10000, "readByte returned after " + elapsedMs + " ms");
                expectEqual(0, p.port.readArray(new byte[8], 0, 8), "readArray on a silent line");
            }
        });

        checkEach("readTerminatedArray stops after the terminator; nativeavailable counts what waits", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.port.timeout = 3000;
                line.farEnd.send("AB\r\nCDEF".getBytes(StandardCharsets.US_ASCII));
                byte[] got = new byte[16];
                expectEqual(1, p.port.readTerminatedArray(got, 0, got.length, new byte[] {'\r', '\n'}),
                        "readTerminatedArray result");
                expectEqual("AB\r\n", new String(got, 0, 4, StandardCharsets.US_ASCII), "bytes up to the terminator");
                expectEqual(4, awaitAvailable(p, 4), "nativeavailable with 4 bytes waiting");
                expectEqual(4, p.port.readArray(got, 0, 4), "bytes after the terminator");
                expectEqual("CDEF", new String(got, 0, 4, StandardCharsets.US_ASCII), "bytes after the terminator");
                expectEqual(0, p.port.nativeavailable(), "nativeavailable after reading everything");
            }
        });

        checkEach("the monitor sends event 1 when the far end sends data", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.startMonitor();
                p.enableEvent(VELKPort.DATA_AVAILABLE, true);
                line.farEnd.send(new byte[] {1, 2, 3, 4, 5});
                p.expectEvent(VELKPort.DATA_AVAILABLE, true, WAIT_MS);
                p.enableEvent(VELKPort.DATA_AVAILABLE, false);
                p.port.timeout = 3000;
                byte[] got = new byte[5];
                expectEqual(5, p.read(got, 0, 5), "bytes read after event 1");
                expectBytes(new byte[] {1, 2, 3, 4, 5}, got, "bytes after event 1");
            }
        });

        checkEach("the monitor sends event 2 from the line status register of an idle transmitter, where the driver has one",
                line -> {
                    try (GuestPort p = GuestPort.open(line.device)) {
                        p.startMonitor();
                        p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true);
                        if (line.adapter.reportsEmptyTransmitter) {
                            GuestPort.Event event = p.expectEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true, WAIT_MS);
                            expect(event.thread.getName().startsWith("monitor"), "event 2 came on thread " + event.thread);
                        } else {
                            Thread.sleep(ABSENCE_MS);
                            expectEqual(0, p.eventsOf(VELKPort.OUTPUT_BUFFER_EMPTY).size(),
                                    "events 2 from a driver without a line status register");
                        }
                        p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, false);
                    }
                });

        checkEach("nativeDrain waits for the output and sends event 2 on the draining thread unless interrupted", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.startMonitor();
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true);
                line.farEnd.discard();
                byte[] sent = pattern(8192);
                p.port.writeArray(sent, 0, sent.length, false);
                expect(!p.port.nativeDrain(false), "nativeDrain(false) answered true");
                expectEqual(1, p.countEvents(VELKPort.OUTPUT_BUFFER_EMPTY, Thread.currentThread()),
                        "events 2 on the draining thread after nativeDrain(false)");
                expect(!p.port.nativeDrain(true), "nativeDrain(true) answered true");
                expectEqual(1, p.countEvents(VELKPort.OUTPUT_BUFFER_EMPTY, Thread.currentThread()),
                        "events 2 on the draining thread after nativeDrain(true)");
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, false);
                expectBytes(sent, line.farEnd.expect(sent.length, (int) WAIT_MS), "drained bytes at the far end");
            }
        });

        checkEach("a break from the far end gives event 10, where the line carries one", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                p.startMonitor();
                line.farEnd.injectBreak();
                if (line.adapter.receivesBreak) {
                    p.expectEvent(VELKPort.BREAK_INTERRUPT, true, WAIT_MS);
                    if (line.adapter == Adapter.UART_16550) {
                        expect(serialProcLine(1).contains("brk:1"), "driver count: " + serialProcLine(1));
                    }
                } else {
                    Thread.sleep(ABSENCE_MS);
                    expectEqual(0, p.eventsOf(VELKPort.BREAK_INTERRUPT).size(), "events 10 from a line without breaks");
                }
            }
        });

        checkEach("sendBreak holds the line in break", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                expectBreak(line, p, 1000, 100);
                expectBreak(line, p, 100, 250);
            }
        });

        checkEach("testRead of type 1 probes a free port and leaves its settings as found", line -> {
            VELKCommDriver driver = new VELKCommDriver();
            try (GuestPort p = GuestPort.open(line.device)) {
                expect(!p.port.nativeSetSerialPortParams(19200, 7, 2, 2), "19200 7E2 refused");
                expect(!driver.testRead(line.device, 1), "testRead passed a port this process holds locked");
            }
            String before = UartControl.sttySettings(line.device);
            expect(driver.testRead(line.device, 1), "testRead failed on a free port");
            expectEqual(before, UartControl.sttySettings(line.device), "settings after testRead");
            String name = Path.of(line.device).getFileName().toString();
            expect(!Files.exists(Path.of("/var/lock/LCK.." + name)), "testRead left its lock file");
        });

        checkEach("velk ports shows the port with its driver and its USB identity", line -> {
            String shown = velkPorts();
            int at = shown.indexOf(line.device + " ");
            expect(at >= 0, "velk ports does not list " + line.device + ":\n" + shown);
            String identity = shown.substring(shown.indexOf('\n', at) + 1).lines().findFirst().orElse("").trim();
            note(line + ": velk ports: " + identity);
            String expected = "driver " + line.adapter.driver + (line.adapter.usbId == null ? ","
                    : ", USB " + line.adapter.usbId + ", manufacturer " + line.adapter.usbStrings);
            expect(identity.startsWith(expected),
                    "identity of " + line.device + ": " + identity + "; expected it to start with " + expected);
        });

        check("testRead refuses a missing device; isPortPrefixValid knows the guest's prefixes", () -> {
            VELKCommDriver driver = new VELKCommDriver();
            expect(!driver.testRead("/dev/ttyS9", 1), "testRead passed a missing device");
            expect(driver.isPortPrefixValid("ttyS"), "isPortPrefixValid(ttyS) is false");
            expect(driver.isPortPrefixValid("ttyUSB"), "isPortPrefixValid(ttyUSB) is false");
            expect(driver.isPortPrefixValid("ttyACM"), "isPortPrefixValid(ttyACM) is false");
            expect(!driver.isPortPrefixValid("ttyQ"), "isPortPrefixValid(ttyQ) is true");
        });
    }

    private static String velkPorts;

    /** The output of velk ports in the guest, run once. */
    private static synchronized String velkPorts() throws Exception {
        if (velkPorts == null) {
            Process velk = new ProcessBuilder("/jdk/bin/java", "-XX:-UsePerfData", "-Djava.library.path=/velk/lib",
                    "-cp", "/velk/kvo-io.jar:/velk/velk.jar", "kvo.tools.Velk", "ports").redirectErrorStream(true)
                    .start();
            velkPorts = new String(velk.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            expectEqual(0, velk.waitFor(), "exit status of velk ports; output:\n" + velkPorts);
        }
        return velkPorts;
    }

    private static int awaitAvailable(GuestPort p, int count) throws Exception {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000;
        int available;
        while ((available = p.port.nativeavailable()) < count && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        return available;
    }

    private static String serialProcLine(int index) throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/tty/driver/serial"))) {
            if (line.startsWith(index + ":")) {
                return line;
            }
        }
        return "";
    }

    /**
     * sendBreak(duration) must put the line in break for about heldMs:
     * tcsendbreak gets duration / 250, which the C library rounds up to units
     * of 100 ms, and 0 gives the driver's default break of 250 ms. Where the
     * far end cannot see the break, the call's own time shows it; where the
     * driver sends none, the call returns at once.
     */
    private static void expectBreak(Adapter.Line line, GuestPort p, int duration, int heldMs) throws Exception {
        long[] elapsedMs = new long[1];
        long held = line.farEnd.breakHeldMs(() -> {
            long start = System.nanoTime();
            p.port.sendBreak(duration);
            elapsedMs[0] = (System.nanoTime() - start) / 1_000_000;
        });
        note(line + ": sendBreak(" + duration + "): call took " + elapsedMs[0] + " ms, far end saw the break for "
                + held + " ms");
        switch (line.adapter.sentBreak) {
            case AT_FAR_END:
                expect(held >= heldMs / 2, "break held " + held + " ms at the far end, not about " + heldMs);
                break;
            case IN_THE_CALL:
                expectEqual(-1L, held, "break seen at a far end that sees none");
                expect(elapsedMs[0] >= heldMs / 2, "sendBreak took " + elapsedMs[0] + " ms, not about " + heldMs);
                break;
            default:
                expectEqual(-1L, held, "break seen at a far end that gets none");
                expect(elapsedMs[0] < heldMs / 2, "sendBreak took " + elapsedMs[0] + " ms on a driver without break");
                break;
        }
    }
}
