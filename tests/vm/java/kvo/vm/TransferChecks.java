package kvo.vm;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;

/**
 * Data both ways between ttyS1 and the host peer, timed reads, the events the
 * monitor takes from the driver (data, empty transmitter, break), drain and
 * break on the 8250 driver, and the driver class's probes of real ports.
 */
final class TransferChecks extends GuestGroup {
    private static final String LINE = "/dev/ttyS1";
    private static final long WAIT_MS = 10000;

    TransferChecks() {
        check("bytes written reach the host intact", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                HostControl.discard();
                byte[] sent = pattern(4096);
                p.port.writeArray(sent, 0, sent.length, false);
                p.port.writeByte(0x141, false);
                expect(!p.port.nativeDrain(false), "nativeDrain answered true");
                expectBytes(sent, HostControl.expect(sent.length, (int) WAIT_MS), "bytes at the host");
                expectBytes(new byte[] {0x41}, HostControl.expect(1, (int) WAIT_MS), "writeByte(0x141) at the host");
            }
        });

        check("bytes from the host arrive intact", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.port.timeout = 3000;
                byte[] sent = pattern(2048);
                HostControl.send(sent);
                byte[] got = new byte[sent.length];
                expectEqual(sent.length, p.read(got, 0, got.length), "bytes read");
                expectBytes(sent, got, "bytes from the host");
            }
        });

        check("a timed read on a silent line returns after its timeout, with nothing", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.port.timeout = 300;
                long start = System.nanoTime();
                expectEqual(-1, p.port.readByte(), "readByte on a silent line");
                long elapsedMs = (System.nanoTime() - start) / 1_000_000;
                note("readByte with timeout 300 ms returned after " + elapsedMs + " ms");
                expect(elapsedMs >= 250 && elapsedMs < 10000, "readByte returned after " + elapsedMs + " ms");
                expectEqual(0, p.port.readArray(new byte[8], 0, 8), "readArray on a silent line");
            }
        });

        check("readTerminatedArray stops after the terminator; nativeavailable counts what waits", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.port.timeout = 3000;
                HostControl.send("AB\r\nCDEF".getBytes(StandardCharsets.US_ASCII));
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

        check("the monitor sends event 1 when the host sends data", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.startMonitor();
                p.enableEvent(VELKPort.DATA_AVAILABLE, true);
                HostControl.send(new byte[] {1, 2, 3, 4, 5});
                p.expectEvent(VELKPort.DATA_AVAILABLE, true, WAIT_MS);
                p.enableEvent(VELKPort.DATA_AVAILABLE, false);
                p.port.timeout = 3000;
                byte[] got = new byte[5];
                expectEqual(5, p.read(got, 0, 5), "bytes read after event 1");
                expectBytes(new byte[] {1, 2, 3, 4, 5}, got, "bytes after event 1");
            }
        });

        check("the monitor sends event 2 from the line status register of an idle transmitter", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.startMonitor();
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true);
                GuestPort.Event event = p.expectEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true, WAIT_MS);
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, false);
                expect(event.thread.getName().startsWith("monitor"), "event 2 came on thread " + event.thread);
            }
        });

        check("nativeDrain waits for the output and sends event 2 on the draining thread unless interrupted", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.startMonitor();
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, true);
                HostControl.discard();
                byte[] sent = pattern(8192);
                p.port.writeArray(sent, 0, sent.length, false);
                expect(!p.port.nativeDrain(false), "nativeDrain(false) answered true");
                expectEqual(1, p.countEvents(VELKPort.OUTPUT_BUFFER_EMPTY, Thread.currentThread()),
                        "events 2 on the draining thread after nativeDrain(false)");
                expect(!p.port.nativeDrain(true), "nativeDrain(true) answered true");
                expectEqual(1, p.countEvents(VELKPort.OUTPUT_BUFFER_EMPTY, Thread.currentThread()),
                        "events 2 on the draining thread after nativeDrain(true)");
                p.enableEvent(VELKPort.OUTPUT_BUFFER_EMPTY, false);
                expectBytes(sent, HostControl.expect(sent.length, (int) WAIT_MS), "drained bytes at the host");
            }
        });

        check("a break from the host gives event 10", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                p.startMonitor();
                HostControl.injectBreak();
                p.expectEvent(VELKPort.BREAK_INTERRUPT, true, WAIT_MS);
                expect(serialProcLine(1).contains("brk:1"), "driver count: " + serialProcLine(1));
            }
        });

        check("sendBreak holds the UART's line in break", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                expectBreak(p, 1000, 100);
                expectBreak(p, 100, 250);
            }
        });

        check("testRead of type 1 probes a free port and leaves its settings as found", () -> {
            VELKCommDriver driver = new VELKCommDriver();
            try (GuestPort p = GuestPort.open(LINE)) {
                expect(!p.port.nativeSetSerialPortParams(19200, 7, 2, 2), "19200 7E2 refused");
                expect(!driver.testRead(LINE, 1), "testRead passed a port this process holds locked");
            }
            String before = UartControl.sttySettings(LINE);
            expect(driver.testRead(LINE, 1), "testRead failed on a free port");
            expectEqual(before, UartControl.sttySettings(LINE), "settings after testRead");
            expect(!Files.exists(Path.of("/var/lock/LCK..ttyS1")), "testRead left its lock file");
            expect(!driver.testRead("/dev/ttyS9", 1), "testRead passed a missing device");
            expect(driver.isPortPrefixValid("ttyS"), "isPortPrefixValid(ttyS) is false");
            expect(!driver.isPortPrefixValid("ttyQ"), "isPortPrefixValid(ttyQ) is true");
        });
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
     * sendBreak(duration) must set the break bit of the line control register
     * and clear it again, after about heldMs: tcsendbreak gets duration / 250,
     * which the C library rounds up to units of 100 ms, and 0 gives the
     * driver's default break of 250 ms.
     */
    private static void expectBreak(GuestPort p, int duration, int heldMs) throws Exception {
        HostControl.watchRegisterWrites(true);
        HostControl.markTrace();
        long start = System.nanoTime();
        p.port.sendBreak(duration);
        long elapsedMs = (System.nanoTime() - start) / 1_000_000;
        List<UartTrace> trace = HostControl.traceSinceMark();
        HostControl.watchRegisterWrites(false);
        double on = -1;
        double off = -1;
        for (UartTrace entry : trace) {
            if (!entry.isParameters() && entry.register == UartTrace.LINE_CONTROL_REGISTER) {
                boolean breakBit = (entry.value & UartTrace.LCR_BREAK) != 0;
                if (breakBit && on < 0) {
                    on = entry.seconds;
                } else if (!breakBit && on >= 0 && off < 0) {
                    off = entry.seconds;
                }
            }
        }
        expect(on >= 0 && off >= 0, "sendBreak(" + duration + "): no break set and cleared at the UART");
        long heldAtUart = Math.round((off - on) * 1000);
        note("sendBreak(" + duration + "): call took " + elapsedMs + " ms, UART in break for " + heldAtUart + " ms");
        expect(heldAtUart >= heldMs / 2, "break held " + heldAtUart + " ms, not about " + heldMs);
    }
}
