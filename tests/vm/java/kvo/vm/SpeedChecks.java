package kvo.vm;

import java.util.Map;
import java.util.TreeMap;

import kvo.io.UnsupportedCommOperationException;
import kvo.io.VELKPort;

/**
 * Speeds without a speed code on every adapter, as the far end sees them
 * (QEMU's trace of the 16550 and the FTDI, the CDC-ACM's line coding on the
 * bus, the CP2102 program's SET_BAUDRATE): the driver runs the line at the
 * rate asked, within a UART's tolerance, or the setting is refused and the
 * line stays as it was. The by-name speed answers the rate the line runs.
 */
final class SpeedChecks extends GuestGroup {
    /** The rate difference a UART link tolerates, as the library judges a driver's rate. */
    private static final double TOLERANCE = 0.03;

    SpeedChecks() throws java.io.IOException {
        checkEach("custom speeds run at their rate or are refused, as the driver can", line -> {
            for (Map.Entry<Integer, Integer> rate : new TreeMap<>(line.adapter.customRates()).entrySet()) {
                try (GuestPort p = GuestPort.open(line.device)) {
                    line.farEnd.mark();
                    boolean refused = p.port.nativeSetSerialPortParams(rate.getKey(), 8, 1, 0);
                    String at = line.farEnd.lastParameters();
                    note(line + ": " + rate.getKey() + " baud: " + (refused ? "refused" : "taken") + ", far end at "
                            + (at == null ? "9600 N 8 1 (unchanged)" : at));
                    if (rate.getValue() == 0) {
                        expect(refused, rate.getKey() + " baud accepted on a driver that cannot run it");
                        expect(at == null || at.equals("9600 N 8 1"), "far end after the refused " + rate.getKey()
                                + ": " + at);
                    } else {
                        expect(!refused, rate.getKey() + " baud refused");
                        expect(at != null, "far end not reprogrammed for " + rate.getKey());
                        long farRate = Long.parseLong(at.split(" ")[0]);
                        expect(Math.abs(farRate - rate.getValue()) <= TOLERANCE * rate.getValue(),
                                "far end at " + farRate + " for " + rate.getKey());
                    }
                }
            }
        });

        checkEach("the by-name speed and open's speed field answer the rate the line runs", line -> {
            for (Map.Entry<Integer, Integer> rate : new TreeMap<>(line.adapter.customRates()).entrySet()) {
                VELKPort.nativeStaticSetSerialPortParams(line.device, 9600, 8, 1, 0);
                try {
                    VELKPort.nativeStaticSetSerialPortParams(line.device, rate.getKey(), 8, 1, 0);
                    expect(rate.getValue() != 0, "by-name " + rate.getKey() + " baud accepted on a driver that cannot run it");
                } catch (UnsupportedCommOperationException refused) {
                    expect(rate.getValue() == 0, "by-name " + rate.getKey() + " baud refused: " + refused.getMessage());
                }
                int expected = rate.getValue() == 0 ? 9600 : rate.getValue();
                expectEqual(expected, VELKPort.nativeStaticGetBaudRate(line.device), "by-name speed after asking "
                        + rate.getKey());
                try (GuestPort p = GuestPort.open(line.device)) {
                    expectEqual(expected, p.port.speed, "field speed after open, asked " + rate.getKey());
                }
            }
        });
    }
}
