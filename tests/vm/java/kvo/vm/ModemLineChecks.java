package kvo.vm;

import java.util.ArrayList;
import java.util.List;

import kvo.io.VELKPort;

/**
 * Modem lines on every adapter: the inputs its far end drives give the
 * monitor's events, the others stay as the adapter table says. On the 16550,
 * ttyS2 in UART loopback, where the UART feeds its outputs back to its
 * inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to CD. The checks set the
 * loopback bit themselves; the library's setters rewrite the whole
 * modem-line word and must keep it.
 */
final class ModemLineChecks extends GuestGroup {
    private static final String LOOP_PORT = "/dev/ttyS2";
    private static final long EVENT_WAIT_MS = 10000;

    private static final int[] INPUTS = {FarEnd.CTS, FarEnd.DSR, FarEnd.RI, FarEnd.CD};
    private static final int[] INPUT_EVENTS = {VELKPort.CTS, VELKPort.DSR, VELKPort.RI, VELKPort.CD};

    ModemLineChecks() throws java.io.IOException {
        checkEach("the far end's inputs give events 3 to 6 with their new state; the fixed inputs stay", line -> {
            Adapter a = line.adapter;
            try (GuestPort p = GuestPort.open(line.modemDevice)) {
                line.modemFarEnd.driveInputs(p, 0);
                expectEqual(a.fixedInputsUp, awaitInputs(p, a.fixedInputsUp), "inputs with the far end's down");
                p.startMonitor();
                List<String> expected = new ArrayList<>();
                for (boolean on : new boolean[] {true, false}) {
                    int driven = 0;
                    for (int i = 0; i < INPUTS.length; i++) {
                        if ((a.drivenInputs & INPUTS[i]) == 0) {
                            continue;
                        }
                        driven |= INPUTS[i];
                        expected.add(INPUT_EVENTS[i] + "/" + on);
                        if (!a.inputsMoveTogether) {
                            line.modemFarEnd.driveInputs(p, on ? driven : a.drivenInputs & ~driven);
                            p.expectEvent(INPUT_EVENTS[i], on, EVENT_WAIT_MS);
                        }
                    }
                    if (a.inputsMoveTogether) {
                        line.modemFarEnd.driveInputs(p, on ? a.drivenInputs : 0);
                        for (int i = 0; i < INPUTS.length; i++) {
                            if ((a.drivenInputs & INPUTS[i]) != 0) {
                                p.expectEvent(INPUT_EVENTS[i], on, EVENT_WAIT_MS);
                            }
                        }
                    }
                    int word = (on ? a.drivenInputs : 0) | a.fixedInputsUp;
                    expectEqual(word, awaitInputs(p, word), "inputs with the far end's " + (on ? "up" : "down"));
                }
                expectEqual(expected, p.eventsOf(VELKPort.CTS, VELKPort.DSR, VELKPort.RI, VELKPort.CD),
                        "modem-line events");
            } finally {
                line.modemFarEnd.close();
            }
        });

        checkEach("setRTS and setDTR read back; speed 0 drops DTR and a speed again raises it where the driver does",
                line -> {
            try (GuestPort p = GuestPort.open(line.modemDevice)) {
                for (boolean on : new boolean[] {false, true}) {
                    p.port.setRTS(on);
                    expectEqual(on, p.port.isRTS(), "isRTS after setRTS(" + on + ")");
                    p.port.setDTR(on);
                    expectEqual(on, p.port.isDTR(), "isDTR after setDTR(" + on + ")");
                }
                expect(!p.port.nativeSetSerialPortParams(0, 8, 1, 0), "speed 0 refused");
                expect(!p.port.isDTR(), "DTR up at speed 0");
                expect(!p.port.nativeSetSerialPortParams(9600, 8, 1, 0), "9600 refused");
                expectEqual(line.adapter.raisesDtrAfterSpeedZero, p.port.isDTR(), "DTR after leaving speed 0");
            }
        });

        // What an idle monitor costs a USB adapter: its control requests per
        // second, counted by usbmon (figures for the log, never judged). The
        // check shows that the count sees the adapter's requests: the two
        // modem-control writes before it are two requests on every driver.
        check("usbmon counts an idle monitor's control requests to each USB adapter", () -> {
            for (Adapter.Line line : Adapter.lines()) {
                if (line.adapter.usbId == null) {
                    continue;
                }
                try (GuestPort p = GuestPort.open(line.device)) {
                    FarEnd.Usbmon usbmon = new FarEnd.Usbmon(Adapter.usbBus(line.device));
                    String device = String.format(":%d:%03d:", Adapter.usbBus(line.device),
                            Adapter.usbAddress(line.device));
                    p.port.setDTR(false);
                    p.port.setDTR(true);
                    int writes = controlRequests(usbmon.take(), device);
                    expect(writes >= 2, line + ": usbmon saw " + writes + " control requests for two modem-control writes");
                    int idlePort = controlRequestsDuring(usbmon, device, 1000);
                    p.startMonitor();
                    Thread.sleep(200);
                    usbmon.take();
                    long cpu = GuestPort.monitorCpuTicks();
                    int monitored = controlRequestsDuring(usbmon, device, 2000);
                    cpu = GuestPort.monitorCpuTicks() - cpu;
                    note(String.format("%s (%s): control requests per second: open port %d, idle monitor %.0f;"
                            + " the monitor's CPU %.0f %% of one processor", line, line.adapter.driver, idlePort,
                            monitored / 2.0, 100 * cpu / GuestPort.TICKS_PER_SECOND / 2.0));
                }
            }
        });

        check("16550: in loopback RTS drives CTS, DTR drives DSR, OUT1 drives RI, OUT2 drives CD", () -> {
            try (GuestPort p = openLooped()) {
                for (boolean on : new boolean[] {true, false, true}) {
                    p.port.setRTS(on);
                    expectEqual(on, p.port.isRTS(), "isRTS after setRTS(" + on + ")");
                    expectEqual(on, p.port.isCTS(), "isCTS after setRTS(" + on + ")");
                    p.port.setDTR(on);
                    expectEqual(on, p.port.isDTR(), "isDTR after setDTR(" + on + ")");
                    expectEqual(on, p.port.isDSR(), "isDSR after setDTR(" + on + ")");
                    setOutput(p, UartControl.OUT1, on);
                    expectEqual(on, p.port.isRI(), "isRI with OUT1 " + on);
                    setOutput(p, UartControl.OUT2, on);
                    expectEqual(on, p.port.isCD(), "isCD with OUT2 " + on);
                }
                p.port.setRTS(false);
                p.port.setDTR(false);
                int word = UartControl.modemLines(p.fd());
                int kept = UartControl.LOOP | UartControl.OUT1 | UartControl.OUT2;
                expect((word & kept) == kept,
                        "setRTS/setDTR changed loopback, OUT1 or OUT2: 0x" + Integer.toHexString(word));
            }
        });

        check("16550: the monitor sends events 3 to 6 with the new state of CTS, DSR, RI and CD", () -> {
            try (GuestPort p = openLooped()) {
                p.port.setRTS(false);
                p.port.setDTR(false);
                UartControl.changeModemLines(p.fd(), 0, UartControl.OUT1 | UartControl.OUT2);
                p.startMonitor();
                for (boolean on : new boolean[] {true, false}) {
                    p.port.setRTS(on);
                    p.expectEvent(VELKPort.CTS, on, EVENT_WAIT_MS);
                    p.port.setDTR(on);
                    p.expectEvent(VELKPort.DSR, on, EVENT_WAIT_MS);
                    setOutput(p, UartControl.OUT1, on);
                    p.expectEvent(VELKPort.RI, on, EVENT_WAIT_MS);
                    setOutput(p, UartControl.OUT2, on);
                    p.expectEvent(VELKPort.CD, on, EVENT_WAIT_MS);
                }
                expectEqual(List.of("3/true", "4/true", "5/true", "6/true", "3/false", "4/false", "5/false", "6/false"),
                        p.eventsOf(VELKPort.CTS, VELKPort.DSR, VELKPort.RI, VELKPort.CD), "modem-line events");
            }
        });

        check("16550: speed 0 hangs up: DTR falls, and a speed again raises it", () -> {
            try (GuestPort p = openLooped()) {
                p.port.setDTR(true);
                expect(p.port.isDSR(), "DSR down with DTR up");
                expect(!p.port.nativeSetSerialPortParams(0, 8, 1, 0), "speed 0 refused");
                expect(!p.port.isDTR(), "DTR up at speed 0");
                expect(!p.port.isDSR(), "DSR up at speed 0");
                expect(!p.port.nativeSetSerialPortParams(9600, 8, 1, 0), "9600 refused");
                expect(p.port.isDTR(), "DTR down after leaving speed 0");
            }
        });

        check("16550: written bytes come back intact through the UART loopback", () -> {
            try (GuestPort p = openLooped()) {
                byte[] sent = pattern(512);
                byte[] got = new byte[sent.length];
                p.port.timeout = 2000;
                int n = 0;
                for (int chunk = 0; chunk < sent.length; chunk += 16) {
                    // The loopback fills the 16-byte receive FIFO; one FIFO at a time.
                    p.port.writeArray(sent, chunk, 16, false);
                    n += p.read(got, n, chunk + 16 - n);
                }
                expectBytes(sent, got, "looped-back bytes");
            }
        });
    }

    /**
     * The control requests to the device within the time. usbmon's text
     * reader holds a few hundred events and drops the rest, so it is read
     * every few milliseconds.
     */
    private static int controlRequestsDuring(FarEnd.Usbmon usbmon, String device, long ms) throws Exception {
        usbmon.take();
        int count = 0;
        for (long end = System.nanoTime() + ms * 1_000_000; System.nanoTime() < end;) {
            count += controlRequests(usbmon.take(), device);
            Thread.sleep(2);
        }
        return count + controlRequests(usbmon.take(), device);
    }

    /** usbmon's submissions of control requests ("S Ci:" or "S Co:") to the device (":BUS:ADDRESS:"). */
    static int controlRequests(List<String> usbmon, String device) {
        int count = 0;
        for (String line : usbmon) {
            if ((line.contains(" S Ci" + device) || line.contains(" S Co" + device))) {
                count++;
            }
        }
        return count;
    }

    /** The inputs (CTS, DSR, RI, CD) once they read as {@code word}, or as they read when the wait ran out. */
    private static int awaitInputs(GuestPort p, int word) throws Exception {
        long deadline = System.nanoTime() + EVENT_WAIT_MS * 1_000_000;
        int inputs;
        while ((inputs = inputs(p)) != word && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        return inputs;
    }

    private static int inputs(GuestPort p) {
        return (p.port.isCTS() ? FarEnd.CTS : 0) | (p.port.isDSR() ? FarEnd.DSR : 0) | (p.port.isRI() ? FarEnd.RI : 0)
                | (p.port.isCD() ? FarEnd.CD : 0);
    }

    private static GuestPort openLooped() throws Exception {
        GuestPort p = GuestPort.open(LOOP_PORT);
        UartControl.changeModemLines(p.fd(), UartControl.LOOP, 0);
        return p;
    }

    private static void setOutput(GuestPort p, int bit, boolean on) throws Exception {
        UartControl.changeModemLines(p.fd(), on ? bit : 0, on ? 0 : bit);
    }
}
