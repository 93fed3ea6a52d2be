package kvo.vm;

import java.util.ArrayList;
import java.util.List;

import kvo.io.VELKPort;

/**
 * Line parameters and speeds on ttyS1, read back from the 8250 driver and
 * from what QEMU's UART model was programmed with (its trace): character
 * sizes, parity and stop bits that a pty cannot hold, custom divisors with
 * their effective baud rate, the baud base, and by-name preparation.
 */
final class LineSettingsChecks extends GuestGroup {
    private static final String LINE = "/dev/ttyS1";
    private static final char[] PARITY_LETTER = {'N', 'O', 'E'};
    private static final int BAUD_BASE = 115200;

    LineSettingsChecks() {
        check("data bits 5 to 8, parity none/odd/even and 1 or 2 stop bits reach the UART", () -> {
            List<String> wrong = new ArrayList<>();
            try (GuestPort p = GuestPort.open(LINE)) {
                for (int dataBits = 5; dataBits <= 8; dataBits++) {
                    for (int parity = 0; parity <= 2; parity++) {
                        for (int stopBits = 1; stopBits <= 2; stopBits++) {
                            String expected = 9600 + " " + PARITY_LETTER[parity] + " " + dataBits + " " + stopBits;
                            String got = apply(p, 9600, dataBits, stopBits, parity);
                            int readBack = p.port.nativeGetParity(p.fd());
                            if (!expected.equals(got) || readBack != parity) {
                                wrong.add(expected + " gave UART " + got + ", nativeGetParity " + readBack);
                            }
                        }
                    }
                }
            }
            expect(wrong.isEmpty(), "settings not taken: " + wrong);
        });

        check("stop-bit code 3 gives five-bit characters and keeps the stop bits", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                apply(p, 9600, 8, 2, 0);
                expectEqual("9600 N 5 2", apply(p, 9600, 8, 3, 0), "UART after code 3 on two stop bits");
                apply(p, 9600, 8, 1, 0);
                expectEqual("9600 N 5 1", apply(p, 9600, 8, 3, 0), "UART after code 3 on one stop bit");
            }
        });

        check("invalid codes and speeds are refused and leave the line as it was", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                apply(p, 19200, 7, 1, 2);
                HostControl.markTrace();
                expect(p.port.nativeSetSerialPortParams(9600, 4, 1, 0), "data bits 4 accepted");
                expect(p.port.nativeSetSerialPortParams(9600, 8, 1, 3), "parity code 3 accepted");
                expect(p.port.nativeSetSerialPortParams(-1, 8, 1, 0), "speed -1 accepted");
                // Above the baud base the divisor would be 0, which a UART takes as 65536.
                expect(p.port.nativeSetSerialPortParams(2 * BAUD_BASE - 1, 8, 1, 0), "speed 230399 accepted");
                expectEqual(null, HostControl.lastParameters(), "UART reprogrammed by a refused setting");
                expectEqual(2, p.port.nativeGetParity(p.fd()), "parity after refused settings");
            }
        });

        check("custom speeds 500 and 14400 set the divisor and run the UART at that rate, 38400 after them at 38400",
                () -> {
                    try (GuestPort p = GuestPort.open(LINE)) {
                        expectCustomSpeed(p, 500, 230);
                        expectCustomSpeed(p, 14400, 8);
                        String uart = apply(p, 38400, 8, 1, 0);
                        note("38400 after the custom speeds: UART at " + uart);
                        expectEqual("38400 N 8 1", uart, "UART at 38400 after custom speeds");
                        expect(!UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST still set at 38400");
                    }
                });

        check("divisor and baud base are read and written in the driver", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                apply(p, 500, 8, 1, 0);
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
            }
        });

        check("by-name preparation carries into open and into the fields", () -> {
            HostControl.markTrace();
            VELKPort.nativeStaticSetSerialPortParams(LINE, 19200, 7, 2, 1);
            expect(VELKPort.nativeStaticSetDTR(LINE, false), "nativeStaticSetDTR refused");
            expectEqual("19200 O 7 2", traced(), "UART after by-name parameters");
            expectEqual(19200, VELKPort.nativeStaticGetBaudRate(LINE), "by-name speed");
            expectEqual(7, VELKPort.nativeStaticGetDataBits(LINE), "by-name data bits");
            expectEqual(2, VELKPort.nativeStaticGetStopBits(LINE), "by-name stop bits");
            expectEqual(1, VELKPort.nativeStaticGetParity(LINE), "by-name parity");
            expect(!VELKPort.nativeStaticIsDTR(LINE), "by-name DTR still up");
            expect(VELKPort.nativeStaticIsRTS(LINE), "by-name RTS dropped");

            HostControl.markTrace();
            try (GuestPort p = GuestPort.open(LINE)) {
                expectEqual(null, HostControl.lastParameters(), "UART reprogrammed by open of a prepared port");
                expectEqual(List.of(19200, 7, 2, 1), List.of(p.port.speed, p.port.dataBits, p.port.stopBits,
                        p.port.parity), "fields speed, dataBits, stopBits, parity after open");
                expect(!p.port.isDTR(), "DTR up after open of a port prepared with DTR down");
                expectEqual(1, p.port.nativeGetParity(p.fd()), "parity of the opened port");
                expectEqual(-1, VELKPort.nativeStaticGetBaudRate(LINE), "by-name speed after open took the record");
            }
        });

        check("by-name custom speed: the divisor applies, the speed reads as the 38400 code", () -> {
            HostControl.markTrace();
            VELKPort.nativeStaticSetSerialPortParams(LINE, 14400, 8, 1, 0);
            expectEqual("14400 N 8 1", traced(), "UART after by-name 14400");
            expectEqual(38400, VELKPort.nativeStaticGetBaudRate(LINE), "by-name speed of a custom divisor");
            try (GuestPort p = GuestPort.open(LINE)) {
                expectEqual(38400, p.port.speed, "field speed of a custom divisor");
                expectEqual(8, p.port.nativeGetDivisor(), "divisor of the opened port");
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

    private static String traced() throws Exception {
        UartTrace last = HostControl.lastParameters();
        return last == null ? "unchanged" : last.parameters();
    }

    private static void expectCustomSpeed(GuestPort p, int speed, int divisor) throws Exception {
        String uart = apply(p, speed, 8, 1, 0);
        note(speed + " baud on baud base " + p.port.nativeGetBaudBase() + ": divisor " + p.port.nativeGetDivisor()
                + ", UART at " + uart);
        expectEqual(BAUD_BASE, p.port.nativeGetBaudBase(), "baud base");
        expectEqual(divisor, p.port.nativeGetDivisor(), "custom divisor for " + speed);
        expect(UartControl.customSpeed(p.fd()), "ASYNC_SPD_CUST not set for " + speed);
        expectEqual(speed + " N 8 1", uart, "UART for " + speed);
    }
}
