package kvo.examples;

import java.util.EnumSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import kvo.io.EventKind;
import kvo.io.LineSettings;
import kvo.io.SerialLine;

/**
 * Watches a port's modem-line inputs: prints their state, then each change
 * as it comes, with the milliseconds since the start, until the time is up
 * or the adapter is pulled out.
 *
 * <pre>
 * WatchModemLines DEVICE [SECONDS]      e.g. /dev/ttyUSB0 60
 * </pre>
 */
public final class WatchModemLines {
    private WatchModemLines() {
    }

    /**
     * Watches and prints.
     *
     * @param args the device and the seconds to watch (10)
     * @throws Exception when the line fails
     */
    public static void main(String[] args) throws Exception {
        String device = args.length > 0 ? args[0] : "/dev/ttyUSB0";
        long seconds = args.length > 1 ? Long.parseLong(args[1]) : 10;
        long start = System.nanoTime();
        CountDownLatch lost = new CountDownLatch(1);
        try (SerialLine line = SerialLine.open(device, LineSettings.of(9600))) {
            System.out.println("lines: " + line.modemLines());
            line.addListener(EnumSet.of(EventKind.CTS, EventKind.DSR, EventKind.RING, EventKind.CARRIER), null,
                    event -> System.out.printf("%6d ms  %s %s%n", TimeUnit.NANOSECONDS.toMillis(
                            event.nanoTime() - start), event.kind(), event.state() ? "on" : "off"));
            line.addListener(EventKind.LINE_LOST, event -> {
                System.out.println("the line is gone");
                lost.countDown();
            });
            System.out.println("watching " + device + " for " + seconds + " s");
            lost.await(seconds, TimeUnit.SECONDS);
        }
    }
}
