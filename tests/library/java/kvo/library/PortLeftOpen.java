package kvo.library;

import java.io.IOException;
import java.util.concurrent.atomic.AtomicLongArray;

import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.SimUart;

/**
 * A program that ends with its port open, on a simulated ftdi_sio without
 * exact rates: the library sets the low-latency flag at open and a custom
 * divisor for 500 baud. THREADS daemon threads call nativeavailable() on
 * the port in a loop for as long as the program runs, so that they are inside
 * the library when it ends. It prints "open flags=0xHEX divisor=N" and "ready"
 * on standard error once every thread is under way, and then ends: {@code exit} by
 * System.exit, {@code return} from main, {@code wait} by the signal its
 * parent sends.
 *
 * usage: PortLeftOpen DEVICE exit|return|wait THREADS
 */
public final class PortLeftOpen {
    static final int ASYNC_SKIP_TEST = 0x40;

    private PortLeftOpen() {}

    public static void main(String[] args) throws Exception {
        SimUart uart = SimUart.open(args[0]);
        uart.setDriver("ftdi_sio");
        uart.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        uart.setSerialFlags(ASYNC_SKIP_TEST);
        VELKPort port = OpenPort.port(args[0]);
        if (port.nativeSetSerialPortParams(500, 8, 1, 0)) {
            throw new IllegalStateException("500 baud refused");
        }
        startBusyThreads(port, Integer.parseInt(args[2]));
        System.err.print(String.format("open flags=0x%x divisor=%d%nready%n", uart.serialFlags(), uart.customDivisor()));
        System.err.flush();
        switch (args[1]) {
            case "exit":
                System.exit(0);
                break;
            case "wait":
                Thread.sleep(Long.MAX_VALUE);
                break;
            default:
                break;  // main returns
        }
    }

    /** Returns once every thread has made a few hundred calls. */
    private static void startBusyThreads(VELKPort port, int count) throws InterruptedException {
        AtomicLongArray calls = new AtomicLongArray(count);
        for (int i = 0; i < count; i++) {
            int index = i;
            Thread busy = new Thread(() -> {
                try {
                    for (;;) {
                        port.nativeavailable();
                        calls.incrementAndGet(index);
                    }
                } catch (IOException e) {
                    throw new IllegalStateException(e);
                }
            }, "nativeavailable-" + i);
            busy.setDaemon(true);
            busy.start();
        }
        for (int i = 0; i < count; i++) {
            while (calls.get(i) < 300) {
                Thread.sleep(1);
            }
        }
    }
}
