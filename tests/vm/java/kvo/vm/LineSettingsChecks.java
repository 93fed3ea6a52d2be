package kvo.vm;

import java.util.ArrayList;
import java.util.List;

import kvo.io.VELKPort;

/**
 * Line parameters and speeds on every adapter, read back from the driver and
 * from what the far end was told (QEMU's trace of the 16550 and the FTDI, the
 * CDC-ACM's line coding on the bus, the CP2102 program's request log):
 * character sizes, parity and stop bits that a pty cannot hold, and by-name
 * preparation; on the 16550, custom divisors with their effective baud rate
 * and the baud base.
 */
final class LineSettingsChecks extends GuestGroup {
    private static final String LINE = "/dev/ttyS1";
    private static final char[] PARITY_LETTER = {'N', 'O', 'E'};
    private static final int BAUD_BASE = 115200;

    LineSettingsChecks() throws java.io.IOException {
        checkEach("data bits 5 to 8, parity none/odd/even and 1 or 2 stop bits reach the far end", line -> {
            List<String> wrong = new ArrayList<>();
            try (GuestPort p = GuestPort.open(line.device)) {
                String at = "9600 N 8 1";
                for (int dataBits = 5; dataBits <= 8; dataBits++) {
                    for (int parity = 0; parity <= 2; parity++) {
                        for (int stopBits = 1; stopBits <= 2; stopBits++) {
                            int runAs = line.adapter.dataBitsRunAs.get(dataBits);
                            if (runAs == 0) {
                                // The driver keeps its old size: refused, and the line put
                                // back as it was (the far end may see the setting on its way).
                                line.farEnd.mark();
                                int parityBefore = p.port.nativeGetParity(p.fd());
                                boolean refused = p.port.nativeSetSerialPortParams(9600, dataBits, stopBits, parity);
                                String last = line.farEnd.lastParameters();
                                if (!refused || (last != null && !last.equals(at))
                                        || p.port.nativeGetParity(p.fd()) != parityBefore) {
                                    wrong.add(dataBits + "/" + parity + "/" + stopBits + " not refused cleanly, far end "
                                            + line.farEnd.lastParameters());
                                }
                                continue;
                            }
                            String expected = 9600 + " " + PARITY_LETTER[parity] + " " + runAs + " " + stopBits;
                            at = farEndAfter(line, at, p, 9600, dataBits, stopBits, parity);
                            int readBack = p.port.nativeGetParity(p.fd());
                            if (!expected.equals(at) || readBack != parity) {
                                wrong.add(dataBits + "/" + parity + "/" + stopBits + " gave far end " + at
                                        + ", nativeGetParity " + readBack);
                            }
                        }
                    }
                }
            }
            expect(wrong.isEmpty(), "settings not taken as the table says: " + wrong);
        });

        checkEach("stop-bit code 3 gives five-bit characters and keeps the stop bits", line -> {
            String five = line.adapter.dataBitsRunAs.get(5).toString();
            try (GuestPort p = GuestPort.open(line.device)) {
                String at = farEndAfter(line, "9600 N 8 1", p, 9600, 8, 2, 0);
                at = farEndAfter(line, at, p, 9600, 8, 3, 0);
                expectEqual("9600 N " + five + " 2", at, "far end after code 3 on two stop bits");
                at = farEndAfter(line, at, p, 9600, 8, 1, 0);
                at = farEndAfter(line, at, p, 9600, 8, 3, 0);
                expectEqual("9600 N " + five + " 1", at, "far end after code 3 on one stop bit");
            }
        });

        checkEach("invalid codes and speeds are refused and leave the line as it was", line -> {
            try (GuestPort p = GuestPort.open(line.device)) {
                farEndAfter(line, "9600 N 8 1", p, 19200, 7, 1, 2);
                line.farEnd.mark();
                expect(p.port.nativeSetSerialPortParams(9600, 4, 1, 0), "data bits 4 accepted");
                expect(p.port.nativeSetSerialPortParams(9600, 8, 1, 3), "parity code 3 accepted");
                expect(p.port.nativeSetSerialPortParams(-1, 8, 1, 0), "speed -1 accepted");
                if (line.adapter == Adapter.UART_16550) {
                    // Above the baud base the divisor would be 0, which a UART takes as 65536.
                    expect(p.port.nativeSetSerialPortParams(2 * BAUD_BASE - 1, 8, 1, 0), "speed 230399 accepted");
                }
                // A refused rate may reach the driver on its way to being refused; the
                // line must then be put back exactly as it was.
                String last = line.farEnd.lastParameters();
                expect(last == null || last.equals("19200 E 7 1"), "far end left at " + last + " by a refused setting");
                expectEqual(2, p.port.nativeGetParity(p.fd()), "parity after refused settings");
            }
        });

        checkEach("by-name preparation carries into open and into the fields", line -> {
            String path = line.device;
            line.farEnd.mark();
            VELKPort.nativeStaticSetSerialPortParams(path, 19200, 7, 2, 1);
            expect(VELKPort.nativeStaticSetDTR(path, false), "nativeStaticSetDTR refused");
            expectEqual("19200 O 7 2", line.farEnd.lastParameters(), "far end after by-name parameters");
            expectEqual(19200, VELKPort.nativeStaticGetBaudRate(path), "by-name speed");
            expectEqual(7, VELKPort.nativeStaticGetDataBits(path), "by-name data bits");
            expectEqual(2, VELKPort.nativeStaticGetStopBits(path), "by-name stop bits");
            expectEqual(1, VELKPort.nativeStaticGetParity(path), "by-name parity");
            expect(!VELKPort.nativeStaticIsDTR(path), "by-name DTR still up");
            expect(VELKPort.nativeStaticIsRTS(path), "by-name RTS dropped");

            line.farEnd.mark();
            try (GuestPort p = GuestPort.open(path)) {
                expectEqual(null, line.farEnd.lastParameters(), "far end reprogrammed by open of a prepared port");
                expectEqual(List.of(19200, 7, 2, 1), List.of(p.port.speed, p.port.dataBits, p.port.stopBits,
                        p.port.parity), "fields speed, dataBits, stopBits, parity after open");
                expect(!p.port.isDTR(), "DTR up after open of a port prepared with DTR down");
                expectEqual(1, p.port.nativeGetParity(p.fd()), "parity of the opened port");
                expectEqual(-1, VELKPort.nativeStaticGetBaudRate(path), "by-name speed after open took the record");
                p.port.setDTR(true);
                expect(!p.port.nativeSetSerialPortParams(9600, 8, 1, 0), "9600 8N1 refused");
            }
        });

        // Speeds without a code reach the 16550 as exact rates: its driver
        // programs the nearest divisor itself, and nothing stays in its record.
        check("16550: custom speeds 500 and 14400 run the UART at that rate without the custom divisor, 38400 after them at 38400",
                () -> {
                    try (GuestPort p = GuestPort.open(LINE)) {
                        expectCustomSpeed(p, 500);
                        expectCustomSpeed(p, 14400);
                        String uart = apply(p, 38400, 8, 1, 0);
                        note("38400 after the custom speeds: UART at " + uart);
                        expectEqual("38400 N 8 1", uart, "UART at 38400 after custom speeds");
                        expect(!UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST still set at 38400");
                    }
                });

        check("16550: divisor and baud base are read and written in the driver", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                // The custom divisor as an administrator sets it, on the 38400 code.
                apply(p, 38400, 8, 1, 0);
                UartControl.setSpeedRecord(p.fd(), UartControl.ASYNC_SPD_CUST, 230);
                HostControl.markTrace();
                expect(!p.port.nativeSetDivisor(12), "nativeSetDivisor(12) failed");
                expectEqual(12, p.port.nativeGetDivisor(), "divisor");
                expectEqual("9600 N 8 1", traced(), "UART on divisor 12 of 115200");
                expect(p.port.nativeSetDivisor(0), "nativeSetDivisor(0) accepted");
                expect(p.port.nativeSetBaudBase(-5), "nativeSetBaudBase(-5) accepted");
                expectEqual(12, p.port.nativeGetDivisor(), "divisor after refused writes");
                expectEqual(BAUD_BASE, p.port.nativeGetBaudBase(), "baud base after refused writes");

                // The driver computes standard speeds from the baud base it is
                // told; the UART's real clock stays the same.
                expect(!p.port.nativeSetBaudBase(BAUD_BASE / 2), "nativeSetBaudBase(57600) failed");
                expectEqual(BAUD_BASE / 2, p.port.nativeGetBaudBase(), "baud base");
                expectEqual("19200 N 8 1", apply(p, 9600, 8, 1, 0), "UART at 9600 on a baud base of 57600");
                expect(!p.port.nativeSetBaudBase(BAUD_BASE), "nativeSetBaudBase(115200) failed");
                expectEqual("4800 N 8 1", apply(p, 4800, 8, 1, 0), "UART at 4800 on a baud base of 115200");
                UartControl.setSpeedRecord(p.fd(), 0, 0);
            }
        });

        check("16550: by-name custom speed: the UART runs it, the speed reads as the rate it runs", () -> {
            HostControl.markTrace();
            VELKPort.nativeStaticSetSerialPortParams(LINE, 14400, 8, 1, 0);
            expectEqual("14400 N 8 1", traced(), "UART after by-name 14400");
            expectEqual(14400, VELKPort.nativeStaticGetBaudRate(LINE), "by-name speed of a custom rate");
            try (GuestPort p = GuestPort.open(LINE)) {
                expectEqual(14400, p.port.speed, "field speed of a custom rate");
                expect(!UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST set for by-name 14400");
                apply(p, 9600, 8, 1, 0);
            }
        });
    }

    /** Applies the parameters and answers what the UART was programmed with ("BAUD P D S"). */
    private static String apply(GuestPort p, int speed, int dataBits, int stopBits, int parity) throws Exception {
        HostControl.markTrace();
        expect(!p.port.nativeSetSerialPortParams(speed, dataBits, stopBits, parity),
                "nativeSetSerialPortParams(" + speed + ", " + dataBits + ", " + stopBits + ", " + parity + ") failed");
        return traced();
    }

    /**
     * Applies the parameters and answers how the far end was then told to run
     * the line, "BAUD P D S": {@code before} when the driver sent nothing,
     * as drivers do for settings the line already runs with.
     */
    private static String farEndAfter(Adapter.Line line, String before, GuestPort p, int speed, int dataBits,
            int stopBits, int parity) throws Exception {
        line.farEnd.mark();
        expect(!p.port.nativeSetSerialPortParams(speed, dataBits, stopBits, parity),
                "nativeSetSerialPortParams(" + speed + ", " + dataBits + ", " + stopBits + ", " + parity + ") failed");
        String now = line.farEnd.lastParameters();
        return now == null ? before : now;
    }

    private static String traced() throws Exception {
        UartTrace last = HostControl.lastParameters();
        return last == null ? "unchanged" : last.parameters();
    }

    private static void expectCustomSpeed(GuestPort p, int speed) throws Exception {
        String uart = apply(p, speed, 8, 1, 0);
        note(speed + " baud on baud base " + p.port.nativeGetBaudBase() + ": UART at " + uart);
        expectEqual(BAUD_BASE, p.port.nativeGetBaudBase(), "baud base");
        expect(!UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST set for " + speed);
        expectEqual(speed + " N 8 1", uart, "UART for " + speed);
    }
}
